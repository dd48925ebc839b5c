/*
 * Checks kr4::ParseIdentity on comma-separated key=value text, comparing the board and version it
 * extracts and its ok flag.
 */
#include "kr4/identity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseIdentity, Table) {
  struct Case {
    std::string in, board, version;
    // ok is true only when board begins with the exact, case-sensitive prefix the table shows;
    // keys match in any case, a later board entry replaces an earlier one, and version never
    // affects ok.
    bool ok;
  } const cases[] = {
      {"board=Orvenic.KR4,version=2.0.1", "Orvenic.KR4", "2.0.1", true},
      {"BOARD = Orvenic.KR4 , Version=2.0.1", "Orvenic.KR4", "2.0.1", true},
      {"board=orvenic.kr4,version=2.0.1", "orvenic.kr4", "2.0.1", false},
      {"board=Orvenic.KR", "Orvenic.KR", "", true},
      {"board=Orvenic.K", "Orvenic.K", "", false},
      {"version=2.0.1", "", "2.0.1", false},
      {"", "", "", false},
      {"board=Other,board=Orvenic.KR4+", "Orvenic.KR4+", "", true},  // later entry replaces
      {"board=Orvenic.KR4,board=Other", "Other", "", false},
      {"junk,board=Orvenic.KR4,x=y,version = 1.2 = b ", "Orvenic.KR4", "1.2 = b", true},
      {"  board  =  Orvenic.KR4  ", "Orvenic.KR4", "", true},
      {"boards=Orvenic.KR4", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [board, version, ok] = kr4::ParseIdentity(c.in);
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(ok, c.ok);
  }
}

}  // namespace
