// The content checks of the panel's and the module's images.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "support/package/package_gen.h"
#include "sysbundle/bundle.h"

namespace {

// A bundle holding only the panel images (the reader's last check).
std::string RPError(const std::string& app, const std::string& uf2, std::string md5 = "") {
  // The bundle is built by hand, and the MD5 defaults to the application's own. Only the sizes,
  // the vector table and the UF2 blocks then decide the result, and "" means it was accepted.
  sysbundle::Bundle b;
  b.RPVersion = "2.1.0";
  b.RPMD5 = md5.empty() ? base::Md5Hex(app) : md5;
  b.Images = {{"firmware.bin", "rp-application", 0, 0, "", app}, {"firmware.uf2", "rp-recovery", 0, 0, "", uf2}};
  auto st = b.validateRP();
  return st ? "" : st.error().text();
}

TEST(PanelImagesTest, SizesVectorTableAndDigest) {
  struct Case {
    std::string name, app, uf2, phrase;
  };
  // Each 512-byte UF2 block carries 256 application bytes, so 264 bytes need two blocks. Cutting
  // the UF2 to 512 bytes leaves one block; 263 is below the smallest size accepted.
  std::string app264 = pkggen::RPApp(264);
  std::string app = pkggen::RPApp(1000);
  std::string shortApp = pkggen::RPApp(263);
  // The stack value 0x20042000 is accepted, while 4 above it, a misaligned value or one below
  // 0x20000000 is refused. The reset address must be odd, must lie past 0x10000100, and may point
  // at most at the image's last byte: 0x10000000 + 999 for a 1000-byte image.
  std::vector<Case> cases = {
      {"264 bytes, two blocks", app264, pkggen::UF2(app264), ""},
      {"263 bytes", shortApp, pkggen::UF2(shortApp), "Invalid RP image sizes"},
      {"264 bytes, one block", app264, pkggen::UF2(app264).substr(0, 512), "Invalid RP image sizes"},
      {"stack at the top", pkggen::RPApp(1000, 0x20042000), "", ""},
      {"stack above", pkggen::RPApp(1000, 0x20042004), "", "Invalid RP vector table"},
      {"stack not aligned", pkggen::RPApp(1000, 0x20041FFE), "", "Invalid RP vector table"},
      {"stack below RAM", pkggen::RPApp(1000, 0x1FFFFFFC), "", "Invalid RP vector table"},
      {"reset even", pkggen::RPApp(1000, pkggen::kStack, 0x10000100), "", "Invalid RP vector table"},
      {"reset before the table", pkggen::RPApp(1000, pkggen::kStack, 0x100000FF), "", "Invalid RP vector table"},
      {"reset past the end", pkggen::RPApp(1000, pkggen::kStack, 0x10000000 + 1001), "", "Invalid RP vector table"},
      {"reset at the last byte", pkggen::RPApp(1000, pkggen::kStack, 0x10000000 + 999), "", ""},
  };
  for (Case& c : cases) {
    // An empty uf2 field means a UF2 made from the case's own application.
    if (c.uf2.empty()) c.uf2 = pkggen::UF2(c.app);
    EXPECT_EQ(RPError(c.app, c.uf2), c.phrase) << c.name;
  }
  // A well-formed 32-digit digest that does not match gives the mismatch rather than a format
  // error.
  EXPECT_EQ(RPError(app, pkggen::UF2(app), std::string(32, '0')), "RP MD5 mismatch");
}

TEST(PanelImagesTest, EveryRecoveryBlock) {
  const std::string app = pkggen::RPApp(1000);
  const std::string good = pkggen::UF2(app);
  // Copies the good UF2 and writes one little-endian word at byte `at`. Offsets from 512 fall in
  // the second block, which shows that later blocks are checked as well as the first.
  auto changed = [&](std::size_t at, std::uint32_t v) {
    std::string u = good;
    pkggen::PutLe32(u, at, v);
    return u;
  };
  struct Case {
    std::string name, uf2, phrase;
  };
  // The 1000-byte application takes four blocks, the last carrying bytes 768 to 999, so 232 bytes.
  // Payload byte 250 of block 3 lies past the application's end and must match it as zero. Byte
  // 300 of block 0 lies after its 256-byte payload and is ignored.
  const std::vector<Case> cases = {
      {"good", good, ""},
      {"flags 0x2001", pkggen::UF2(app, 0x2001), "Invalid RP UF2 block"},
      {"first magic", changed(512, 0), "Invalid RP UF2 block"},
      {"final magic", changed(512 + 508, 0), "Invalid RP UF2 block"},
      {"address", changed(512 + 12, 0x10000000), "Invalid RP UF2 block"},
      {"payload size", changed(16, 255), "Invalid RP UF2 block"},
      {"block number", changed(512 + 20, 0), "Invalid RP UF2 block"},
      {"block count", changed(24, 5), "Invalid RP UF2 block"},
      {"family", changed(28, 0), "Invalid RP UF2 block"},
      {"payload byte", [&] { std::string u = good; u[512 + 40] ^= 1; return u; }(), "RP BIN and UF2 differ"},
      {"bytes after the end", [&] { std::string u = good; u[3 * 512 + 32 + 250] = 1; return u; }(),
       "RP BIN and UF2 differ"},
      {"bytes after the payload are not read", [&] { std::string u = good; u[300] = 7; return u; }(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RPError(app, c.uf2), c.phrase) << c.name;
}

TEST(ModuleImagesTest, EspImages) {
  using pkggen::EspOptions;
  const std::string seg(40, 'd');
  auto img = [&](EspOptions o, std::vector<std::string> segs = {}) {
    // Builds an ESP image from the segments, by default one 40-byte segment, and returns the
    // checker's text. At most 16 segments are accepted.
    auto st = sysbundle::image(pkggen::EspImage(segs.empty() ? std::vector<std::string>{seg} : segs, o));
    return st ? "" : st.error().text();
  };
  EXPECT_EQ(img({}), "");
  EXPECT_EQ(img({.hash = true}), "");
  EXPECT_EQ(img({}, std::vector<std::string>(16, "ab")), "");
  EXPECT_EQ(img({}, std::vector<std::string>(17, "ab")), "Not an ESP32-C3 application image");
  EXPECT_EQ(img({.segmentsField = 0}), "Not an ESP32-C3 application image");
  EXPECT_EQ(img({.chip = 0}), "Not an ESP32-C3 application image");
  // The header claims two segments but only one follows, so the image ends early.
  EXPECT_EQ(img({.segmentsField = 2}, {std::string(44, 'd')}), "Truncated ESP image");
  // A trailer is refused in both cases: with the hash it breaks the digest's length, and without
  // the hash it should not be there at all.
  EXPECT_EQ(img({.hash = true, .trailer = "x"}), "ESP image digest size mismatch");
  EXPECT_EQ(img({.trailer = "x"}), "Unexpected ESP image trailer");
  // A segment ending on a 16-byte boundary puts the checksum a whole block on.
  EXPECT_EQ(img({}, {std::string(24, 'x')}), "");
  std::string good = pkggen::EspImage({seg});
  auto broken = [&](std::string s) {
    auto st = sysbundle::image(s);
    return st ? "" : st.error().text();
  };
  std::string cut = good;
  // Byte 28 is the first segment's length, just after the 24-byte header. Setting it to 1 MiB
  // claims more data than the file holds.
  pkggen::PutLe32(cut, 28, 1 << 20);
  EXPECT_EQ(broken(cut), "Truncated ESP segment");
  std::string sum = good;
  // Without the hash, the last byte is the checksum. Cutting that byte off is also reported as a
  // checksum mismatch, not as truncation.
  sum.back() ^= 1;
  EXPECT_EQ(broken(sum), "ESP image checksum mismatch");
  EXPECT_EQ(broken(good.substr(0, good.size() - 1)), "ESP image checksum mismatch");
  // Twenty-three bytes are one short of the 24-byte header.
  EXPECT_EQ(broken(std::string(good.begin(), good.begin() + 23)), "Not an ESP32-C3 application image");
  std::string hashed = pkggen::EspImage({seg}, {.hash = true});
  // With the hash, the last byte belongs to the appended digest, so flipping it breaks the digest
  // and not the checksum.
  hashed.back() ^= 1;
  EXPECT_EQ(broken(hashed), "ESP image digest mismatch");
}

TEST(ModuleImagesTest, FlashContent) {
  using pkggen::Partition;
  // Builds a bundle of the four module images plus a panel image whose content is not examined.
  // The version is compared with the application's descriptor.
  auto check = [](const pkggen::Images& img, std::string version = "1.4.0") {
    sysbundle::Bundle b;
    b.Version = version;
    b.Images = {{"b", "bootloader", 0, 0, "", img.bootloader},
                {"p", "partition-table", 0, 0, "", img.partitions},
                {"o", "ota-data", 0, 0, "", img.otadata},
                {"a", "application", 0, 0, "", img.espApp},
                {"f", "rp-application", 0, 0, "", "not looked at"}};
    auto st = b.ValidateFlashContent();
    return st ? "" : st.error().text();
  };
  const pkggen::Images good = pkggen::Package().img;
  EXPECT_EQ(check(good), "");
  EXPECT_EQ(check(good, "1.4.1"), "Application version descriptor does not match manifest");

  auto with = [&](auto f) {
    pkggen::Images i = good;
    f(i);
    return check(i);
  };
  // Image errors are prefixed with the role. This byte gives the same error as chip 0 did above.
  EXPECT_EQ(with([](auto& i) { i.bootloader[12] = 0; }), "bootloader: Not an ESP32-C3 application image");
  EXPECT_EQ(with([](auto& i) { i.espApp.back() ^= 1; }), "application: ESP image digest mismatch");
  // This application is hashed (see the digest case above), so a changed byte breaks both the
  // checksum and the digest. The checksum error shows that the checksum is reported first.
  EXPECT_EQ(with([](auto& i) { i.espApp[0x20] = 0; }), "application: ESP image checksum mismatch");
  EXPECT_EQ(with([](auto& i) { i.otadata[100] = 0; }), "OTA initialization must be erased bytes");

  auto parts = pkggen::DefaultPartitions();
  auto table = [&](std::vector<Partition> p) {
    return with([&](auto& i) { i.partitions = pkggen::PartitionTable(p); });
  };
  std::vector<Partition> reversed(parts.rbegin(), parts.rend());
  // The order of the entries does not matter; their set does. An extra entry, a duplicate or a
  // moved offset is a mismatch, and a missing entry is reported as missing.
  EXPECT_EQ(table(reversed), "");
  auto six = parts;
  six.push_back({"spiffs", 1, 0x82, 0x3E0000, 0x20000});
  EXPECT_EQ(table(six), "Partition table does not match supported layout");
  auto twice = parts;
  twice.push_back(parts[0]);
  EXPECT_EQ(table(twice), "Partition table does not match supported layout");
  auto four = parts;
  four.pop_back();
  EXPECT_EQ(table(four), "Required partitions missing");
  auto moved = parts;
  moved[1].offset += 0x1000;
  EXPECT_EQ(table(moved), "Partition table does not match supported layout");
}

}  // namespace
