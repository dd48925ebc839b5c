// The firmware version order.
#include <gtest/gtest.h>

#include "sysbundle/version.h"

namespace {

using sysbundle::Selection;

// Equal versions give skip unless reinstall is set. A dev suffix ranks below its plain release,
// and dev numbers compare numerically. Suffixes that cannot be ordered, such as beta1 against
// beta2, dev5 against dev05, or 1.2 against 1.2.0, give unknown, and reinstall turns them into
// install. Unreadable versions stay unknown even with reinstall: an empty string, more than four
// parts, a part above 4294967295, or a letter in the core.
TEST(SelectTest, Table) {
  struct Case {
    std::string installed, offered;
    bool reinstall;
    Selection want;
  };
  const Case cases[] = {
      {"2.1.0", "2.1.0", false, Selection::skip},
      {"2.1.0", "2.1.0", true, Selection::install},
      {"2.1.0", "2.2", false, Selection::install},
      {"2.10", "2.9", false, Selection::keep_newer},
      {"", "2.1", true, Selection::unknown},
      {"2.1", "", false, Selection::unknown},
      {"1.2.3.4.5", "1.2", false, Selection::unknown},
      {"1.x", "1.2", false, Selection::unknown},
      {"v1.2", "1.3", false, Selection::unknown},
      {"1..2", "1.3", false, Selection::unknown},
      {"4294967296", "1", false, Selection::unknown},
      {"4294967295", "1", false, Selection::keep_newer},
      {"1.2.3", "1.2.3-dev4", false, Selection::keep_newer},
      {"1.2.3-dev4", "1.2.3", false, Selection::install},
      {"1.2.3-dev4", "1.2.3-dev5", false, Selection::install},
      {"1.2.3-dev5", "1.2.3-dev4", false, Selection::keep_newer},
      {"1.2.3-dev5", "1.2.3-dev5x", false, Selection::unknown},
      {"1.2.3-dev5", "1.2.3-dev05", false, Selection::unknown},
      {"1.2.3-dev5", "1.2.3-dev05", true, Selection::install},
      {"1.2.3-beta1", "1.2.3-beta2", false, Selection::unknown},
      {"1.2.3-beta1", "1.2.3-beta2", true, Selection::install},
      {"1.2", "1.2.0", false, Selection::unknown},
      {"1.2", "1.2.0", true, Selection::install},
      {"1.2-rc1", "1.3", false, Selection::install},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sysbundle::Select(c.installed, c.offered, c.reinstall), c.want)
        << c.installed << " / " << c.offered << " / " << c.reinstall;
  }
  // Name returns the enum value's own spelling.
  EXPECT_EQ(sysbundle::Name(Selection::keep_newer), "keep_newer");
}

TEST(SelectTest, AtLeast) {
  EXPECT_TRUE(sysbundle::AtLeast("1.4.0", "1.3"));
  EXPECT_TRUE(sysbundle::AtLeast("1.3", "1.3"));
  EXPECT_FALSE(sysbundle::AtLeast("1.2", "1.3"));
  EXPECT_FALSE(sysbundle::AtLeast("abc", "1.3"));
  // Equal cores written differently cannot be judged, so not at least.
  EXPECT_FALSE(sysbundle::AtLeast("1.3.0", "1.3"));
}

TEST(SelectTest, InstallOneWayIsKeepNewerTheOtherWay) {
  const std::vector<std::string> versions = {"1",     "1.0",        "1.2",        "1.2.3",      "1.2.3.4",
                                             "2.0",   "1.2.3-dev1", "1.2.3-dev2", "1.2.3-rc1",  "1.2.3-dev10",
                                             "0.9.9", "10.0",       "1.2.3-beta", "4294967295", "1.x"};
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      // Pairs where either version has no numeric core, such as 1.x, are skipped. For the rest,
      // install one way must match keep_newer the other way.
      if (a == b || !sysbundle::numeric(a) || !sysbundle::numeric(b)) continue;
      bool forward = sysbundle::Select(a, b, false) == Selection::install;
      bool back = sysbundle::Select(b, a, false) == Selection::keep_newer;
      EXPECT_EQ(forward, back) << a << " / " << b;
    }
  }
}

TEST(SelectTest, Readers) {
  // numeric pads the core to four parts with zeros and ignores any suffix. suffix returns the text
  // after the first dash.
  EXPECT_EQ(sysbundle::numeric("1.2"), (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(sysbundle::numeric("1.2.3-dev4"), (std::array<std::uint32_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(sysbundle::numeric("1.2."), std::nullopt);
  EXPECT_EQ(sysbundle::suffix("1.2-a-b"), "a-b");
  EXPECT_EQ(sysbundle::suffix("1.2"), "");
}

}  // namespace
