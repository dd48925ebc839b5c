// Opening package files: their kind, the combined package and its images.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/json.h"
#include "fwpkg/package.h"
#include "support/package/package_gen.h"
#include "support/result_text.h"

namespace {

// Opens bytes under a default system-package name, so Name checks see KR4-System-2.1.0.vjk unless
// a test passes another.
base::Result<fwpkg::Package> Open(std::string bytes, std::string name = "KR4-System-2.1.0.vjk") {
  return fwpkg::Open(std::move(name), std::make_shared<const std::string>(std::move(bytes)));
}

// Returns the refusal text, or an empty string when the package opens, so one table column covers
// both outcomes.
std::string ErrorOf(std::string bytes) {
  auto p = Open(std::move(bytes));
  return p ? "" : p.error().text();
}

const std::string kOlder =
    "this is an older unsigned firmware package, which is no longer accepted. Use a signed KR4 system package (.vjk) "
    "from orvenic.example";
const std::string kModuleOnly =
    "this is a Wi-Fi module-only package. The Control Panel installs the combined KR4 system package (panel and Wi-Fi "
    "module firmware, KR4-System-\u2026.vjk)";
const std::string kNotVjk = "not a VJK firmware package (neither a USTAR .vjk nor a legacy ZIP .vjk)";

TEST(OpenTest, ACombinedPackageOpensAndShowsItself) {
  pkggen::Package gen;
  gen.img.rpApp = pkggen::RPApp(1000);  // the recovery image pads the last block
  // The UF2 is built from the same app bytes, so p->UF2 can be compared with the generator's copy.
  gen.img.uf2 = pkggen::UF2(gen.img.rpApp);
  std::string bytes = gen.bytes();
  auto p = Open(bytes);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->Name, "KR4-System-2.1.0.vjk");
  EXPECT_EQ(p->Format, "vjk-kr4-system");
  EXPECT_EQ(p->Version, "2.1.0");
  EXPECT_EQ(p->ESPVersion, "1.4.0");
  EXPECT_EQ(p->MinPanel, "1.0.0");
  EXPECT_EQ(p->MinModule, "1.0.0");
  EXPECT_EQ(p->BundleID, gen.bundleID);
  EXPECT_EQ(p->App, gen.img.rpApp);
  EXPECT_EQ(p->UF2, gen.img.uf2);
  EXPECT_TRUE(p->Sys.has_value());
  // sha256 and size describe the whole file, while appSize is the panel image's own 1000 bytes.
  EXPECT_EQ(base::Json(fwpkg::View(*p)),
            (base::Json{{"name", "KR4-System-2.1.0.vjk"}, {"format", "vjk-kr4-system"}, {"version", "2.1.0"},
                        {"release", "2.1.0"}, {"notes", ""}, {"sha256", base::Sha256Hex(bytes)},
                        {"size", bytes.size()}, {"appSize", 1000}, {"hasUf2", true}, {"system", true},
                        {"espVersion", "1.4.0"}}));
}

TEST(OpenTest, RefusalsWithWhatToDoInstead) {
  // An archive whose only member is not a manifest: an older package.
  std::string oldTar = pkggen::Tar({{.name = "firmware.bin", .data = pkggen::RPApp()}});
  // The product line beyond the first 8704 bytes.
  pkggen::Package late;
  auto lateMembers = late.members();
  // A 9000-byte readme placed first pushes the manifest past the 8704-byte window, so the product
  // line is never seen and the file counts as an older package.
  lateMembers.insert(lateMembers.begin(), {.name = "readme.txt", .data = std::string(9000, 'r')});
  pkggen::Package module("vjk-kr4-wifi");
  module.kid = "vjk-kr4-nobody";
  // The product is refused as module-only before the unknown key or its signature is checked.
  module.signature = pkggen::Envelope("vjk-kr4-nobody", std::string(86, 'A') + "==");
  pkggen::Package stranger;
  // A key id that is not trusted gives the signature refusal.
  stranger.kid = "two-blocks";
  pkggen::Package badOta;
  // Zeroing byte 9 of otadata fails the module image check, which wants that region erased.
  badOta.img.otadata[9] = 0;
  pkggen::Package smallApp;
  // A 300-byte app is under the 512-byte minimum, and its UF2 is rebuilt to match, so only the
  // size check fails.
  smallApp.img.rpApp = pkggen::RPApp(300);
  smallApp.img.uf2 = pkggen::UF2(smallApp.img.rpApp);

  struct Case {
    std::string name, bytes, error;
  };
  // 8 MiB is 8388608 bytes: one byte more is refused on size alone, while exactly 8 MiB is
  // examined and fails as not a VJK.
  const std::vector<Case> cases = {
      {"one byte over 8 MiB", std::string(8388609, '\0'), "the file is too large for a firmware package"},
      {"exactly 8 MiB is examined", std::string(8388608, '\0'), kNotVjk},
      {"511 bytes", std::string(511, 'x'), kNotVjk},
      {"ZIP", pkggen::Zip("firmware.bin", "x"), kOlder},
      {"older archive", oldTar, kOlder},
      {"product line too late", pkggen::Tar(lateMembers), kOlder},
      {"module-only, before its signature", module.bytes(), kModuleOnly},
      {"unknown key", stranger.bytes(), "Manifest signature is invalid or its key is not trusted"},
      {"module image check", badOta.bytes(), "OTA initialization must be erased bytes"},
      {"panel image check", smallApp.bytes(), "firmware.bin: image too small"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.bytes), c.error) << c.name;
  // A ZIP's error also carries the ErrOlderPackage identity, not just its text.
  EXPECT_TRUE(testing_support::FailedWith(Open(pkggen::Zip("a", "b")), fwpkg::ErrOlderPackage));
}

