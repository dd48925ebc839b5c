// A build without any trusted key tells the user so when a package's
// signature fails.
#include <gtest/gtest.h>

#include "base/json.h"
#include "fwpkg/package.h"
#include "support/package/package_gen.h"
#include "sysbundle/signature.h"

namespace {

TEST(NoKeysTest, TheTrustRingIsEmpty) {
  EXPECT_EQ(base::Dump(base::Json(sysbundle::TrustRing())), R"({"production":[],"development":false,"local":[]})");
}

TEST(NoKeysTest, ASignatureFailureSaysTheBuildHasNoKey) {
  auto p = fwpkg::Open("fw.vjk", std::make_shared<const std::string>(pkggen::Package().bytes()));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(),
            "this Control Panel build has no release signing key yet, so it cannot verify firmware packages; nothing "
            "was written");
  // Other refusals keep their own text.
  pkggen::Package wrong;
  wrong.overrides["vjk.format"] = "2";
  p = fwpkg::Open("fw.vjk", std::make_shared<const std::string>(wrong.bytes()));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "Unsupported vjk.format");
}

}  // namespace
