// The source, location and redirect rules as plain functions.
#include <gtest/gtest.h>

#include "online/client.h"
#include "support/result_text.h"

namespace online {
namespace {

// The single message for every malformed repository root, whatever the fault.
constexpr const char* kRepoSentence =
    "Enter an HTTPS repository root without credentials, query, fragment or relative path segments.";

TEST(SourceTest, NormalizeCleansOrRefuses) {
  // Surrounding spaces and the trailing slash are removed. Base then appends
  // /kr4/<component>/<channel>/ to the cleaned root.
  auto ok = Source::Normalize({"  https://updates.example.com/mirror/ ", "beta"});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Repository, "https://updates.example.com/mirror");
  EXPECT_EQ(ok->Base("firmware"), "https://updates.example.com/mirror/kr4/firmware/beta/");
  // An uppercase scheme and an IP address with a port are accepted.
  EXPECT_TRUE(Source::Normalize({"HTTPS://127.0.0.1:8443", "production"}));

  // Rejected roots cover a plain-HTTP or other scheme, user info, a query, a fragment, an encoded
  // dot, dot and empty segments, a backslash, a missing "//" or host, a space, and the empty
  // string.
  for (const char* bad : {"http://updates.example.com", "https://user@updates.example.com",
                          "https://updates.example.com/?a=1", "https://updates.example.com/#x",
                          "https://updates.example.com/a%2e", "https://updates.example.com/./a",
                          "https://updates.example.com/a//b", "https://updates.example.com/a/../b",
                          "https://updates.example.com\\a", "https:updates.example.com", "https://", "",
                          "https://up dates.example.com", "ftp://updates.example.com"}) {
    auto r = Source::Normalize({bad, "production"});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), kRepoSentence) << bad;
  }
  // The channel must be exactly production or beta: a different case, a leading space, an unknown
  // name and the empty string are all refused.
  for (const char* channel : {"Beta", " beta", "nightly", ""}) {
    auto r = Source::Normalize({"https://updates.example.com", channel});
    ASSERT_FALSE(r) << channel;
    EXPECT_EQ(r.error().text(), "Choose production or beta.");
  }
}

// Reading matches member names without regard to case and ignores unknown keys; writing uses
// lowercase names and only the two members.
TEST(SourceTest, SourceJsonMatchesNamesWithoutCase) {
  base::Json j = base::Json::parse(R"({"Repository":"https://a.example","CHANNEL":"beta","extra":1})");
  Source s = j.get<Source>();
  EXPECT_EQ(s.Repository, "https://a.example");
  EXPECT_EQ(s.Channel, "beta");
  EXPECT_EQ(base::Dump(base::Json(s)), R"({"repository":"https://a.example","channel":"beta"})");
}

// Resolve joins a manifest file location onto the folder and drops "./" segments. Any location
// that could leave the folder, or that carries a query, fragment, "..", percent escape, backslash,
// scheme, colon or space, is refused with the location quoted.
TEST(ClientRulesTest, ResolveKeepsLocationsInsideTheFolder) {
  Client c = New("ua").For({"https://u.example", "production"}, "firmware");
  auto good = c.Resolve("fw-2.1.vjk");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "https://u.example/kr4/firmware/production/fw-2.1.vjk");
  EXPECT_EQ(*c.Resolve("sub/./x.vjk"), "https://u.example/kr4/firmware/production/sub/x.vjk");
  for (const char* bad : {"../x.vjk", "/x.vjk", "x.vjk?a", "a..b.vjk", "x%2e.vjk", "x#y", "a\\b",
                          "https://other.example/x.vjk", "//other.example/x.vjk", "a:b", "x y.vjk"}) {
    auto r = c.Resolve(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().text().starts_with("manifest contains an invalid file location \"")) << r.error().text();
  }
}

// checkRedirect takes the target and the count of requests so far: 4 is allowed and 5 gives "too
// many redirects". Host names compare without case. A refusal names the target's scheme, host and
// port, without user info. Characters that would travel percent-escaped are refused, while the
// listed punctuation passes.
TEST(ClientRulesTest, RedirectsStayInTheCatalogueFolder) {
  Client c = New("ua").For({"https://u.example:8443", "production"}, "firmware");
  struct Case {
    const char* target;
    int requests;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"https://u.example:8443/kr4/firmware/production/m2.json", 1, nullptr},
      {"https://U.EXAMPLE:8443/kr4/firmware/production/sub/m.json", 4, nullptr},
      {"https://u.example:8443/kr4/firmware/production/m.json", 5, "too many redirects"},
      {"https://other.example:8443/kr4/firmware/production/m.json", 1, "redirect to https://other.example:8443 refused"},
      {"https://u.example/kr4/firmware/production/m.json", 1, "redirect to https://u.example refused"},
      {"http://u.example:8443/kr4/firmware/production/m.json", 1, "redirect to http://u.example:8443 refused"},
      {"https://u.example:8443/kr4/firmware/beta/m.json", 1, "redirect to https://u.example:8443 refused"},
      {"https://u.example:8443/kr4/firmware/production/../beta/m", 1, "redirect to https://u.example:8443 refused"},
      {"https://u.example:8443/kr4/firmware/production/a%2e", 1, "redirect to https://u.example:8443 refused"},
      {"https://me@u.example:8443/kr4/firmware/production/m", 1, "redirect to https://u.example:8443 refused"},
      // Bytes that would travel escaped are refused; a path's own marks are not.
      {"https://u.example:8443/kr4/firmware/production/\u00E9.json", 1, "redirect to https://u.example:8443 refused"},
      {"https://u.example:8443/kr4/firmware/production/{m}.json", 1, "redirect to https://u.example:8443 refused"},
      {"https://u.example:8443/kr4/firmware/production/m!$&'()*+,;=:@[]~.json", 1, nullptr},
  };
  for (const Case& k : cases) {
    auto st = c.checkRedirect(k.target, k.requests);
    if (k.error == nullptr) {
      EXPECT_TRUE(st) << k.target << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << k.target;
      EXPECT_EQ(st.error().text(), k.error) << k.target;
    }
  }
}

