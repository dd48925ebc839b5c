/*
 * Checks the hex helpers: HexUpper writes two uppercase digits per byte, and DecodeHex accepts
 * either case but returns nullopt for any malformed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace {

using base::text::DecodeHex;
using base::text::HexUpper;

TEST(Hex, UpperCaseRoundTripOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = HexUpper(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 8), "FCFDFEFF");
  EXPECT_EQ(DecodeHex(hex), all);
  EXPECT_EQ(HexUpper(""), "");
}

TEST(Hex, DecodesEitherCaseAndRefusesAnythingElse) {
  EXPECT_EQ(DecodeHex("7b2A"), std::string("{*"));
  EXPECT_EQ(DecodeHex(""), std::string());
  // Odd length, non-hex characters, spaces, a 0x prefix and a sign are each refused.
  for (const char* bad : {"7", "7b2", "7g", " 7b", "7b ", "0x7b", "+1"}) EXPECT_EQ(DecodeHex(bad), std::nullopt) << bad;
}

}  // namespace
