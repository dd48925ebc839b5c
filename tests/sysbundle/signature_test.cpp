// The signature envelope against the test key set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/package/package_gen.h"
#include "sysbundle/signature.h"

namespace {

using sysbundle::verifySignature;

// kData is the manifest-like text the tests sign and verify.
const std::string kData = "vjk.format=1\nvjk.product=vjk-kr4-system\n";

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Flip toggles the lowest bit of one byte. at must be below s.size().
std::string Flip(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

TEST(SignatureTest, AGoodEnvelopeVerifies) {
  std::string env = pkggen::Sign(kData);
  // The fixed envelope text {"alg":"ES256","kid":"","sig":""} plus a line feed adds up to 34
  // bytes. With the 88 base64 characters of a 64-byte signature that makes 122, plus the kid's
  // length.
  EXPECT_EQ(env.size(), 122 + testkeys::kSigner.size());
  EXPECT_TRUE(verifySignature(kData, env));
  EXPECT_TRUE(sysbundle::VerifySignature(kData, env));
  // A key whose PEM type line says something else still loads.
  EXPECT_TRUE(verifySignature(kData, pkggen::Sign(kData, "type-foo")));
}

TEST(SignatureTest, EveryBrokenEnvelopeIsRefusedWithTheOneText) {
  // good is built from the same raw signature as most cases. Each case then changes one thing
  // about it.
  const std::string kid(testkeys::kSigner);
  const std::string raw = pkggen::RawSignature(kData);
  const std::string b64 = sysbundle::encodeBase64(raw);
  const std::string good = pkggen::Envelope(kid, b64);
  // The key of a kid at the pattern's edges is absent, so such envelopes
  // pass the form and fail only at the key lookup.
  struct Case {
    std::string name;
    std::string envelope;
    // data defaults to kData. Only "changed data" signs one text and checks another.
    std::string data = kData;
  };
  const std::vector<Case> cases = {
      {"no final line feed", good.substr(0, good.size() - 1)},
      {"carriage return", good.substr(0, good.size() - 1) + "\r\n"},
      {"two line feeds", good + "\n"},
      {"blank after colon", Replace(good, "\"alg\":", "\"alg\": ")},
      {"member order", "{\"kid\":\"" + kid + "\",\"alg\":\"ES256\",\"sig\":\"" + b64 + "\"}\n"},
      {"added member", Replace(good, "}\n", ",\"x\":\"y\"}\n")},
      {"member name case", Replace(good, "\"alg\"", "\"ALG\"")},
      {"escaped character", Replace(good, "\"ES256\"", "\"E\\u0053256\"")},
      {"257 bytes", good + std::string(257 - good.size(), ' ')},
      {"empty", ""},
      {"not JSON", "{\"alg\":\"ES256\"\n"},
      {"alg lower case", Replace(good, "ES256", "es256")},
      {"alg a number", Replace(good, "\"ES256\"", "256")},
      {"kid of 2", pkggen::Envelope("ab", b64)},
      {"kid of 42", pkggen::Envelope(std::string(42, 'a'), b64)},
      {"kid of 3 without a key", pkggen::Envelope("abc", b64)},
      {"kid of 41 without a key", pkggen::Envelope(std::string(41, 'a'), b64)},
      {"kid upper case", pkggen::Sign(kData, "Upper-Case")},
      {"kid leading dash", pkggen::Envelope("-vjk-kr4", b64)},
      {"unknown kid", pkggen::Envelope("vjk-kr4-nobody", b64)},
      {"no padding", pkggen::Envelope(kid, b64.substr(0, 86))},
      {"line break", pkggen::Envelope(kid, b64.substr(0, 44) + "\\n" + b64.substr(44))},
      {"63 bytes", pkggen::Envelope(kid, sysbundle::encodeBase64(raw.substr(0, 63)))},
      {"65 bytes", pkggen::Envelope(kid, sysbundle::encodeBase64(raw + "x"))},
      {"non-canonical tail", pkggen::Envelope(kid, b64.substr(0, 85) + static_cast<char>(b64[85] + 1) + "==")},
      {"changed data", good, Flip(kData, 3)},
      {"changed r", pkggen::Envelope(kid, sysbundle::encodeBase64(Flip(raw, 5)))},
      {"changed s", pkggen::Envelope(kid, sysbundle::encodeBase64(Flip(raw, 40)))},
      {"other key", pkggen::Envelope("vjk-kr4-test-2", b64)},
      {"two PEM blocks", pkggen::Sign(kData, "two-blocks")},
      {"text after the block", pkggen::Sign(kData, "trailing-text")},
      {"P-384 key", pkggen::Envelope("p384-key", b64)},
      {"RSA key", pkggen::Envelope("rsa-key", b64)},
      {"not a public key", pkggen::Envelope("not-spki", b64)},
      {"README", pkggen::Envelope("readme", b64)},
  };
  // Every refusal, whatever check fails, must produce the same single text.
  for (const Case& c : cases) {
    auto st = verifySignature(c.data, c.envelope);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), "Manifest signature is invalid or its key is not trusted") << c.name;
  }
  // This confirms the padded case really is 257 bytes, since it is built by adding spaces to good
  // up to that length.
  ASSERT_EQ(cases[8].envelope.size(), 257u);
}

TEST(SignatureTest, Base64IsStrictAndCanonical) {
  // "AAE=" decodes to bytes 00 01. In "AAF=" the last character F (000101) leaves nonzero bits
  // beyond the 16 data bits, so it is refused as non-canonical. The other bad inputs lack padding,
  // misplace it, contain line feeds, use '-', or have the wrong length.
  EXPECT_EQ(sysbundle::decodeBase64("AAE="), std::string("\0\1", 2));
  EXPECT_EQ(sysbundle::decodeBase64(""), "");
  for (std::string_view bad : {"AAF=", "AAE", "AA=E", "A===", "AAE=\n", "AA\nE=", "AAE-", "====", "AAE/="}) {
    EXPECT_EQ(sysbundle::decodeBase64(bad), std::nullopt) << bad;
  }
}

TEST(SignatureTest, KeyIDPattern) {
  // A valid kid is 3 to 41 characters of lower-case letters, digits and dashes, and does not start
  // with a dash. A digit may come first.
  for (std::string_view ok : {"abc", "0ab", "vjk-kr4-prod-1", "a--"}) EXPECT_TRUE(sysbundle::validKeyID(ok)) << ok;
  EXPECT_TRUE(sysbundle::validKeyID(std::string(41, 'a')));
  EXPECT_FALSE(sysbundle::validKeyID(std::string(42, 'a')));
  for (std::string_view bad : {"ab", "-ab", "aBc", "ab_c", "ab.c", ""}) EXPECT_FALSE(sysbundle::validKeyID(bad)) << bad;
}

// The key ids are listed in sorted order, and type-foo is included because its PEM type line is
// ignored. Key files that fail to load as the expected key kind are absent from the ring and from
// trustedKey.
TEST(TrustRingTest, ListsOnlyTheUsableKeysSorted) {
  EXPECT_EQ(base::Json(sysbundle::TrustRing()),
            base::Json::parse(R"({"production":["type-foo","vjk-kr4-test-1","vjk-kr4-test-2"],)"
                              R"("development":false,"local":[]})"));
  EXPECT_TRUE(sysbundle::trustedKey("vjk-kr4-test-1"));
  for (std::string_view broken : {"two-blocks", "trailing-text", "p384-key", "rsa-key", "not-spki", "nobody"}) {
    EXPECT_FALSE(sysbundle::trustedKey(broken)) << broken;
  }
}

}  // namespace
