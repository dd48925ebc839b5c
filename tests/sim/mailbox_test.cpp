// The simulated mailbox keeps the program to the mailbox's order and form.
#include <gtest/gtest.h>

#include "sim/mailbox.h"

namespace {

TEST(SimMailbox, CarriesOneRequestToTheModuleAndBack) {
  sim::Mailbox box;
  box.chunk = 8;
  const std::string request = R"({"operation":"ap_password.read","args":{}})";  // 42 bytes
  EXPECT_EQ(box.Status(), "(0|idle|0|0)");
  EXPECT_EQ(box.Begin("7|42"), "(OK)");
  // 56 digits, the most a chunk may carry, are 28 bytes, so the next chunk starts at offset 28.
  EXPECT_EQ(box.Write("0|7B226F7065726174696F6E223A2261705F70617373776F72642E7265"), "(OK)");  // 28 bytes
  EXPECT_EQ(box.Write("28|6164222C"), "(OK)");
  EXPECT_EQ(box.Dispatch("7"), "!(bad argument)") << "handed over before the whole request arrived";
  // 10 more bytes reach the announced 42, so the handover is now accepted.
  EXPECT_EQ(box.Write("32|2261726773223A7B7D7D"), "(OK)");
  EXPECT_EQ(box.Dispatch("8"), "!(bad argument)") << "another id";
  EXPECT_EQ(box.Dispatch("7"), "(OK)");
  EXPECT_EQ(box.requests.back(), request);
  const std::string answer = R"({"ok":true,"ap_password":"direct-pass-1"})";
  // runningReads is 0, so the first status read already reports the answer complete.
  EXPECT_EQ(box.Status(), "(7|complete|0|" + std::to_string(answer.size()) + ")");
  // chunk is 8: the first 8 answer bytes, as 16 hex digits.
  EXPECT_EQ(box.Read("0"), "(7B226F6B223A7472)");
  // The last byte alone, since a slice stops at the answer's end.
  EXPECT_EQ(box.Read(std::to_string(answer.size() - 1)), "(7D)");
  EXPECT_EQ(box.Read(std::to_string(answer.size())), "!(bad argument)");
}

TEST(SimMailbox, RefusesWritesOutOfOrderOrForm) {
  sim::Mailbox box;
  EXPECT_EQ(box.Write("0|41"), "!(bad argument)") << "before MBGN";
  EXPECT_EQ(box.Begin("1|0"), "!(bad argument)");
  EXPECT_EQ(box.Begin("1|4097"), "!(bad argument)");
  ASSERT_EQ(box.Begin("1|30"), "(OK)");
  // Refused in turn: an offset other than 0, no digits, lower-case hex, an odd count of digits and
  // 57 digits.
  for (const char* bad : {"1|41", "0|", "0|4a", "0|414", "0|" /* 57 digits: */
                          "414141414141414141414141414141414141414141414141414141414"}) {
    EXPECT_EQ(box.Write(bad), "!(bad argument)") << bad;
  }
  EXPECT_EQ(box.Write("0|41414141414141414141414141414141414141414141414141414141"), "(OK)");
  // 28 bytes are held of 30 announced; 3 more would pass the length.
  EXPECT_EQ(box.Write("28|414141"), "!(bad argument)") << "more than announced";
  EXPECT_EQ(box.Read("0"), "!(bad argument)") << "no answer yet";
}

}  // namespace
