/*
 * Pins text-formatting helpers. FormatDuration picks units and trims trailing zeros. Quote escapes
 * quotes, backslashes, control and invalid bytes, and two separator characters, but keeps other
 * non-ASCII text as it is. QuoteExcerpt cuts long text on a character boundary and marks the cut.
 * Sprintf supports printf-style verbs plus %v and %q, and reports missing arguments.
 */
#include "base/format.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Format, Durations) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},           {1500ms, "1.5s"},       {250ms, "250ms"},     {60s, "1m0s"},
      {90s, "1m30s"},        {120s, "2m0s"},         {3600s, "1h0m0s"},    {20s, "20s"},
      {1ns, "1ns"},          {1500ns, "1.5µs"},      {100us, "100µs"},     {-1500ms, "-1.5s"},
      {3723500ms, "1h2m3.5s"}, {5ms, "5ms"},         {1001ms, "1.001s"},
  };
  // Below a second the largest fitting unit is used (250ms, 1.5µs). From a minute up the lower
  // units are always written, so 60s is "1m0s" and 3723500ms is "1h2m3.5s".
  for (const auto& c : cases) EXPECT_EQ(base::FormatDuration(c.d), c.want) << c.want;
}

TEST(Format, QuoteEscapesControlsAndInvalidBytes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"42", "\"42\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\r\n\t", "\"line\\r\\n\\t\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\xff" "a", "\"\\xffa\""},
      {"Grüße — ok", "\"Grüße — ok\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::Quote(c.in), c.want) << c.want;
}

TEST(Format, QuoteExcerptCutsLongTextOnACharacterBoundary) {
  EXPECT_EQ(base::QuoteExcerpt("(4"), "\"(4\"");
  EXPECT_EQ(base::QuoteExcerpt(std::string(200, 'a')), "\"" + std::string(200, 'a') + "\"");
  // Input beyond the default limit is cut to 200 bytes, with "…" placed after the closing quote.
  EXPECT_EQ(base::QuoteExcerpt(std::string(200000, 'a')), "\"" + std::string(200, 'a') + "\"…");
  // "ü" across the limit is left out whole.
  EXPECT_EQ(base::QuoteExcerpt("abc\xc3\xbc", 4), "\"abc\"…");
  // The limit counts source bytes, not escaped output: 2 bytes keep "a" and the newline, which
  // then prints as \n.
  EXPECT_EQ(base::QuoteExcerpt("a\nbcd", 2), "\"a\\n\"…");
}

TEST(Format, Verbs) {
  EXPECT_EQ(base::Sprintf("no reply to [%s] within %v", "GPOS", 1500ms), "no reply to [GPOS] within 1.5s");
  EXPECT_EQ(base::Sprintf("incomplete reply to [%s]: %q", "GPOS", "(4"), "incomplete reply to [GPOS]: \"(4\"");
  EXPECT_EQ(base::Sprintf("write failed at byte %d: %v", 512, base::Error("EIO")), "write failed at byte 512: EIO");
  EXPECT_EQ(base::Sprintf("%d%% %02d %-3s|", 5, 7, "a"), "5% 07 a  |");
  EXPECT_EQ(base::Sprintf("%v %v %v", true, -3, 2.5), "true -3 2.5");
  EXPECT_EQ(base::Sprintf("%X %x", 0x2e8aU, 255), "2E8A ff");
  // A missing argument is written as %!s(MISSING) in the output, not raised as an error.
  EXPECT_EQ(base::Sprintf("%s %s", "only"), "only %!s(MISSING)");
}
