// Update source, update checks, the firmware download and the program
// installer against the loopback HTTPS release server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/digest.h"
#include "panel/support.h"
#include "support/package/package_gen.h"
#include "support/release/release_server.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

using panel::PanelTestAccess;
using testing_support::FirmwareCatalog;
using testing_support::ProgramCatalog;
using testing_support::RecordingEvents;
using testing_support::ReleaseServer;
using testing_support::TempDir;

// Reads the whole file as raw bytes; both the stored source JSON and the stored installer are
// compared byte for byte through it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Truncates and overwrites the file, which lets a test put a damaged update-source.json in place
// before a fresh panel starts.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A gate a backend call waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // armed makes only the next pass() stop, since pass() clears it; open stays set once released,
  // so a Gate parks at most one caller in its lifetime.
  bool armed = false, open = false;
  // Counts callers that have parked; it never goes down, so awaitWaiter returns at once after the
  // first park.
  int waiting = 0;
  // Returns at once when unarmed. Otherwise it disarms, counts itself, wakes awaitWaiter and
  // blocks until release(), so a second call made meanwhile passes straight through.
  void pass() {
    std::unique_lock lock(mu);
    if (!armed) return;
    armed = false;
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  // Blocks the test thread until a backend call is parked in pass(), so the test knows that call
  // has not yet reached the real client.
  void awaitWaiter() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting > 0; });
  }
  // Opens the gate for good and wakes the parked caller, which then goes on to the real client.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// The real update calls, counted, with gates.
class UpdateBackend : public testing_support::FakeBackend {
 public:
  // The real client is given the release server's CA file so its HTTPS certificate verifies, and
  // the same user agent the panel under test uses.
  explicit UpdateBackend(const std::string& caFile) {
    real::Real::Options o;
    online::Transport http;
    http.CAFile = caFile;
    o.updates = online::New("VJK-KR4-ControlPanel/2.0.0", http);
    host = std::make_unique<real::Real>(o);
  }
  base::Result<std::optional<online::Artifact>> CheckAppUpdate(const online::Context& ctx,
                                                                const online::Source& s) override {
    return host->CheckAppUpdate(ctx, s);
  }
  // Parks at checkGate before the real check, so a test can start a second check or change the
  // source while the first is held.
  base::Result<online::Manifest> CheckUpdates(const online::Context& ctx, const online::Source& s) override {
    checkGate.pass();
    return host->CheckUpdates(ctx, s);
  }
  // Counts each call before the gate, so a download served from the cache leaves the counter
  // unchanged.
  base::Result<std::string> Download(const online::Context& ctx, const online::Source& s, const std::string& loc,
                                     const online::Progress& progress) override {
    ++downloads;
    downloadGate.pass();
    return host->Download(ctx, s, loc, progress);
  }
  std::unique_ptr<real::Real> host;
  // Atomic because calls made on std::async threads increment it while the test thread reads it.
  std::atomic<int> downloads{0};
  Gate checkGate, downloadGate;
};

// A connected panel of known versions.
class VersionedDevice : public testing_support::FakeDevice {
 public:
  // Firmware 2.0.0 is older than the published 2.1.0, so the firmware counts as newer, while
  // module 1.4.0 is not reported newer.
  core::DeviceInfo Info() const override {
    core::DeviceInfo d = FakeDevice::Info();
    d.Firmware = "2.0.0";
    d.ModuleVersion = "1.4.0";
    return d;
  }
};

// The release is built into the package bytes, so Package("2.1.1") gives different bytes that
// serve as a wrong download.
std::string Package(const std::string& release = "2.1.0") {
  pkggen::Package g;
  g.release = release;
  return g.bytes();
}

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    // The transport with the server's CA is set before the source. The source then points at the
    // loopback server, and setting it also writes update-source.json, which
    // SourceFileAndSourceChanges reads back.
    p->SetUpdateTransport(online::Transport{.CAFile = srv.caFile()});
    auto set = p->SetUpdateSource({srv.root(), "production"});
    EXPECT_TRUE(set) << set.error().text();
  }
  std::string data() const { return dir.str() + "/data"; }
  // The catalogue announces the package under its file name before the file itself is served at
  // the firmware path.
  void publishFirmware(const std::string& pkg) {
    srv.publish("firmware", "production", FirmwareCatalog("KR4-System-2.1.0.vjk", pkg));
    srv.put(fw + "KR4-System-2.1.0.vjk", pkg);
  }

  // srv and dir are declared before be and p, so they exist when be uses srv.caFile() and p uses
  // dir.str(). They are destroyed after the panel.
  ReleaseServer srv;
  TempDir dir;
  std::shared_ptr<UpdateBackend> be = std::make_shared<UpdateBackend>(srv.caFile());
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(be, events, dir.str() + "/data", "VJK-KR4-ControlPanel/2.0.0");
  // URL paths on the server. srv.root() plus one of them gives a full address.
  const std::string fw = "/kr4/firmware/production/";
  const std::string app = "/kr4/control-panel/production/";
};

