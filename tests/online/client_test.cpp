// The catalogue client against the loopback HTTPS release server.
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "online/client.h"
#include "support/package/package_gen.h"
#include "support/release/release_server.h"
#include "support/result_text.h"

namespace online {
namespace {

using testing_support::FirmwareCatalog;
using testing_support::ProgramCatalog;
using testing_support::ReleaseServer;
using testing_support::ScriptedServer;

// The fixture owns one loopback release server per test. client() reads header each time it is
// called, so a test that lowers header before calling it gets the shorter limit. fw and app are
// the server paths of the firmware and control-panel folders on the production channel.
class ClientTest : public ::testing::Test {
 protected:
  Client client(const std::string& component, const std::string& channel = "production") {
    Transport http;
    http.CAFile = srv.caFile();
    http.Header = header;
    // The user-agent, transport, source (server root and channel) and component together choose
    // the folder the client reads; component "firmware" on "production" reads under fw.
    return New("VJK-KR4-ControlPanel/2.0.0", http).For({srv.root(), channel}, component);
  }
  std::string text(const base::Error& e) { return e.text(); }

  ReleaseServer srv;
  // Default header wait of 20 seconds; only the stall tests lower it.
  std::chrono::milliseconds header{20000};
  const std::string fw = "/kr4/firmware/production/";
  const std::string app = "/kr4/control-panel/production/";
};

TEST_F(ClientTest, GoodCatalogueAndDownload) {
  std::string pkg = pkggen::Package().bytes();
  // publish places a catalogue that names the package, and put serves the package bytes under the
  // same file name in the firmware folder.
  srv.publish("firmware", "production", FirmwareCatalog("KR4-System-2.1.0.vjk", pkg));
  srv.put(fw + "KR4-System-2.1.0.vjk", pkg);
  Client c = client("firmware");
  auto m = c.Check(Context());
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_TRUE(m->Firmware());
  EXPECT_EQ(m->Firmware()->FirmwareVersion(), "2.1.0");
  // The progress callback keeps the last values it was given; after a download with a declared
  // length, both must equal the package size.
  std::int64_t lastDone = 0, lastTotal = 0;
  auto bytes = c.Download(Context(), m->Firmware()->URL, kFirmwareLimit, [&](std::int64_t d, std::int64_t t) {
    lastDone = d;
    lastTotal = t;
  });
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, pkg);
  EXPECT_EQ(lastDone, static_cast<std::int64_t>(pkg.size()));
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(pkg.size()));
}

TEST_F(ClientTest, SignatureSizeAndChannelRefusals) {
  std::string pkg = pkggen::Package().bytes();
  std::string manifest = FirmwareCatalog("fw.vjk", pkg);
  // A signature over other bytes, and one by a key that is not trusted.
  srv.put(fw + "manifest.json", manifest);
  // Signing the manifest plus one trailing space gives a signature over other bytes, and that must
  // fail with the same message as an untrusted key.
  srv.put(fw + "manifest.json.sig", pkggen::Sign(manifest + " "));
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())),
            "release information signature is invalid or its key is not trusted");
  srv.put(fw + "manifest.json.sig", pkggen::Sign(manifest, "two-blocks"));
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())),
            "release information signature is invalid or its key is not trusted");
  // A missing signature file.
  srv.remove(fw + "manifest.json.sig");
  auto unsigned_ = client("firmware").Check(Context());
  // The message carries the underlying fetch error after the colon, so only its prefix is checked.
  EXPECT_TRUE(testing_support::ErrorText(unsigned_).starts_with("release information is not signed: ")) << testing_support::ErrorText(unsigned_);
  // Too large: 16385 bytes of catalogue, 257 bytes of signature.
  srv.put(fw + "manifest.json", std::string(16385, ' '));
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())), "release information too large");
  srv.put(fw + "manifest.json", manifest);
  srv.put(fw + "manifest.json.sig", std::string(257, 'x'));
  // An oversized signature is reported as unsigned, with the size error as its reason, while an
  // oversized catalogue gives the size error alone.
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())),
            "release information is not signed: release information too large");
  // A good signature over a catalogue of another channel.
  srv.publish("firmware", "production", FirmwareCatalog("fw.vjk", pkg, "beta"));
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())),
            "signed catalog channel \"beta\" differs from selected channel \"production\"");
  // The program catalogue in the firmware folder.
  srv.publish("firmware", "production", ProgramCatalog("2.1.0", "a.AppImage", "x"));
  // The schema and product read from the program catalogue are quoted in the error, so a catalogue
  // from the wrong component is told apart from a damaged one.
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())),
            "release information has an unknown format (schema 1, product \"vjk-kr4-control-panel\")");
}

