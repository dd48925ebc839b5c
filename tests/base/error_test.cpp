/*
 * Checks error identity through wrapping. Errorf's %w keeps the wrapped error findable by Is at
 * any depth, while %v copies only its text. Identity belongs to the error object, not its text. As
 * recovers a custom ErrorNode subtype through wraps. Result holds either a value or an error, and
 * Status is the form that has no value.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace {

const base::Error ErrSentinel{"sentinel"};

// A typed node whose text is "code " plus its code, so the wrapped text below ends "code 100".
struct CodeNode : base::ErrorNode {
  explicit CodeNode(std::string c) : base::ErrorNode("code " + c), code(std::move(c)) {}
  std::string code;
};

TEST(Error, IdentitySurvivesWrappingAtAnyDepth) {
  base::Error once = base::Errorf("cannot open %s: %w", "/dev/ttyACM0", ErrSentinel);
  base::Error twice = base::Errorf("connect: %w", once);
  EXPECT_EQ(once.text(), "cannot open /dev/ttyACM0: sentinel");
  EXPECT_EQ(twice.text(), "connect: cannot open /dev/ttyACM0: sentinel");
  EXPECT_TRUE(base::Is(twice, ErrSentinel));
  EXPECT_TRUE(base::Is(ErrSentinel, ErrSentinel));
  // Same text, different identity; %v does not wrap.
  EXPECT_FALSE(base::Is(base::Error("sentinel"), ErrSentinel));
  EXPECT_FALSE(base::Is(base::Errorf("x: %v", ErrSentinel), ErrSentinel));
}

TEST(Error, TypedCauseIsRecoveredThroughWrapping) {
  base::Error typed = base::Error::Make<CodeNode>("100");
  base::Error wrapped = base::Errorf("outer: %w", base::Errorf("inner: %w", typed));
  const CodeNode* n = base::As<CodeNode>(wrapped);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->code, "100");
  EXPECT_EQ(wrapped.text(), "outer: inner: code 100");
  // As returns null when no node of that type is in the chain.
  EXPECT_EQ(base::As<CodeNode>(ErrSentinel), nullptr);
}

TEST(Result, HoldsValueOrError) {
  base::Result<int> ok = 42;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);
  base::Result<int> bad = base::Error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "nope");
  // value_or gives the fallback only because bad holds an error.
  EXPECT_EQ(bad.value_or(7), 7);
  base::Result<std::string> s = "text";
  EXPECT_EQ(*s, "text");
  base::Status st = base::Ok();
  EXPECT_TRUE(st);
  st = base::Error("failed");
  EXPECT_FALSE(st);
}

}  // namespace