TEST_F(UpdateTest, FirmwareIsFoundDownloadedVerifiedAndCached) {
  const std::string pkg = Package();
  publishFirmware(pkg);
  // Named for the missing device. The catalogue's versions and notes are reported even when no
  // board is attached.
  auto none = p->CheckUpdates("2.0.0");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->FwVersion, "2.1.0");
  EXPECT_EQ(none->EspVersion, "1.4.0");
  EXPECT_EQ(none->FwNotes, "release notes");
  // With nothing connected no board counts as newer.
  EXPECT_FALSE(none->FwNewer || none->PanelNewer || none->ModuleNewer);

  PanelTestAccess::attach(*p, std::make_shared<VersionedDevice>());
  auto check = p->CheckUpdates("2.0.0");
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->PanelNewer);
  EXPECT_FALSE(check->ModuleNewer);
  EXPECT_TRUE(check->FwNewer);
  EXPECT_FALSE(check->FwLoaded);

  // Each callback records a (done, total) pair, and the last one must be (size, size) for a
  // complete download.
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  auto view = p->DownloadUpdate([&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); });
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_EQ(view->Name, "KR4-System-2.1.0.vjk");
  EXPECT_EQ(view->SHA256, base::Sha256Hex(pkg));
  ASSERT_FALSE(progress.empty());
  const auto size = static_cast<std::int64_t>(pkg.size());
  EXPECT_EQ(progress.back(), std::make_pair(size, size));
  // The cache file is named by the package's SHA-256, so equal bytes map to one file.
  const std::string cached = data() + "/downloads/" + base::Sha256Hex(pkg) + ".vjk";
  EXPECT_EQ(std::filesystem::file_size(cached), pkg.size());
  EXPECT_TRUE(p->CheckUpdates("2.0.0")->FwLoaded);

  // The cached copy is used without the network.
  srv.remove(fw + "KR4-System-2.1.0.vjk");
  // A snapshot of the backend counter; a cached hit must not raise it.
  const int before = be->downloads;
  auto again = p->DownloadUpdate(nullptr);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(be->downloads, before);
  // A cached file of another size is fetched again.
  srv.put(fw + "KR4-System-2.1.0.vjk", pkg);
  { std::ofstream(cached, std::ios::app) << "x"; }
  ASSERT_TRUE(p->DownloadUpdate(nullptr));
  EXPECT_EQ(be->downloads, before + 1);
  EXPECT_EQ(std::filesystem::file_size(cached), pkg.size());
}

TEST_F(UpdateTest, RefusedDownloadsChangeNothing) {
  // Without a prior check there is no announced release to download.
  EXPECT_EQ(testing_support::ErrorText(p->DownloadUpdate(nullptr)), "check for updates first");
  const std::string pkg = Package();
  publishFirmware(pkg);
  ASSERT_TRUE(p->CheckUpdates("2.0.0"));
  const std::string cacheDir = data() + "/downloads";
  // Bytes other than the catalogue announced.
  for (std::string served : {Package("2.1.1"), pkg + "x", pkg.substr(0, pkg.size() - 1)}) {
    srv.put(fw + "KR4-System-2.1.0.vjk", served);
    auto r = p->DownloadUpdate(nullptr);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(),
                testing::AnyOf("the download is damaged (size or SHA-256 does not match the release information); "
                               "nothing was loaded",
                               "file larger than expected", "file larger than expected (" +
                                                                std::to_string(served.size()) + " bytes)"));
  }
  // The right bytes while an install holds the package: not loaded, not cached.
  srv.put(fw + "KR4-System-2.1.0.vjk", pkg);
  // Marking an install as running makes even correct bytes be refused, without setting the package
  // or writing the cache.
  PanelTestAccess::setBusy(*p, core::BusyLabel::FirmwareUpdate);
  auto busy = p->DownloadUpdate(nullptr);
  ASSERT_FALSE(busy);
  EXPECT_EQ(p->Package(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cacheDir + "/" + base::Sha256Hex(pkg) + ".vjk"));
}

