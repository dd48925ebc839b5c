/*
 * Tests the hand-over that a second start sends to the running one: the bus name built from an
 * instance id, the JSON encoding of arguments and working directory, its strict decoding, and
 * HandoverRefusal's check of the caller's user and the working directory.
 */
#include "wl/handover.h"

#include <gtest/gtest.h>

namespace wl {
namespace {

TEST(Handover, BusNameFromTheInstanceId) {
  EXPECT_EQ(BusName("orvenic-kr4-control-panel-real"), "org.kr4.orvenic_kr4_control_panel_real");
  // Dots, slashes and hyphens become underscores, and a leading digit gets an underscore in front
  // of it.
  EXPECT_EQ(BusName("9lives.x/y"), "org.kr4._9lives_x_y");  // an element may not begin with a digit
}

TEST(Handover, RoundTrip) {
  SecondStart start{{"fw.vjk", "", "/abs/b.VJK", "caf\xc3\xa9"}, "/home/u/dl"};
  std::string text = EncodeHandover(start);
  EXPECT_EQ(text, R"({"args":["fw.vjk","","/abs/b.VJK","café"],"workingDirectory":"/home/u/dl"})");
  auto back = DecodeHandover(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Args, start.Args);
  EXPECT_EQ(back->WorkingDirectory, start.WorkingDirectory);
}

TEST(Handover, InvalidUtf8IsReplacedNotThrown) {
  std::string text = EncodeHandover({{"a\xff.vjk"}, "/tmp"});
  EXPECT_EQ(text, "{\"args\":[\"a\xef\xbf\xbd.vjk\"],\"workingDirectory\":\"/tmp\"}");
}

TEST(Handover, RefusesOtherShapes) {
  for (const char* text : {
           "",
           "[]",
           "{}",
           R"({"args":[]})",
           R"({"workingDirectory":"/"})",
           R"({"args":"a","workingDirectory":"/"})",
           R"({"args":[1],"workingDirectory":"/"})",
           R"({"args":[],"workingDirectory":null})",
           R"({"args":[],"workingDirectory":"/")",
       }) {
    EXPECT_FALSE(DecodeHandover(text)) << text;
  }
  // An argument of kMaxHandover bytes alone makes the whole text longer than kMaxHandover, so it
  // is refused even though its shape is right.
  std::string huge = R"({"args":[")" + std::string(kMaxHandover, 'a') + R"("],"workingDirectory":"/"})";
  EXPECT_FALSE(DecodeHandover(huge));
}

TEST(Handover, TakenOnlyFromTheSameUserWithAnAbsoluteWorkingDirectory) {
  struct Case {
    std::optional<uid_t> caller;
    std::string workingDirectory;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {1000, "/home/u/dl", std::nullopt},
      {1000, "/", std::nullopt},
      {0, "/home/u/dl", "the caller runs as user 0"},
      {std::nullopt, "/home/u/dl", "the caller's user is unknown"},
      {1000, "dl", "the working directory \"dl\" is not absolute"},
      {1000, "", "the working directory \"\" is not absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workingDirectory);
    // Every row passes 1000 as the second argument, the same user as the accepted callers; user 0,
    // an unknown user, and a relative or empty directory are each refused with their own message.
    EXPECT_EQ(HandoverRefusal(c.caller, 1000, SecondStart{{"fw.vjk"}, c.workingDirectory}), c.refusal);
  }
}

}  // namespace
}  // namespace wl