// With nothing published, Check fails with ErrNoCatalog and the manifest URL, but Desktop treats
// the absence as a successful empty result. A server error is reported as the URL plus its HTTP
// status, not as a missing catalogue.
TEST_F(ClientTest, MissingCatalogue) {
  auto m = client("firmware").Check(Context());
  ASSERT_FALSE(m);
  EXPECT_TRUE(base::Is(m.error(), ErrNoCatalog));
  EXPECT_EQ(text(m.error()), srv.root() + fw + "manifest.json: no catalog published at this address");
  auto d = client("control-panel").Desktop(Context(), "linux", "amd64");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_FALSE(*d);
  // A handler replaces whatever the server would serve at that path, here forcing status 500.
  srv.handle(fw + "manifest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())), srv.root() + fw + "manifest.json: HTTP 500");
}

// Desktop picks the installer for linux/amd64 and resolves its URL against the control-panel
// folder. When the single artifact is duplicated there are two matches, and that is refused
// instead of one of them being picked.
TEST_F(ClientTest, DesktopInstaller) {
  srv.publish("control-panel", "production", ProgramCatalog("2.1.0", "KR4-2.1.0.AppImage", "image"));
  auto d = client("control-panel").Desktop(Context(), "linux", "amd64");
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(*d);
  EXPECT_EQ((*d)->URL, srv.root() + app + "KR4-2.1.0.AppImage");
  EXPECT_EQ((*d)->Version, "2.1.0");
  EXPECT_EQ((*d)->Notes, "app notes");
  // Two installers for the same system.
  base::Json doc = base::Json::parse(ProgramCatalog("2.1.0", "a.AppImage", "image"));
  doc["release"]["artifacts"].push_back(doc["release"]["artifacts"][0]);
  srv.publish("control-panel", "production", base::Dump(doc));
  EXPECT_EQ(testing_support::ErrorText(client("control-panel").Desktop(Context(), "linux", "amd64")),
            "invalid or ambiguous desktop installer for linux/amd64");
}

TEST_F(ClientTest, Redirects) {
  std::string pkg = pkggen::Package().bytes();
  std::string manifest = FirmwareCatalog("fw.vjk", pkg);
  srv.put(fw + "real.json", manifest);
  srv.put(fw + "manifest.json.sig", pkggen::Sign(manifest));
  // Inside the folder: followed, also relative and through four hops.
  srv.redirect(fw + "manifest.json", "hop1");
  // The chain uses a relative location, an absolute path and a full URL, with 301, 307 and 308
  // statuses; manifest.json to hop1, hop2, hop3 and real.json is four redirects, all followed.
  srv.redirect(fw + "hop1", fw + "hop2", 301);
  srv.redirect(fw + "hop2", srv.root() + fw + "hop3", 307);
  srv.redirect(fw + "hop3", "real.json", 308);
  auto m = client("firmware").Check(Context());
  ASSERT_TRUE(m) << m.error().text();
  // Downloads follow redirects inside the folder too.
  srv.put(fw + "fw.vjk", pkg);
  srv.redirect(fw + "moved.vjk", "fw.vjk");
  auto bytes = client("firmware").Download(Context(), "moved.vjk", kFirmwareLimit, nullptr);
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, pkg);
  // A fifth hop is refused.
  srv.redirect(fw + "hop3", "hop4");
  srv.redirect(fw + "hop4", "real.json");
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Check(Context())), "cannot reach update repository: too many redirects");
  const std::string port = std::to_string(srv.port());
  // Each location leaves the folder in one way: another host name on the same port, plain HTTP,
  // the beta folder by absolute or relative path, or a non-ASCII file name. The message names only
  // the scheme, host and port of the refused target.
  struct Case {
    std::string location, refused;
  } cases[] = {
      {"https://localhost:" + port + fw + "real.json", "redirect to https://localhost:" + port + " refused"},
      {"http://127.0.0.1:" + port + fw + "real.json", "redirect to http://127.0.0.1:" + port + " refused"},
      {"/kr4/firmware/beta/real.json", "redirect to https://127.0.0.1:" + port + " refused"},
      {"../beta/real.json", "redirect to https://127.0.0.1:" + port + " refused"},
      {"r\u00E9al.json", "redirect to https://127.0.0.1:" + port + " refused"},
  };
  // The non-ASCII file really exists on the server, so its refusal cannot come from a missing
  // file.
  srv.put(fw + "r\u00E9al.json", manifest);
  for (const Case& k : cases) {
    srv.redirect(fw + "manifest.json", k.location);
    auto r = client("firmware").Check(Context());
    ASSERT_FALSE(r) << k.location;
    EXPECT_EQ(text(r.error()), "cannot reach update repository: " + k.refused);
  }
  // The beta file was never requested, so each redirect is refused before it is followed.
  EXPECT_EQ(srv.hits("/kr4/firmware/beta/real.json"), 0);
}