TEST_F(UpdateTest, NothingPublishedGivesOnlyTheRunningVersion) {
  auto check = p->CheckUpdates("2.0.0");
  ASSERT_TRUE(check) << check.error().text();
  // Comparing the JSON dumps checks that every field is at its default except Current.
  EXPECT_EQ(base::Dump(base::Json(*check)), base::Dump(base::Json(core::UpdateCheck{.Current = "2.0.0"})));
  auto appCheck = p->CheckAppUpdate("2.0.0");
  ASSERT_TRUE(appCheck);
  EXPECT_FALSE(appCheck->AppNewer);
  EXPECT_EQ(testing_support::ErrorText(p->DownloadUpdate(nullptr)), "check for updates first");
}

TEST_F(UpdateTest, AnOverlappedCheckIsSuperseded) {
  publishFirmware(Package());
  be->checkGate.armed = true;
  auto first = std::async(std::launch::async, [&] { return p->CheckUpdates("2.0.0"); });
  // The first check is now parked before the server. The second passes the disarmed gate and
  // finishes first; once released, the first is reported as superseded.
  be->checkGate.awaitWaiter();
  auto second = p->CheckUpdates("2.0.0");
  ASSERT_TRUE(second) << second.error().text();
  be->checkGate.release();
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "update check superseded");
  // The newer check's release stays.
  EXPECT_TRUE(p->DownloadUpdate(nullptr));
}

