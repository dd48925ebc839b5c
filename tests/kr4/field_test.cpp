#include "kr4/field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Field, Table) {
  struct Case {
    std::string text, key, want;
  } const cases[] = {
      {"mode=WIFI,x=1", "mode", "WIFI"},
      {"Mode=WIFI", "mode", ""},  // keys compared exactly
      {"mode=WIFI,x=1", "x", "1"},
      {" mode = WIFI , x=1", "mode", "WIFI"},
      {"mode=a,mode=b", "mode", "a"},  // the first entry wins
      {"mode,mode=b", "mode", "b"},    // an entry without "=" is skipped
      {"url=http://a/?q=1", "url", "http://a/?q=1"},  // split at the first "="
      {"", "mode", ""},
      {"x=1", "", ""},
      {"=v", "", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.key);
    EXPECT_EQ(kr4::Field(c.text, c.key), c.want);
  }
}

}  // namespace
