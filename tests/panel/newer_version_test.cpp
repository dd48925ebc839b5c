// The program order of versions.
#include <gtest/gtest.h>

#include "panel/newer_version.h"

namespace {

// Each row asks whether candidate is newer than current.
TEST(NewerVersionTest, Table) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Reading the rows: numbers compare by value, even past 64 bits (2.10 beats 2.9); a release
  // beats its own pre-release; beta10 beats beta9; rc1 beats beta3; and 2.1 against 2.1.0 is newer
  // in neither direction.
  const Case cases[] = {
      {"2.0.1", "2.0.0", true},
      {"2.0.0", "2.0.1", false},
      {"2.0.0", "2.0.0-rc2", true},
      {"2.0.0-rc2", "2.0.0", false},
      {"2.0.0-beta10", "2.0.0-beta9", true},
      {"2.0.0-beta9", "2.0.0-beta10", false},
      {"2.0.0-rc1", "2.0.0-beta3", true},
      {"2.0.0-rc10", "2.0.0-rc2", true},
      {"2.0.0-rcx", "2.0.0-rc2", true},
      {"2.1", "2.1.0", false},
      {"2.1.0", "2.1", false},
      {"2.10", "2.9", true},
      {"v3", "2", false},
      {"3abc", "2.9", true},
      {"", "", false},
      {"1.0.0", "", true},
      {"99999999999999999999999", "99999999999999999999998", true},
      {"1.00000000000000000000002", "1.2", false},
      {"2.0.0-beta", "2.0.0-beta", false},
      // A "-" with nothing after it is an empty pre-release, the same as none.
      {"2.0.0", "2.0.0-", false},
      {"2.0.0-", "2.0.0", false},
      {"2.0.0-", "2.0.0-rc1", true},
      {"2.0.0-rc1", "2.0.0-", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panel::NewerVersion(c.candidate, c.current), c.newer) << c.candidate << " / " << c.current;
  }
}

// For every pair, including a version with itself, at most one direction may say newer.
TEST(NewerVersionTest, NeverNewerBothWays) {
  const char* versions[] = {"1",        "1.0",       "1.2",   "2.0.0-rc1", "2.0.0-beta3", "2.0.0",
                            "2.0.0-b",  "x",         "1.2.3", "2.0.0-rc",  "1.2-",        "10.0.0-beta10"};
  for (const char* a : versions) {
    for (const char* b : versions) {
      EXPECT_FALSE(panel::NewerVersion(a, b) && panel::NewerVersion(b, a)) << a << " / " << b;
    }
  }
}

}  // namespace