TEST(ClientRulesTest, FirmwareEntryChecks) {
  Client c = New("ua");
  // Wraps the entry the given number of times in a schema 1 document and decodes it. The result is
  // dereferenced, so every entry used here must decode.
  auto catalog = [](base::Json fw, int copies = 1) {
    base::Json arts = base::Json::array();
    for (int i = 0; i < copies; ++i) arts.push_back(fw);
    base::Json doc = {{"schema", 1}, {"product", "vjk-kr4"}, {"channel", "production"},
                      {"release", {{"version", "2.1.0"}, {"artifacts", arts}}}};
    return *DecodeManifest(base::Dump(doc));
  };
  // A passing entry: size 2048, a 64-character lowercase checksum, a file name inside the folder,
  // and dotted version numbers for both parts.
  base::Json good = {{"kind", "firmware"}, {"format", "vjk-kr4-system-v1"}, {"url", "fw-2.1.vjk"},
                     {"size", 2048},       {"sha256", std::string(64, 'a')},  {"versions", {{"kr4", "2.1.0"}, {"esp", "1.4"}}}};
  EXPECT_TRUE(checkFirmware(c, catalog(good)));
  // Two identical firmware entries count as ambiguous instead of one being chosen.
  EXPECT_EQ(testing_support::ErrorText(checkFirmware(c, catalog(good, 2))),
            "release information is ambiguous (several firmware packages)");
  // Replaces one key on a copy of good and returns the resulting error text, empty on success.
  auto with = [&](const char* key, base::Json v) {
    base::Json fw = good;
    fw[key] = v;
    auto r = checkFirmware(c, catalog(fw));
    return r ? std::string() : r.error().text();
  };
  EXPECT_EQ(with("versions", {{"kr4", "v2"}, {"esp", "1"}}), "release information: invalid firmware versions");
  // 1535 and 8388609 both fall outside the accepted size range, while 2048 is inside it.
  EXPECT_EQ(with("size", 1535), "release information: invalid firmware size or checksum");
  EXPECT_EQ(with("size", 8388609), "release information: invalid firmware size or checksum");
  // The same checksum in uppercase is refused, so the hex must be lowercase.
  EXPECT_EQ(with("sha256", std::string(64, 'A')), "release information: invalid firmware size or checksum");
  EXPECT_EQ(with("url", "../x.vjk"), "release information: invalid firmware file name \"../x.vjk\"");
  EXPECT_EQ(with("url", "a..b.vjk"), "release information: invalid firmware file name \"a..b.vjk\"");
  // Names that start with a dot or contain ".." are refused along with parent paths.
  EXPECT_EQ(with("url", ".x.vjk"), "release information: invalid firmware file name \".x.vjk\"");
  // A type that does not fit is unreadable, never an exception.
  EXPECT_FALSE(DecodeManifest(R"({"schema":"1"})"));
  EXPECT_FALSE(DecodeManifest(R"({"release":{"artifacts":[{"size":"12"}]}})"));
  // Keys match without regard to case, and a null artifact list still decodes.
  EXPECT_TRUE(DecodeManifest(R"({"SCHEMA":1,"Release":{"Artifacts":null}})"));
}

}  // namespace
}  // namespace online
