#include "transport/complete.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>

namespace {

struct Case {
  std::string text;
  bool isLong;
  std::optional<std::string> want;  // nullopt: not complete yet
};

TEST(Complete, CutsTheReplyOrWaitsForMore) {
  const Case cases[] = {
      // Short replies end at a final ")".
      {"", false, std::nullopt},
      {"(4", false, std::nullopt},
      {"(42)", false, "(42)"},
      {"()", false, "()"},
      {"(OK)", false, "(OK)"},
      {"42)", false, "42)"},
      {"(42)\r\n", false, std::nullopt},  // a line end after the reply never completes it
      {"!(busy", false, std::nullopt},
      // Noise before the reply is dropped: the reply begins at the last opening marker.
      {"x(1)yy(42)", false, "(42)"},
      {"((42)", false, "(42)"},
      {"(1)!(busy)", false, "!(busy)"},
      {"noise (a) b!(no card)", false, "!(no card)"},
      {"!(a)(42)", false, "(42)"},  // the refusal was closed before the value
      // The panel's device error (!NNN) is cut to !NNN).
      {"(!201)", false, "!201)"},
      {"(7)(!100)", false, "!100)"},
      {"(a!b)", false, "!b)"},
      // Long replies never end on a bare ")".
      {"line (1)\r\nline 2)\r\n", true, std::nullopt},
      {"a(b)c)", true, std::nullopt},
      {"(42)", true, std::nullopt},
      {"data(OK)\r\n", true, std::nullopt},
      {"(OK)", true, "(OK)"},
      {"line (1)\r\nx) y (z\r\n(OK)", true, "line (1)\r\nx) y (z\r\n(OK)"},
      // An error at the very end of a long reply drops the lines before it.
      {"line (1)\r\n(!300)", true, "!300)"},
      {"cal 1\r\n!(busy)", true, "!(busy)"},
      {"cal 1\r\n(!(no card))", true, "!(no card))"},
      {"x!(a (b) c)", true, std::nullopt},  // parentheses inside a reason
      {"(!30)", true, std::nullopt},
      {"(!3000)", true, std::nullopt},
      {"(!30a)", true, std::nullopt},
      {"(!300", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transport::Complete(c.text, c.isLong), c.want) << (c.isLong ? "long " : "short ") << c.text;
  }
}

// The end of a long reply is defined by a regular expression; the hand-written matcher must agree with it on
// every text, including the odd ones.
TEST(Complete, LongReplyEndAgreesWithTheRegularExpression) {
  const std::regex endError(R"(!(\d{3}|\([^()]*\))\)?$)");
  auto reference = [&](const std::string& text) -> std::optional<std::string> {
    if (text.ends_with("(OK)")) return text;
    std::smatch m;
    if (text.ends_with(")") && std::regex_search(text, m, endError)) return text.substr(m.position(0));
    return std::nullopt;
  };
  const std::string alphabet = "!()0123aOK";
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length(0, 12), pick(0, alphabet.size() - 1);
  for (int i = 0; i < 50000; ++i) {
    std::string text(length(rng), ' ');
    for (char& c : text) c = alphabet[pick(rng)];
    ASSERT_EQ(transport::Complete(text, true), reference(text)) << text;
  }
}

}  // namespace
