#include "base/json.h"

#include <gtest/gtest.h>

TEST(Json, DumpEscapesAndNeverThrows) {
  base::Json j;
  j["b"] = "<a&b>";
  j["a"] = std::string("bad \xff byte");
  j["c"] = "\xe2\x80\xa8";
  // members stay in insertion order
  EXPECT_EQ(base::Dump(j), R"({"b":"\u003ca\u0026b\u003e","a":"bad � byte","c":"\u2028"})")
      << base::Dump(j);
  base::Json list = base::Json::array();
  EXPECT_EQ(base::Dump(list), "[]");
  base::Json nested = {{"version", 2}, {"devices", base::Json::array()}};
  EXPECT_EQ(base::Dump(nested, 2), "{\n  \"version\": 2,\n  \"devices\": []\n}");
}

TEST(Json, FindCaseInsensitive) {
  base::Json j = base::Json::parse(R"({"Version": 1, "version": 2, "PanelSerial": "X"})");
  ASSERT_NE(base::FindCI(j, "version"), nullptr);
  // Both "Version" and "version" match "version" when case is ignored, and the exact one is
  // chosen.
  EXPECT_EQ(*base::FindCI(j, "version"), 2);  // exact match wins
  EXPECT_EQ(*base::FindCI(j, "panelserial"), "X");
  EXPECT_EQ(base::FindCI(j, "missing"), nullptr);
  EXPECT_EQ(base::FindCI(base::Json::array(), "x"), nullptr);
  EXPECT_TRUE(base::ParseOrDiscarded("{bad").is_discarded());
}
