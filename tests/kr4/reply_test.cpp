/*
 * Tests kr4::ParseReply, which turns one raw device reply into either its value text or one of
 * three errors: a Refused with a reason, a DeviceError with a code, or a plain malformed-reply
 * error that quotes the input. A shared Check helper runs each table, checking the error's dynamic
 * type through base::As and its text. The tables fix how the forms are told apart: a reply
 * starting with "(" is one parenthesised value, a final "(OK)" ends a long reply, "!(" opens a
 * refusal, and "!" followed by a code and ")" is a device error.
 */
#include "kr4/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr4/errors.h"

namespace {

// Kind says which outcome a case expects, and it decides whether want is read as a value, a
// reason, a code or an error text.
enum class Kind { Value, Refused, Device, Malformed };

struct ReplyCase {
  std::string in;
  Kind kind;
  std::string want;  // the value, the reason, the code or the error text
};

// For each kind Check also rules out the other error types. A refusal must not also be a
// DeviceError, and a malformed reply must be neither type.
void Check(const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = kr4::ParseReply(c.in);
    switch (c.kind) {
      case Kind::Value:
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.want);
        break;
      case Kind::Refused: {
        ASSERT_FALSE(r);
        const auto* ref = base::As<kr4::Refused>(r.error());
        ASSERT_NE(ref, nullptr) << r.error().text();
        EXPECT_EQ(ref->Reason, c.want);
        EXPECT_EQ(r.error().text(), "device refused: " + c.want);
        EXPECT_EQ(base::As<kr4::DeviceError>(r.error()), nullptr);
        break;
      }
      case Kind::Device: {
        ASSERT_FALSE(r);
        const auto* d = base::As<kr4::DeviceError>(r.error());
        ASSERT_NE(d, nullptr) << r.error().text();
        EXPECT_EQ(d->Code, c.want);
        EXPECT_TRUE(kr4::IsCode(r.error(), c.want));
        break;
      }
      case Kind::Malformed:
        ASSERT_FALSE(r);
        EXPECT_EQ(base::As<kr4::DeviceError>(r.error()), nullptr);
        EXPECT_EQ(base::As<kr4::Refused>(r.error()), nullptr);
        EXPECT_EQ(r.error().text(), c.want);
        break;
    }
  }
}

// The value runs from the first "(" to the last ")", so "(OK)(OK)" keeps its inner ")(". Only
// trailing line breaks are dropped, which is why "(42) " with a trailing space is malformed.
TEST(ParseReply, ParenthesisedValueIsTheTextBetween) {
  Check({
      {"(OK)", Kind::Value, "OK"},
      {"(42)", Kind::Value, "42"},
      {"()", Kind::Value, ""},
      {"( a b )", Kind::Value, " a b "},
      {"(42)\r\n", Kind::Value, "42"},
      {"(x)\n\r\n", Kind::Value, "x"},
      {"(board=Orvenic.KR4,version=2.0.1)", Kind::Value, "board=Orvenic.KR4,version=2.0.1"},
      {"(OK)(OK)", Kind::Value, "OK)(OK"},  // begins with "(": one value as a whole
      {"(!100)", Kind::Value, "!100"},      // the uncut wire form is a value, not a device error
  });
}

// The text before a final "(OK)" is trimmed at both ends but keeps its inner line breaks.
// "(first\nsecond\n(OK)" starts with "(", so the parenthesised-value rule applies instead.
TEST(ParseReply, LongReplyEndsWithOkAndKeepsInnerLineBreaks) {
  Check({
      {"line one\r\nline two\r\n(OK)\r\n", Kind::Value, "line one\r\nline two"},
      {"\n  a\nb  \n(OK)", Kind::Value, "a\nb"},
      {"done(OK)", Kind::Value, "done"},
      {"(first\nsecond\n(OK)", Kind::Value, "first\nsecond\n(OK"},
      {"x (OK)", Kind::Value, "x"},
      {"!(OK)", Kind::Value, "!"},  // a final "(OK)" wins over the refusal form
  });
}

TEST(ParseReply, RefusalCarriesItsReason) {
  Check({
      {"!(busy)", Kind::Refused, "busy"},
      {"!(100)", Kind::Refused, "100"},
      {"!()", Kind::Refused, ""},
      {"!(preset conflict)\r\n", Kind::Refused, "preset conflict"},
  });
}

// At the start of the reply any text up to ")" is the code, even an empty one; with noise before
// it, the code must be exactly three digits.
TEST(ParseReply, DeviceErrorCarriesItsCode) {
  Check({
      // As the transport cuts "(!100)": from the "!" on.
      {"!100)", Kind::Device, "100"},
      {"!201)\n", Kind::Device, "201"},
      {"!)", Kind::Device, ""},
      {"!abc)", Kind::Device, "abc"},
      // Noise before a final three-digit code.
      {"garbage!100)", Kind::Device, "100"},
      {"noise (!555)", Kind::Device, "555"},
      {"a!b!100)", Kind::Device, "100"},
  });
}

// Line breaks are removed before quoting, so "\r\n" quotes as empty, and quotes and tabs inside
// the reply are written escaped.
TEST(ParseReply, AnythingElseIsMalformedAndQuoted) {
  Check({
      {"x!1000)", Kind::Malformed, "malformed reply \"x!1000)\""},
      {"42", Kind::Malformed, "malformed reply \"42\""},
      {"", Kind::Malformed, "malformed reply \"\""},
      {"\r\n", Kind::Malformed, "malformed reply \"\""},
      {"(", Kind::Malformed, "malformed reply \"(\""},
      {")", Kind::Malformed, "malformed reply \")\""},
      {"!", Kind::Malformed, "malformed reply \"!\""},
      {"x!10)", Kind::Malformed, "malformed reply \"x!10)\""},
      {"x!1a0)", Kind::Malformed, "malformed reply \"x!1a0)\""},
      {"(42) ", Kind::Malformed, "malformed reply \"(42) \""},
      {"\"q\"\t", Kind::Malformed, "malformed reply \"\\\"q\\\"\\t\""},
      // A long one is quoted up to 200 bytes.
      {std::string(300, 'z'), Kind::Malformed, "malformed reply \"" + std::string(200, 'z') + "\"…"},
  });
}

// Listed codes get a description with "(!code)" appended, while an unlisted code reads "device
// error !999". IsUnknown depends on the DeviceError type, not on the digits, so a refusal with
// reason "100" is not unknown. IsConflict matches the mixed-case reason "Preset CONFLICT" but not
// "busy".
TEST(ParseReply, ErrorsAreRecognisedByType) {
  auto unknown = kr4::ParseReply("!100)");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(kr4::IsUnknown(unknown.error()));
  EXPECT_EQ(unknown.error().text(), "unknown command (!100)");

  auto shortFile = kr4::ParseReply("!201)");
  ASSERT_FALSE(shortFile);
  EXPECT_EQ(shortFile.error().text(), "firmware upload failed: file too short (transfer interrupted) (!201)");

  auto unlisted = kr4::ParseReply("!999)");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().text(), "device error !999");

  auto refused100 = kr4::ParseReply("!(100)");
  ASSERT_FALSE(refused100);
  EXPECT_FALSE(kr4::IsUnknown(refused100.error()));

  auto conflict = kr4::ParseReply("!(Preset CONFLICT)");
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(kr4::IsConflict(conflict.error()));
  auto busy = kr4::ParseReply("!(busy)");
  ASSERT_FALSE(busy);
  EXPECT_FALSE(kr4::IsConflict(busy.error()));
}

}  // namespace