// The highest accepted stack is 0x20042000 and its alignment is not checked; the reset vector must
// be odd and below the image end, 0x10000200 for 512 bytes; 2 MiB is the largest image.
TEST(CheckImageTest, Table) {
  struct Case {
    std::string name, image, error;
  };
  const std::vector<Case> cases = {
      {"good", pkggen::RPApp(512), ""},
      {"511 bytes", pkggen::RPApp(511), "image too small"},
      {"over 2 MiB", pkggen::RPApp(2097153), "image larger than the RP2040 flash"},
      {"2 MiB", pkggen::RPApp(2097152), ""},
      {"stack at the top", pkggen::RPApp(512, 0x20042000), ""},
      {"stack not aligned is fine here", pkggen::RPApp(512, 0x20041FFE), ""},
      {"stack above", pkggen::RPApp(512, 0x20042004), "not an RP2040 image (stack pointer 0x20042004)"},
      {"reset even", pkggen::RPApp(512, pkggen::kStack, 0x10000100), "not an RP2040 image (reset vector 0x10000100)"},
      {"reset past the end", pkggen::RPApp(512, pkggen::kStack, 0x10000201),
       "not an RP2040 image (reset vector 0x10000201)"},
  };
  for (const Case& c : cases) {
    auto st = fwpkg::CheckImage(c.image);
    EXPECT_EQ(st ? "" : st.error().text(), c.error) << c.name;
  }
}

TEST(UF2ImageTest, Table) {
  const std::string app = pkggen::RPApp(1000);
  const std::string good = pkggen::UF2(app);
  // Returns a copy of the good UF2 with one little-endian 32-bit word replaced at a byte offset,
  // so each case breaks one field.
  auto changed = [&](std::size_t at, std::uint32_t v) {
    std::string u = good;
    pkggen::PutLe32(u, at, v);
    return u;
  };
  auto flat = fwpkg::UF2Image(good);
  ASSERT_TRUE(flat);
  // 1000 bytes fill four 256-byte payloads, so the flat image is 1024 bytes with padding after the
  // app.
  EXPECT_EQ(flat->size(), 1024u);
  EXPECT_EQ(flat->substr(0, 1000), app);
  EXPECT_TRUE(fwpkg::UF2Image(pkggen::UF2(app, 0x2001)));

  struct Case {
    std::string name, uf2, error;
  };
  // Offsets follow the 512-byte block layout: 4 second magic, 8 flags, 12 target address, 16
  // payload size, 20 block number, 24 block count, 28 family, 508 final magic; adding 512 or 1024
  // moves the change to block 1 or 2.
  const std::vector<Case> cases = {
      {"empty", "", "not a UF2 file (size)"},
      {"not whole blocks", good + "x", "not a UF2 file (size)"},
      {"magic", changed(512 + 4, 0), "not a UF2 file (block 1)"},
      {"final magic", changed(508, 0), "not a UF2 file (block 0)"},
      {"no family flag", changed(512 + 8, 0), "UF2 block 1 is not for the RP2040"},
      {"other family", changed(28, 1), "UF2 block 0 is not for the RP2040"},
      {"block number", changed(1024 + 20, 7), "UF2 block 2 is out of sequence"},
      {"block count", changed(24, 7), "UF2 block 0 is out of sequence"},
      {"payload size", changed(16, 128), "UF2 block 0 is out of sequence"},
      {"address", changed(512 + 12, 0x10002000),
       "UF2 block 1 writes 0x10002000, expected a contiguous image from 0x10000000"},
      {"over 2 MiB", pkggen::UF2(std::string(2097152 + 256, 'a')), "UF2 image larger than the RP2040 flash"},
  };
  for (const Case& c : cases) {
    auto r = fwpkg::UF2Image(c.uf2);
    EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.name;
  }
  // Exactly 2 MiB of payload is accepted; the case 256 bytes over it is refused.
  EXPECT_TRUE(fwpkg::UF2Image(pkggen::UF2(std::string(2097152, 'a'))));
}

}  // namespace
