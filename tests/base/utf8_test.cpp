/*
 * Checks UTF-8 helpers. Validation rejects truncated, overlong and surrogate forms. Rune counting
 * counts each invalid byte as one rune. Byte cuts never split a character. Sanitize replaces
 * invalid bytes with U+FFFD. MD5 and CRC-32 are then checked against known values.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, ValidCountCut) {
  EXPECT_TRUE(base::utf8::Valid("Grüße"));
  EXPECT_FALSE(base::utf8::Valid("\xc3"));
  EXPECT_FALSE(base::utf8::Valid("\xc0\xaf"));        // overlong
  EXPECT_FALSE(base::utf8::Valid("\xed\xa0\x80"));    // surrogate
  EXPECT_EQ(base::utf8::CountRunes("Grüße"), 5u);
  // The invalid byte between "a" and "b" counts as one rune, giving 3.
  EXPECT_EQ(base::utf8::CountRunes("a\xff" "b"), 3u);
  // "ü" is two bytes: a cut at 2 bytes keeps only "G"
  EXPECT_EQ(base::utf8::CutBytes("Gü", 2), "G");
  EXPECT_EQ(base::utf8::CutBytes("Gü", 3), "Gü");
  EXPECT_EQ(base::utf8::CutBytes("abc", 5), "abc");
  EXPECT_EQ(base::utf8::Sanitize("a\xff"), "a\xEF\xBF\xBD");
}

#include "base/digest.h"

TEST(Digest, Md5Hex) {
  EXPECT_EQ(base::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(base::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, Crc32) {
  // Empty input gives a CRC of zero.
  EXPECT_EQ(base::Crc32(""), 0u);
  EXPECT_EQ(base::Crc32("123456789"), 3421780262u);
}