TEST_F(ClientTest, VerificationStaysOn) {
  srv.publish("firmware", "production", FirmwareCatalog("fw.vjk", pkggen::Package().bytes()));
  // Without the test's certificate authority the server is not trusted.
  Client c = New("ua").For({srv.root(), "production"}, "firmware");
  auto r = c.Check(Context());
  ASSERT_FALSE(r);
  EXPECT_TRUE(text(r.error()).starts_with("cannot reach update repository: ")) << text(r.error());
  EXPECT_EQ(srv.hits(fw + "manifest.json"), 0);
}

TEST_F(ClientTest, StalledHeaderEndsAtItsLimit) {
  header = std::chrono::milliseconds(200);
  // stall keeps the server from answering. With header at 200ms, the check must fail with that
  // limit in its message, well under five seconds.
  srv.stall(fw + "manifest.json");
  auto start = std::chrono::steady_clock::now();
  auto r = client("firmware").Check(Context());
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "cannot reach update repository: no response header within 200ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The header limit runs from the request sent to the end of the header
// block: a slow handshake and a slow body are not part of it.
TEST_F(ClientTest, HeaderLimitCoversOnlyTheWaitForTheHeader) {
  using std::chrono::milliseconds;
  header = milliseconds(200);
  // A response head without the blank line that ends the header block, so each case decides when
  // the header ends.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n";
  struct Case {
    const char* name;
    milliseconds handshake;
    std::vector<ScriptedServer::Piece> pieces;
    std::string want;  // the body, or the error
  } cases[] = {
      {"slow handshake", milliseconds(350), {{milliseconds(0), answer + "\r\nbody"}}, "body"},
      {"slow body", milliseconds(0), {{milliseconds(0), answer + "\r\n"}, {milliseconds(350), "body"}}, "body"},
      {"header block unfinished",
       milliseconds(0),
       {{milliseconds(0), answer}, {milliseconds(10000), "\r\nbody"}},
       "cannot reach update repository: no response header within 200ms"},
  };
  for (const Case& k : cases) {
    ScriptedServer scripted(srv, k.handshake, k.pieces);
    Transport http;
    http.CAFile = srv.caFile();
    http.Header = header;
    Client c = New("ua", http).For({scripted.root(), "production"}, "firmware");
    auto start = std::chrono::steady_clock::now();
    // The two-second deadline bounds each case, and the elapsed check below shows that the header
    // limit, not the deadline, ends the third case.
    auto r = c.Download(Context().WithTimeout(std::chrono::seconds(2)), "fw.vjk", kFirmwareLimit, nullptr);
    // Passing cases compare the body and failing ones compare the error text, so one column holds
    // both.
    EXPECT_EQ(r ? *r : text(r.error()), k.want) << k.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << k.name;
  }
}

TEST_F(ClientTest, Cancellation) {
  srv.stall(fw + "manifest.json");
  Context ctx;
  // The thread gets a copy of ctx while Check receives the original, so the test relies on copies
  // sharing one cancellation state.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.Cancel();
  });
  auto r = client("firmware").Check(ctx);
  // Joined before any assertion, so the thread never outlives the test even when an ASSERT returns
  // early.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrCanceled)) << text(r.error());
}

TEST_F(ClientTest, DownloadLimits) {
  constexpr std::int64_t kLimit = 100000;
  // Chunked, with no declared length, past the limit.
  srv.handle(fw + "big.vjk", [](const httplib::Request&, httplib::Response& res) {
    // Sends 10000-byte chunks with no Content-Length until offset 400000, four times the limit.
    // The client must stop with "file larger than expected", report -1 as the unknown total, and
    // never report more than the limit as done.
    res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 400000) {
        sink.done();
        return true;
      }
      std::string chunk(10000, 'z');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  std::int64_t total = 0, done = 0;
  auto r = client("firmware").Download(Context(), "big.vjk", kLimit, [&](std::int64_t d, std::int64_t t) {
    done = d;
    total = t;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(text(r.error()), "file larger than expected");
  EXPECT_EQ(total, -1);
  EXPECT_LE(done, kLimit);
  // A declared length above the limit is refused before the body.
  srv.put(fw + "declared.vjk", std::string(kLimit + 1, 'y'));
  // The declared size, 100001, is quoted in the message.
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Download(Context(), "declared.vjk", kLimit, nullptr)),
            "file larger than expected (100001 bytes)");
  // Exactly the limit is fine.
  srv.put(fw + "exact.vjk", std::string(kLimit, 'y'));
  // Exactly 100000 bytes passes, so the limit is inclusive.
  EXPECT_TRUE(client("firmware").Download(Context(), "exact.vjk", kLimit, nullptr));
  // Download checks its location the same way Resolve does, so a parent-directory path is refused
  // with the location quoted.
  EXPECT_EQ(testing_support::ErrorText(client("firmware").Download(Context(), "../x.vjk", kLimit, nullptr)),
            "manifest contains an invalid file location \"../x.vjk\"");
}

}  // namespace
}  // namespace online
