// The manifest text and its keys, checked in order.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "support/package/package_gen.h"
#include "sysbundle/archive.h"

namespace {

std::string ManifestError(const std::string& text) {
  auto b = sysbundle::manifest(text);
  return b ? "" : b.error().text();
}

// The generated manifest with keys replaced or dropped (nullopt).
std::string With(std::map<std::string, std::optional<std::string>> overrides, std::string product = "vjk-kr4-system") {
  pkggen::Package p(std::move(product));
  p.overrides = std::move(overrides);
  return p.manifest();
}

TEST(ManifestTest, TextForm) {
  const std::string good = With({});
  // "x.filler=" is 9 bytes, so with 246 letters the line is exactly 255 bytes, which the check
  // after the cases confirms. Adding one 'a' makes it 256.
  const std::string line255 = "x.filler=" + std::string(255 - 9, 'a');
  std::string keys128 = good;
  std::size_t have = pkggen::Package().keys().size();
  // Pads the generated manifest with unique filler keys until it has exactly 128. One more line
  // makes 129.
  for (std::size_t i = have; i < 128; ++i) keys128 += "x.filler" + std::to_string(i) + "=1\n";
  struct Case {
    std::string name, text, phrase;
  };
  // Size and encoding faults share one message: 8192 bytes pass and 8193 fail. Blank lines are
  // skipped but a line of spaces is not. A value may hold '=' and may be empty. Whitespace at
  // either end of a value is refused, and keys must be lower-case without dashes. A repeated key
  // is refused even with the same value.
  const std::vector<Case> cases = {
      {"valid", good, ""},
      {"empty", "", "Manifest parse error: UTF-8 and LF required"},
      {"no final line feed", good.substr(0, good.size() - 1), "Manifest parse error: UTF-8 and LF required"},
      {"carriage return", "a=b\r\n" + good, "Manifest parse error: UTF-8 and LF required"},
      {"NUL", std::string("a=\0\n", 4) + good, "Manifest parse error: UTF-8 and LF required"},
      {"invalid UTF-8", "a=\xC3\n" + good, "Manifest parse error: UTF-8 and LF required"},
      {"8193 bytes", good + std::string(8193 - good.size() - 1, '\n') + "\n",
       "Manifest parse error: UTF-8 and LF required"},
      {"8192 bytes", good + std::string(8192 - good.size(), '\n'), ""},
      {"255-byte line", line255 + "\n" + good, ""},
      {"256-byte line", line255 + "a\n" + good, "Manifest line too long"},
      {"blank line", "\n\n" + good, ""},
      {"spaces only", "   \n" + good, "Manifest parse error"},
      {"no equals", "novalue\n" + good, "Manifest parse error"},
      {"empty key", "=1\n" + good, "Manifest parse error"},
      {"128 keys", keys128, ""},
      {"129 keys", keys128 + "x.more=1\n", "Manifest parse error"},
      {"upper-case key", "Vjk.x=1\n" + good, "Invalid manifest key"},
      {"key with dash", "vjk-x=1\n" + good, "Invalid manifest key"},
      {"value with blank after", With({{"vjk.format", "1 "}}), "Manifest value whitespace"},
      {"value with tab before", With({{"vjk.release", "\t2.1"}}), "Manifest value whitespace"},
      {"value with equals and empty value", "x.a=b=c\nx.b=\n" + good, ""},
      {"duplicate key", good + "vjk.format=1\n", "Duplicate manifest key"},
  };
  for (const Case& c : cases) EXPECT_EQ(ManifestError(c.text), c.phrase) << c.name;
  // The fixture's length is asserted after the cases, so a wrong fixture shows up beside the
  // line-length results it would skew.
  ASSERT_EQ(line255.size(), 255u);
}

TEST(ManifestTest, KeysInOrder) {
  using O = std::map<std::string, std::optional<std::string>>;
  const std::string none;
  struct Case {
    std::string name;
    O overrides;
    std::string phrase;
  };
  // Each case breaks one key, and some break two to show the order. "auth before product" drops
  // vjk.auth and spoils vjk.product, yet gets the auth error. Likewise the OTA size is judged
  // before the OTA offset.
  const std::vector<Case> cases = {
      {"format 01", {{"vjk.format", "01"}}, "Unsupported vjk.format"},
      {"format missing", {{"vjk.format", std::nullopt}}, "Unsupported vjk.format"},
      {"auth", {{"vjk.auth", "2"}}, "Unsupported or missing vjk.auth"},
      {"auth before product", {{"vjk.auth", std::nullopt}, {"vjk.product", "x"}}, "Unsupported or missing vjk.auth"},
      {"product", {{"vjk.product", "vjk-kr4"}}, "Wrong product"},
      {"release empty", {{"vjk.release", ""}}, "Missing or invalid required manifest key"},
      {"release 32", {{"vjk.release", std::string(32, 'r')}}, "Missing or invalid required manifest key"},
      {"release 31", {{"vjk.release", std::string(31, 'r')}}, ""},
      {"bundle id short", {{"vjk.bundle_id", "0f8c6c1e"}}, "Missing or invalid required manifest key"},
      {"bundle id upper", {{"vjk.bundle_id", "0F8C6C1E-3D5A-4B7E-9A21-5C6D7E8F9A0B"}}, "Invalid bundle ID"},
      {"bundle id dash", {{"vjk.bundle_id", "0f8c6c1e03d5a-4b7e-9a21-5c6d7e8f9a0b"}}, "Invalid bundle ID"},
      {"hardware 0..5", {{"hardware.min", "0"}, {"hardware.max", "5"}}, ""},
      {"hardware min 2", {{"hardware.min", "2"}, {"hardware.max", "5"}}, "Incompatible hardware revision"},
      {"hardware max 0", {{"hardware.max", "0"}}, "Incompatible hardware revision"},
      {"hardware missing", {{"hardware.max", std::nullopt}}, "Incompatible hardware revision"},
      {"flash size leading zero", {{"flash.size", "04194304"}}, ""},
      {"flash chip", {{"flash.chip", "esp32"}}, "Unsupported USB flash layout"},
      {"flash count", {{"flash.count", "5"}}, "Unsupported USB flash layout"},
      {"usb format", {{"usb.format", std::nullopt}}, "Unsupported USB flash layout"},
      {"offset", {{"flash.0.offset", "x"}}, "Invalid flash offset"},
      {"size 0", {{"flash.0.size", "0"}}, "Invalid flash component metadata"},
      {"file name", {{"flash.0.file", "../boot.bin"}}, "Invalid flash component metadata"},
      {"digest upper", {{"flash.0.sha256", std::string(64, 'A')}}, "Invalid flash component metadata"},
      {"role", {{"flash.0.role", "nvs"}}, "Unsupported flash role"},
      {"ota 4096 and wrong offset", {{"flash.2.size", "4096"}, {"flash.2.offset", "0"}}, "Invalid OTA initialization size"},
      {"role twice", {{"flash.1.role", "bootloader"}}, "Unsafe flash layout or duplicate role/member"},
      {"file twice", {{"flash.1.file", "bootloader.bin"}}, "Unsafe flash layout or duplicate role/member"},
      {"wrong offset", {{"flash.1.offset", "36864"}}, "Unsafe flash layout or duplicate role/member"},
      {"bootloader too big", {{"flash.0.size", "32769"}}, "Unsafe flash layout or duplicate role/member"},
      {"file manifest.sig", {{"flash.0.file", "manifest.sig"}}, "Unsafe flash layout or duplicate role/member"},
      {"esp size", {{"esp.size", "1"}}, "Application metadata mismatch"},
      {"esp file", {{"esp.file", "other.bin"}}, "Application metadata mismatch"},
      {"esp digest", {{"esp.sha256", std::string(64, '0')}}, "Application metadata mismatch"},
      {"peer minimum", {{"compat.kr4.min", std::nullopt}}, "Invalid peer compatibility"},
      {"peer minimum 32", {{"compat.esp.min", std::string(32, '1')}}, "Invalid peer compatibility"},
      {"system format", {{"system.format", "2"}}, "Invalid combined package profile"},
      {"update order", {{"update.order", "esp,kr4"}}, "Invalid combined package profile"},
      {"panel hardware", {{"kr4.hardware", "x"}}, "Invalid combined package profile"},
      {"panel md5", {{"kr4.app.md5", std::string(32, 'G')}}, "Invalid combined package profile"},
      {"panel version", {{"kr4.version", std::nullopt}}, "Invalid combined package profile"},
      {"panel size 255", {{"kr4.app.size", "255"}}, "Invalid RP component metadata"},
      {"panel size too big", {{"kr4.uf2.size", "7340033"}}, "Invalid RP component metadata"},
      {"panel reuses a module file", {{"kr4.app.file", "app.bin"}}, "Invalid RP component metadata"},
      {"recovery reuses the panel file", {{"kr4.uf2.file", "firmware.bin"}}, "Invalid RP component metadata"},
      {"panel file manifest.txt", {{"kr4.uf2.file", "manifest.txt"}}, "Invalid RP component metadata"},
      {"panel digest", {{"kr4.uf2.sha256", "x"}}, "Invalid RP component metadata"},
      {"unknown keys ignored", {{"x.y", "z"}, {"zz", ""}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ManifestError(With(c.overrides)), c.phrase) << c.name;
}

// With the module-only product and no kr4.version, parsing stops after the four flash entries.
// RPVersion stays empty and the application is last, at 0x20000.
TEST(ManifestTest, TheModuleOnlyProductEndsAfterTheFlashEntries) {
  auto b = sysbundle::manifest(With({{"kr4.version", std::nullopt}}, "vjk-kr4-wifi"));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->Product, "vjk-kr4-wifi");
  EXPECT_EQ(b->RPVersion, "");
  ASSERT_EQ(b->Images.size(), 4u);
  EXPECT_EQ(b->Images[3].Role, "application");
  EXPECT_EQ(b->Images[3].Offset, 0x20000u);
}

}  // namespace
