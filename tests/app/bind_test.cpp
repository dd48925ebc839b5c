// Positional JSON arguments to parameter types and answers back to JSON.
#include "app/bind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace app {
namespace {

// Each method gives bind a different shape of signature: a Status return, an optional list
// argument with a Result return, a raw Json argument with an optional return, a failing Result, a
// string holding a byte that is not valid UTF-8, and void; `seen` stays empty unless Takes
// actually ran.
struct Target {
  std::string seen;

  // Joins the three converted arguments as "n/on|off/text" so a test can read back what conversion
  // produced.
  base::Status Takes(int n, bool on, std::string text) {
    seen = std::to_string(n) + "/" + (on ? "on" : "off") + "/" + text;
    return base::Ok();
  }
  base::Result<std::vector<std::string>> Lists(std::optional<std::vector<std::string>> names) {
    if (!names) return base::Error("no list");
    return *names;
  }
  std::optional<int> Maybe(base::Json j) {
    if (j.is_null()) return std::nullopt;
    return static_cast<int>(j.size());
  }
  base::Result<int> Fails() { return base::Error("wait — calibration in progress"); }
  std::string Bytes() { return "bad \xff byte"; }
  void Nothing() {}
};

TEST(BindTest, ConvertsArgumentsAndDefaultsMissingOnes) {
  Target t;
  Operation op = bind(t, &Target::Takes);
  EXPECT_EQ(op.arity, 3u);
  EXPECT_TRUE(op.canFail);

  wl::CallResult r = op.handler(base::Json::array({7, true, "x"}));
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(t.seen, "7/on/x");

  // 2048.0 is accepted for the int because it is whole; the missing bool and string take their
  // defaults, giving "2048/off/".
  r = op.handler(base::Json::array({2048.0}));  // a whole number sent as a float; the rest missing
  EXPECT_FALSE(r.error);
  EXPECT_EQ(t.seen, "2048/off/");

  // A null argument is treated like a missing one, so 0 and false are passed.
  r = op.handler(base::Json::array({nullptr, nullptr, "y"}));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(t.seen, "0/off/y");

  // Arguments beyond the arity are dropped and the call still runs.
  r = op.handler(base::Json::array({1, true, "z", "ignored"}));
  EXPECT_EQ(t.seen, "1/on/z");
}

TEST(BindTest, RejectsArgumentsOfTheWrongTypeWithoutCalling) {
  struct Case {
    base::Json args;
    std::string error;
  };
  // Positions in the texts count from 1: "7" is text, 1.5 is not whole, 1e12 does not fit an int,
  // "yes" is not a bool and 3 is not text.
  const Case cases[] = {
      {base::Json::array({"7"}), "argument 1: expected a whole number"},
      {base::Json::array({1.5}), "argument 1: expected a whole number"},
      {base::Json::array({1e12}), "argument 1: number out of range"},
      {base::Json::array({1, "yes"}), "argument 2: expected true or false"},
      {base::Json::array({1, false, 3}), "argument 3: expected text"},
  };
  for (const Case& c : cases) {
    Target t;
    wl::CallResult r = bind(t, &Target::Takes).handler(c.args);
    ASSERT_TRUE(r.error) << c.args.dump();
    EXPECT_EQ(*r.error, c.error);
    // Even in the last case, where the first two arguments convert, nothing ran, so every argument
    // is converted before the method is called.
    EXPECT_EQ(t.seen, "");
  }
}

TEST(BindTest, AnswersValuesNullsAndErrors) {
  Target t;
  Operation lists = bind(t, &Target::Lists);
  EXPECT_EQ(lists.handler(base::Json::array({base::Json::array({"a", "b"})})).value, base::Json::array({"a", "b"}));
  // No argument gives the method an empty optional, and its own error is passed back as the
  // answer's error.
  EXPECT_EQ(*lists.handler(base::Json::array()).error, "no list");
  EXPECT_EQ(*lists.handler(base::Json::array({"a"})).error, "argument 1: expected a list");

  Operation maybe = bind(t, &Target::Maybe);
  EXPECT_FALSE(maybe.canFail);
  // With no argument Maybe sees a null Json and returns nullopt, which answers JSON null; the
  // two-member object answers 2.
  EXPECT_TRUE(maybe.handler(base::Json::array()).value.is_null());
  EXPECT_EQ(maybe.handler(base::Json::array({base::Json{{"a", 1}, {"b", 2}}})).value, 2);

  wl::CallResult fails = bind(t, &Target::Fails).handler(base::Json::array());
  EXPECT_EQ(*fails.error, "wait — calibration in progress");

  Operation bytes = bind(t, &Target::Bytes);
  EXPECT_FALSE(bytes.canFail);
  base::Json answer = bytes.handler(base::Json::array()).value;
  EXPECT_EQ(answer.dump(), "\"bad \xEF\xBF\xBD byte\"");  // a strict dump would throw on the raw byte

  Operation nothing = bind(t, &Target::Nothing);
  EXPECT_EQ(nothing.arity, 0u);
  wl::CallResult r = nothing.handler(base::Json::array());
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.value.is_null());
}

}  // namespace
}  // namespace app
