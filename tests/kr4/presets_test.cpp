/*
 * Tests the preset-name validator and the parser for pipe-separated preset records.
 * ValidPresetName returns a base::Status whose error text names the first rule broken, and the
 * table fixes the order of checks: valid UTF-8 first, then length in characters, then the
 * forbidden punctuation, with leading or trailing spaces and control characters checked after
 * that. ParseNamedPreset splits a record into revision, flag, value and name, and every failure,
 * including a name the validator rejects, produces one "malformed preset" error that quotes the
 * whole record.
 */
#include "kr4/presets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ValidPresetName, Table) {
  // Ten of these make 40 bytes, so the limit of 10 has to count characters rather than bytes for
  // fourTimesTen to pass.
  const std::string four = "\xF0\x9F\x8C\x99";  // U+1F319, four bytes
  std::string fourTimesTen;
  for (int i = 0; i < 10; ++i) fourTimesTen += four;
  struct Case {
    std::string name;
    std::string err;  // "" when valid
  } const cases[] = {
      {"Lum", ""},
      {"abcdefghij", ""},  // exactly 10 characters
      {"abcdefghijk", "at most 10 characters"},
      {fourTimesTen, ""},  // 10 characters, 40 bytes
      {fourTimesTen + "a", "at most 10 characters"},
      {"\xC3\xA9t\xC3\xA9 2", ""},  // "été 2"
      {"a b", ""},
      {"", "enter a name"},
      {"\xFF", "the name is not valid text"},
      {"ab\xC3", "the name is not valid text"},
      {"\xC0\xAF", "the name is not valid text"},  // overlong "/"
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "the name is not valid text"},  // before the length
      {"[x", "[ ] | ( ) and ! are not allowed"},
      {"x]", "[ ] | ( ) and ! are not allowed"},
      {"a|b", "[ ] | ( ) and ! are not allowed"},
      {"a|\tb", "[ ] | ( ) and ! are not allowed"},  // "|" is checked before controls
      {" lead", "no leading or trailing spaces"},
      {"trail ", "no leading or trailing spaces"},
      {" ", "no leading or trailing spaces"},
      {"\tx", "control characters are not allowed"},  // only the plain space counts as a space
      {"a\tb", "control characters are not allowed"},
      {std::string("a\0b", 3), "control characters are not allowed"},
      {"a\x7F", "control characters are not allowed"},
      {"a\xC2\x80", "control characters are not allowed"},  // U+0080
      {"a\xC2\x9F", "control characters are not allowed"},  // U+009F
      {"a\xC2\xA0", ""},                                    // U+00A0 is not a control
      {"12345678901 |", "at most 10 characters"},           // length before "|"
      {" [", "[ ] | ( ) and ! are not allowed"},                   // "[" before spaces
      {"Lum(1)", "[ ] | ( ) and ! are not allowed"},
      {"Hi!", "[ ] | ( ) and ! are not allowed"},
      {"a)b", "[ ] | ( ) and ! are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid name gives a Status that tests true; error() is read only when it tests false.
    base::Status st = kr4::ValidPresetName(c.name);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
}

// The table fixes the field rules. The revision is a nonzero unsigned 32-bit number with no sign
// or spaces, the flag is 0 or 1, and the value is 0 to 4096, where leading zeros and "+" are
// allowed. There must be exactly four fields, and the name must pass ValidPresetName as it stands,
// untrimmed.
TEST(ParseNamedPreset, Table) {
  struct Case {
    std::string record;
    std::optional<kr4::NamedPreset> want;  // nullopt: malformed
  } const cases[] = {
      {"7|1|2048|Lum", kr4::NamedPreset{7, true, 2048, "Lum"}},
      {"1|0|0|a", kr4::NamedPreset{1, false, 0, "a"}},
      {"4294967295|0|4096|Flat 1", kr4::NamedPreset{4294967295u, false, 4096, "Flat 1"}},
      {"007|1|+100|x", kr4::NamedPreset{7, true, 100, "x"}},
      {"7|1|2048|\xC3\xA9t\xC3\xA9", kr4::NamedPreset{7, true, 2048, "\xC3\xA9t\xC3\xA9"}},
      {"0|1|2048|Lum", std::nullopt},           // revision 0
      {"4294967296|1|1|Lum", std::nullopt},     // revision beyond 32 bits
      {"-1|1|1|Lum", std::nullopt},
      {"+7|1|1|Lum", std::nullopt},             // unsigned: no sign
      {"x|1|100|Lum", std::nullopt},            // revision not a number
      {" 7|1|100|Lum", std::nullopt},           // no trimming
      {"7|2|100|Lum", std::nullopt},            // flag 2
      {"7|-1|100|Lum", std::nullopt},
      {"7||100|Lum", std::nullopt},
      {"7|1|4097|Lum", std::nullopt},           // value too high
      {"7|1|-1|Lum", std::nullopt},
      {"7|1|1.5|Lum", std::nullopt},
      {"7|1|100", std::nullopt},                // three fields
      {"7|1|100|", std::nullopt},               // empty name
      {"7|1|100|Lum|x", std::nullopt},          // "|" in the name
      {"7|1|100| Lum", std::nullopt},           // name not trimmed, so invalid
      {"7|1|100|abcdefghijk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    auto r = kr4::ParseNamedPreset(c.record);
    if (c.want) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      // Every malformed case expects the same text, whatever rule failed.
      EXPECT_EQ(r.error().text(), "malformed preset \"" + c.record + "\"");
    }
  }
}

// The whole record is quoted, not just the bad name, and the tab inside it is written as a
// backslash and t.
TEST(ParseNamedPreset, QuotesTheWholeRecord) {
  auto r = kr4::ParseNamedPreset("7|1|100|a\tb");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "malformed preset \"7|1|100|a\\tb\"");
}

}  // namespace
