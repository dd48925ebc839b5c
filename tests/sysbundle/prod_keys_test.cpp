// The program's own key set holds exactly the production key.
#include <gtest/gtest.h>

#include "base/json.h"
#include "sysbundle/signature.h"

namespace {

TEST(ProductionKeysTest, TheTrustRingIsExactlyTheProductionKey) {
  EXPECT_EQ(base::Dump(base::Json(sysbundle::TrustRing())),
            R"({"production":["vjk-kr4-prod-1"],"development":false,"local":[]})");
  // Exactly one embedded file ends in .pub, and every such file is 178 bytes.
  std::size_t pubs = 0;
  for (const auto& f : sysbundle::embeddedKeyFiles()) {
    if (f.name.ends_with(".pub")) {
      ++pubs;
      EXPECT_EQ(f.data.size(), 178u) << f.name;
    }
  }
  EXPECT_EQ(pubs, 1u);
}

TEST(ProductionKeysTest, ATestSignatureIsNotTrusted) {
  // 86 'A' characters plus "==" decode to 64 zero bytes. That signature has a length the envelope
  // accepts, so it is refused despite naming the production kid.
  std::string env = R"({"alg":"ES256","kid":"vjk-kr4-prod-1","sig":")" + std::string(86, 'A') + "==\"}\n";
  EXPECT_FALSE(sysbundle::verifySignature("data", env));
}

}  // namespace
