// The component envelopes built from a parsed package.
#include <cstring>

#include <gtest/gtest.h>

#include "support/package/package_gen.h"
#include "sysbundle/bundle.h"
#include "support/result_text.h"

namespace {

// Throws the parser's error text, so that a broken generated package stops the test instead of
// leaving an empty bundle to be checked.
sysbundle::Bundle Parsed(const pkggen::Package& p) {
  auto b = sysbundle::Parse(std::make_shared<const std::string>(p.bytes()));
  if (!b) throw std::runtime_error(b.error().text());
  return *b;
}

TEST(EnvelopeTest, BothFormsByteForByte) {
  pkggen::Package p;
  sysbundle::Bundle b = Parsed(p);
  const std::string m = p.manifest(), s(b.Signature);
  // Builds the 16-byte head: magic in bytes 0-3, little-endian manifest length at 4, selector byte
  // at 8, little-endian signature length at 12, and zeros elsewhere.
  auto header = [&](const char* magic, std::uint8_t sel, std::uint32_t sigLen) {
    std::string h(16, '\0');
    std::memcpy(h.data(), magic, 4);
    pkggen::PutLe32(h, 4, static_cast<std::uint32_t>(m.size()));
    h[8] = static_cast<char>(sel);
    pkggen::PutLe32(h, 12, sigLen);
    return h;
  };
  // Indexed by selector: 1 is the panel application, 2 the module application, 3 both with the
  // panel first. Slot 0 is never used.
  const std::string images[] = {"", p.img.rpApp, p.img.espApp, p.img.rpApp + p.img.espApp};
  for (std::uint8_t sel = 1; sel <= 3; ++sel) {
    EXPECT_TRUE(*b.Envelope(sel) == header("K4C1", sel, 0) + m + images[sel]) << int(sel);
    auto v2 = b.EnvelopeV2(sel);
    ASSERT_TRUE(v2);
    // The signed form K4C2 puts the signature between the manifest and the images, and records its
    // length in the head.
    EXPECT_TRUE(*v2 == header("K4C2", sel, static_cast<std::uint32_t>(s.size())) + m + s + images[sel]) << int(sel);
    // Bytes 4 to 11 hold the manifest length, the selector and the zero bytes after it, which are
    // the same in both forms.
    EXPECT_EQ(v2->substr(4, 8), b.Envelope(sel)->substr(4, 8));
  }
  for (std::uint8_t sel : {0, 4, 255}) {
    EXPECT_EQ(testing_support::ErrorText(b.Envelope(sel)), "nothing selected");
    EXPECT_EQ(testing_support::ErrorText(b.EnvelopeV2(sel)), "nothing selected");
  }
}

TEST(EnvelopeTest, RefusalsOfABundle) {
  sysbundle::Bundle b = Parsed(pkggen::Package());
  sysbundle::Bundle unsigned_ = b;
  unsigned_.Signature = {};
  EXPECT_EQ(testing_support::ErrorText(unsigned_.EnvelopeV2(3)), "the package is not signed");
  EXPECT_TRUE(unsigned_.Envelope(3));

  // The module-only product carries no panel firmware, so selector 1 is refused while selector 2
  // still builds.
  sysbundle::Bundle module = Parsed(pkggen::Package("vjk-kr4-wifi"));
  EXPECT_EQ(testing_support::ErrorText(module.Envelope(1)), "the package has no panel firmware");
  EXPECT_TRUE(module.Envelope(2));

  sysbundle::Bundle noManifest = b;
  noManifest.Manifest = {};
  EXPECT_EQ(testing_support::ErrorText(noManifest.Envelope(1)), "invalid manifest");

  // An application that fills the envelope to exactly 8 MiB unsigned: the
  // signed form no longer fits.
  std::string big(sysbundle::kMaxPackage - 16 - b.Manifest.size(), 'a');
  sysbundle::Bundle large = b;
  for (auto& im : large.Images) {
    if (im.Role == "rp-application") im.Data = big;
  }
  EXPECT_TRUE(large.Envelope(1));
  EXPECT_EQ(testing_support::ErrorText(large.EnvelopeV2(1)), "envelope too large");
  // One more byte puts the unsigned form over the limit too.
  big += "a";
  for (auto& im : large.Images) {
    if (im.Role == "rp-application") im.Data = big;
  }
  EXPECT_EQ(testing_support::ErrorText(large.Envelope(1)), "envelope too large");
}

}  // namespace
