/*
 * Tests kr4::ParseTemp, which reads a Celsius reading as a trimmed decimal and returns the value
 * with an ok flag. It accepts only finite values from -40 to 125 inclusive and returns 0 whenever
 * ok is false. The second test switches LC_NUMERIC to a decimal-comma locale to show that the dot
 * stays the only decimal mark.
 */
#include "kr4/temperature.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(ParseTemp, Table) {
  struct Case {
    std::string in;
    bool ok;
    double want;
  } const cases[] = {
      {"-40", true, -40},
      {"125", true, 125},
      {" 21.5 ", true, 21.5},
      {"\t21.5\r\n", true, 21.5},
      {"+3", true, 3},
      {"0", true, 0},
      {"-0.5", true, -0.5},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"1.25e1", true, 12.5},
      {"-40.1", false, 0},
      {"125.01", false, 0},
      {"warm", false, 0},
      {"NaN", false, 0},
      {"nan", false, 0},
      {"Inf", false, 0},
      {"+Inf", false, 0},
      {"-inf", false, 0},
      {"infinity", false, 0},
      {"1e400", false, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"+", false, 0},
      {"+-3", false, 0},
      {"21,5", false, 0},
      {"21.5C", false, 0},
      {"2 1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [celsius, ok] = kr4::ParseTemp(c.in);
    EXPECT_EQ(ok, c.ok);
    EXPECT_DOUBLE_EQ(celsius, c.want);
  }
}

TEST(ParseTemp, IndependentOfTheLocale) {
  // A locale with a decimal comma, when the machine has one.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
  // before the switch.
  std::string saved = old != nullptr ? old : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  auto [celsius, ok] = kr4::ParseTemp("21.5");
  auto [c2, ok2] = kr4::ParseTemp("21,5");
  // The old locale is restored before any expectation is checked, so later tests run in the locale
  // they started with.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(celsius, 21.5);
  EXPECT_FALSE(ok2);
  EXPECT_DOUBLE_EQ(c2, 0);
  // If the locale is not installed the test still passes, having checked the C locale only.
  if (!switched) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed; checked in the C locale only";
}

}  // namespace