TEST_F(UpdateTest, SourceFileAndSourceChanges) {
  const std::string file = data() + "/update-source.json";
  EXPECT_EQ(readFile(file),
            R"({"repository":")" + srv.root() + R"(","channel":"production"})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the source file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A source equal after cleaning changes nothing: a running check goes on.
  publishFirmware(Package());
  be->checkGate.armed = true;
  auto running = std::async(std::launch::async, [&] { return p->CheckUpdates("2.0.0"); });
  be->checkGate.awaitWaiter();
  // The trailing "/ " is cleaned away, so this source equals the current one and the parked check
  // is not cancelled.
  ASSERT_TRUE(p->SetUpdateSource({srv.root() + "/ ", "production"}));
  be->checkGate.release();
  EXPECT_TRUE(running.get());
  // A change of source drops the kept release.
  ASSERT_TRUE(p->SetUpdateSource({srv.root(), "beta"}));
  EXPECT_EQ(testing_support::ErrorText(p->DownloadUpdate(nullptr)), "check for updates first");
  // Plain HTTP is refused, and the channel stays beta.
  EXPECT_EQ(testing_support::ErrorText(p->SetUpdateSource({"http://x.example", "beta"})),
            "Enter an HTTPS repository root without credentials, query, fragment or relative path segments.");
  EXPECT_EQ(p->UpdateSource().Channel, "beta");

  // A stored source is loaded at start; an unreadable one gives the default
  // and a warning.
  auto ev2 = std::make_shared<RecordingEvents>();
  // A new panel on the same data directory starts with the stored source.
  auto p2 = panel::New(be, ev2, data(), "ua");
  EXPECT_EQ(p2->UpdateSource(), (online::Source{srv.root(), "beta"}));
  // Malformed JSON, an HTTP repository and a non-string repository each fall back to the default
  // source with a warning.
  for (std::string bad : {"{not json", R"({"repository":"http://x.example","channel":"beta"})",
                          R"({"repository":1,"channel":"beta"})"}) {
    writeFile(file, bad);
    auto ev3 = std::make_shared<RecordingEvents>();
    auto p3 = panel::New(be, ev3, data(), "ua");
    EXPECT_EQ(p3->UpdateSource(), online::DefaultSource()) << bad;
    EXPECT_THAT(ev3->LogTexts(),
                testing::Contains("warn Could not load update settings. Using the production repository."));
  }
}

TEST_F(UpdateTest, SourceChangeWaitsForARunningDownload) {
  publishFirmware(Package());
  ASSERT_TRUE(p->CheckUpdates("2.0.0"));
  be->downloadGate.armed = true;
  auto download = std::async(std::launch::async, [&] { return p->DownloadUpdate(nullptr); });
  be->downloadGate.awaitWaiter();
  auto change = std::async(std::launch::async, [&] { return p->SetUpdateSource({srv.root(), "beta"}); });
  // The source change must still be blocked 200 ms after the download parked; releasing the
  // download then lets both succeed.
  EXPECT_EQ(change.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  be->downloadGate.release();
  EXPECT_TRUE(download.get());
  EXPECT_TRUE(change.get());
}

class InstallerTest : public UpdateTest {
 protected:
  // Publishes the catalogue entry, the image and a .sig made by pkggen::Sign with its default key.
  void publishProgram(const std::string& version, const std::string& image, const std::string& name) {
    srv.publish("control-panel", "production", ProgramCatalog(version, name, image));
    srv.put(app + name, image);
    srv.put(app + name + ".sig", pkggen::Sign(image));
  }
  base::Status open(const std::string& address) {
    // Replaces the restart with a recorder, so handing over the installer only appends its path to
    // restarted.
    return p->OpenAppInstaller("2.0.0", address, [&](const std::string& path) {
      restarted.push_back(path);
      return base::Ok();
    });
  }
  std::vector<std::string> restarted;
  // 17 bytes; image + "!" is 18, the size quoted in the refusal below.
  const std::string image = "new program image";
};

TEST_F(InstallerTest, AVerifiedInstallerIsStoredAndHandedOver) {
  publishProgram("2.1.0", image, "KR4-2.1.0.AppImage");
  // An installer is only opened after a check that offered it.
  EXPECT_EQ(testing_support::ErrorText(open(srv.root() + app + "KR4-2.1.0.AppImage")), "check for an app update again");
  auto check = p->CheckAppUpdate("2.0.0");
  ASSERT_TRUE(check) << check.error().text();
  ASSERT_TRUE(check->AppNewer);
  EXPECT_EQ(check->AppPage, srv.root() + app + "KR4-2.1.0.AppImage");
  EXPECT_TRUE(p->IsOfferedInstaller(check->AppPage));
  ASSERT_TRUE(open(check->AppPage));
  // Stored under the image's SHA-256 with a name built from the version, not the served name
  // KR4-2.1.0.AppImage.
  const std::string path = data() + "/downloads/control-panel/" + base::Sha256Hex(image) + "/KR4-ControlPanel-2.1.0.AppImage";
  EXPECT_THAT(restarted, testing::ElementsAre(path));
  EXPECT_EQ(readFile(path), image);
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
}

TEST_F(InstallerTest, RefusalsWriteNothing) {
  publishProgram("2.1.0", image, "KR4-2.1.0.AppImage");
  auto check = p->CheckAppUpdate("2.0.0");
  ASSERT_TRUE(check);
  const std::string page = check->AppPage;
  const std::string folder = data() + "/downloads/control-panel";
  // A signature by an untrusted key, then none at all.
  srv.put(app + "KR4-2.1.0.AppImage.sig", pkggen::Sign(image, "two-blocks"));
  EXPECT_EQ(testing_support::ErrorText(open(page)),
            "verify AppImage signature: Manifest signature is invalid or its key is not trusted");
  srv.remove(app + "KR4-2.1.0.AppImage.sig");
  // Only the prefix is fixed; the rest of the text comes from the failed fetch.
  EXPECT_TRUE(testing_support::ErrorText(open(page)).starts_with("download AppImage signature: ")) << testing_support::ErrorText(open(page));
  // Other bytes than the catalogue's.
  srv.put(app + "KR4-2.1.0.AppImage", "new program imagE");
  EXPECT_EQ(testing_support::ErrorText(open(page)), "installer differs from the signed catalog");
  srv.put(app + "KR4-2.1.0.AppImage", image + "!");
  EXPECT_EQ(testing_support::ErrorText(open(page)), "file larger than expected (18 bytes)");
  // The catalogue changed since the check.
  publishProgram("2.0.0", image, "KR4-2.1.0.AppImage");
  EXPECT_EQ(testing_support::ErrorText(open(page)), "the offered installer changed; check again");
  EXPECT_TRUE(restarted.empty());
  // None of the refusals above created the installer folder or restarted anything.
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Not an AppImage.
  publishProgram("2.1.0", image, "KR4-2.1.0.AppImage.zsync");
  ASSERT_TRUE(p->CheckAppUpdate("2.0.0"));
  // A name ending in .zsync is refused as the wrong installer type.
  EXPECT_EQ(testing_support::ErrorText(open(srv.root() + app + "KR4-2.1.0.AppImage.zsync")), "unexpected installer type or size");
  // An equal version is not offered.
  publishProgram("2.0.0", image, "KR4-2.0.0.AppImage");
  auto same = p->CheckAppUpdate("2.0.0");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->AppNewer);
  // With no newer version there is no page to offer, and nothing is downloaded.
  EXPECT_EQ(same->AppPage, "");
  EXPECT_FALSE(std::filesystem::exists(folder));
  // While another operation runs.
  PanelTestAccess::setBusy(*p, core::BusyLabel::DownloadingInstaller);
  // The busy label named in the refusal is the one set by setBusy.
  EXPECT_EQ(testing_support::ErrorText(open(page)), "wait \u2014 downloading Control Panel installer in progress");
}

}  // namespace
