/*
 * Tests the kr4 number readers. Num and Num64 trim whitespace, take one optional sign, and on
 * failure return error text that quotes the trimmed input; ParseInt and ParseUint32 read the text
 * as given and return an empty optional on failure. Num covers the signed 32-bit range, while
 * Num64 covers 0 through 4294967295 in a 64-bit result.
 */
#include "kr4/number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct NumCase {
  std::string in;
  // When want is empty, err holds the exact error text expected.
  std::optional<int> want;  // nullopt: error
  std::string err;
};

TEST(Num, Table) {
  // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit in int before it
  // is negated. "99999999999x" shows that syntax is checked before range, so it is invalid rather
  // than out of range, and whitespace-only input is quoted as empty after trimming.
  const NumCase cases[] = {
      {"42", 42, ""},
      {"  42 \r\n", 42, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"\t-0\v", 0, ""},
      {"007", 7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"", std::nullopt, "invalid number \"\""},
      {"   ", std::nullopt, "invalid number \"\""},
      {"+", std::nullopt, "invalid number \"+\""},
      {"-", std::nullopt, "invalid number \"-\""},
      {"+-1", std::nullopt, "invalid number \"+-1\""},
      {"--1", std::nullopt, "invalid number \"--1\""},
      {"1 2", std::nullopt, "invalid number \"1 2\""},
      {"x", std::nullopt, "invalid number \"x\""},
      {" 12a ", std::nullopt, "invalid number \"12a\""},
      {"1.5", std::nullopt, "invalid number \"1.5\""},
      {"0x10", std::nullopt, "invalid number \"0x10\""},
      {"2147483648", std::nullopt, "number out of range \"2147483648\""},
      {"99999999999x", std::nullopt, "invalid number \"99999999999x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = kr4::Num(c.in);
    if (c.want) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

// 5000 sevens and an x are quoted only by their first 200 bytes, with an ellipsis after the
// closing quote.
TEST(Num, LongValuesAreQuotedShort) {
  auto r = kr4::Num(std::string(5000, '7') + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid number \"" + std::string(200, '7') + "\"…");
}

// Num64 accepts a sign before it checks the range, so "-0" reads as 0 while "-1" is out of range
// rather than invalid.
TEST(Num64, ReadsTheWholeUnsigned32BitRange) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
    std::string err;
  } cases[] = {
      {"0", 0, ""},
      {" 1\r\n", 1, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"2147483647", 2147483647, ""},
      {"2147483648", 2147483648, ""},
      {"4294967295", 4294967295, ""},
      {"4294967296", std::nullopt, "number out of range \"4294967296\""},
      {"99999999999999999999", std::nullopt, "number out of range \"99999999999999999999\""},
      {"-1", std::nullopt, "number out of range \"-1\""},
      {"", std::nullopt, "invalid number \"\""},
      {"+-1", std::nullopt, "invalid number \"+-1\""},
      {"--1", std::nullopt, "invalid number \"--1\""},
      {"1.5", std::nullopt, "invalid number \"1.5\""},
      {"12a", std::nullopt, "invalid number \"12a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = kr4::Num64(c.in);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

// ParseInt accepts a sign but no surrounding whitespace; ParseUint32 rejects any sign, even "+",
// and both reject empty text.
TEST(Num, StrictReadersDoNotTrim) {
  EXPECT_EQ(kr4::ParseInt("+12"), 12);
  EXPECT_EQ(kr4::ParseInt("-12"), -12);
  EXPECT_EQ(kr4::ParseInt(" 12"), std::nullopt);
  EXPECT_EQ(kr4::ParseInt(""), std::nullopt);
  EXPECT_EQ(kr4::ParseUint32("4294967295"), 4294967295u);
  EXPECT_EQ(kr4::ParseUint32("4294967296"), std::nullopt);
  EXPECT_EQ(kr4::ParseUint32("+1"), std::nullopt);
  EXPECT_EQ(kr4::ParseUint32("-1"), std::nullopt);
  EXPECT_EQ(kr4::ParseUint32("0"), 0u);
  EXPECT_EQ(kr4::ParseUint32(""), std::nullopt);
}

}  // namespace
