/*
 * Checks how the module's JSON answers are decoded. A parameterized table feeds each body through
 * RewriteNaN and then DecodeState, and either expects an exact error text or runs a check on the
 * decoded state. Separate tests cover RewriteNaN on its own, DecodeSchema, NormalizeHost and
 * CheckHost.
 */
#include "wifi/state.h"

#include <gtest/gtest.h>

#include "wifi/client.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string text;  // the answer body as the module sends it
  std::string error;  // empty: decodes
  // Optional assertions on the decoded state; when left null, a case only has to decode.
  std::function<void(const wifi::State&)> check = nullptr;
};

// gtest uses this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class StateDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StateDecoding, Table) {
  const DecodeCase& c = GetParam();
  // RewriteNaN runs first, as it would on a live answer, so the nan cases exercise both steps
  // together.
  auto s = wifi::DecodeState(wifi::RewriteNaN(c.text));
  // A case that gives an error text must fail to decode with exactly that text.
  if (!c.error.empty()) {
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    return;
  }
  ASSERT_TRUE(s) << c.name << ": " << s.error().text();
  if (c.check) c.check(*s);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StateDecoding,
    ::testing::Values(
        DecodeCase{"empty object keeps zero values", "{}", "",
                   [](const wifi::State& s) {
                     EXPECT_EQ(s.Token, "");
                     EXPECT_EQ(s.BootID, 0u);
                     // An absent epoch stays 0, whereas an explicit null becomes -1.
                     EXPECT_EQ(s.Panel.OwnershipEpoch, 0);
                     // Panel BootID and Temperature are optional and stay empty when absent.
                     EXPECT_FALSE(s.Panel.BootID);
                     EXPECT_FALSE(s.Panel.Temperature);
                     EXPECT_FALSE(s.PresetRecord);
                   }},
        DecodeCase{"keys in any case", R"({"TOKEN":"a","Panel":{"Serial":"S1","Boot_ID":5,"COVER_STATE":"Open"}})", "",
                   [](const wifi::State& s) {
                     EXPECT_EQ(s.Token, "a");
                     EXPECT_EQ(s.Panel.Serial, "S1");
                     EXPECT_EQ(s.Panel.BootID, 5u);
                     EXPECT_EQ(s.Panel.CoverState, "Open");
                   }},
        DecodeCase{"nulls keep zero values", R"({"token":null,"panel":{"boot_id":null,"temperature":null,"position":null}})",
                   "",
                   [](const wifi::State& s) {
                     // An explicit null leaves the optional members empty and Position at 0.
                     EXPECT_FALSE(s.Panel.BootID);
                     EXPECT_FALSE(s.Panel.Temperature);
                     EXPECT_EQ(s.Panel.Position, 0);
                   }},
        DecodeCase{"unknown members are ignored", R"({"extra":[1,{"x":2}],"panel":{"new":"x"}})", ""},
        DecodeCase{"epoch null is -1", R"({"panel":{"ownership_epoch":null}})", "",
                   [](const wifi::State& s) { EXPECT_EQ(s.Panel.OwnershipEpoch, -1); }},
        DecodeCase{"epoch number", R"({"panel":{"ownership_epoch":7}})", "",
                   [](const wifi::State& s) { EXPECT_EQ(s.Panel.OwnershipEpoch, 7); }},
        DecodeCase{"epoch at its top", R"({"panel":{"ownership_epoch":4294967295}})", "",
                   [](const wifi::State& s) { EXPECT_EQ(s.Panel.OwnershipEpoch, 4294967295LL); }},
        DecodeCase{"epoch as a text", R"({"panel":{"ownership_epoch":"7"}})", R"(invalid generation "7")"},
        DecodeCase{"epoch negative", R"({"panel":{"ownership_epoch":-1}})", "invalid generation -1"},
        DecodeCase{"epoch fraction", R"({"panel":{"ownership_epoch":1.5}})", "invalid generation 1.5"},
        DecodeCase{"epoch too big", R"({"panel":{"ownership_epoch":4294967296}})", "invalid generation 4294967296"},
        DecodeCase{"text where an integer belongs", R"({"panel":{"position":"3"}})",
                   "panel.position: expected an integer, found a text"},
        DecodeCase{"fraction where an integer belongs", R"({"panel":{"brightness":2.5}})",
                   "panel.brightness: expected an integer, found 2.5"},
        DecodeCase{"number where a boolean belongs", R"({"maintenance":1})", "maintenance: expected a boolean, found 1"},
        DecodeCase{"negative boot id", R"({"boot_id":-3})", "boot_id: expected an unsigned 32-bit integer, found -3"},
        DecodeCase{"list where an object belongs", R"({"settings":[]})", "settings: expected an object, found a list"},
        DecodeCase{"unread member of the wrong type", R"({"panel":{"age_ms":"x"}})",
                   "panel.age_ms: expected a number, found a text"},
        DecodeCase{"not an object", "[1]", "expected an object, found a list"},
        DecodeCase{"not JSON", "{\"a\":", "invalid JSON at byte 6"},
        DecodeCase{"bare nan after a colon is no temperature", R"({"panel":{"temperature":nan,"light":1}})", "",
                   [](const wifi::State& s) {
                     // The bare nan became null, so temperature stays empty while the member after
                     // it still decodes.
                     EXPECT_FALSE(s.Panel.Temperature);
                     EXPECT_EQ(s.Panel.Light, 1);
                   }},
        DecodeCase{"nan after a blank is not rewritten", R"({"panel":{"temperature": nan}})", "invalid JSON at byte 27"},
        DecodeCase{"NaN is not rewritten", R"({"panel":{"temperature":NaN}})", "invalid JSON at byte 25"},
        DecodeCase{"nan inside texts stays", R"({"settings":{"name":"Ha:nan"},"panel":{"serial":"a\":nan"}})", "",
                   [](const wifi::State& s) {
                     // nan inside quoted texts is left as written, even after an escaped quote
                     // followed by a colon.
                     EXPECT_EQ(s.Settings.Name, "Ha:nan");
                     EXPECT_EQ(s.Panel.Serial, "a\":nan");
                   }},
        DecodeCase{"presets record", R"({"presets":{"available":true,"revision":4,"entries":[{"slot":1,"name":"Ha"}]}})",
                   "",
                   [](const wifi::State& s) {
                     // The presets object decodes into an optional record with its revision and
                     // entries.
                     ASSERT_TRUE(s.PresetRecord);
                     EXPECT_EQ(s.PresetRecord->Revision, 4u);
                     ASSERT_EQ(s.PresetRecord->Entries.size(), 1u);
                     EXPECT_EQ(s.PresetRecord->Entries[0].Name, "Ha");
                   }}),
    [](const auto& info) {
      // gtest names may hold only letters, digits and underscores, so every other character
      // becomes '_'; for example, "epoch null is -1" turns into "epoch_null_is__1".
      std::string n = info.param.name;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(RewriteNaN, OnlyOutsideTexts) {
  // In "\\" the backslash itself is escaped, so the quote after it closes the text; the :nan that
  // follows is outside the text and is rewritten.
  EXPECT_EQ(wifi::RewriteNaN(R"({"a":nan,"b":"x:nan","c":"\\":nan})"), R"({"a":null,"b":"x:nan","c":"\\":null})");
}

TEST(Schema, DecodesItsMembers) {
  auto s = wifi::DecodeSchema(R"({"version":2,"queries":["GCLO"],"fields":[{"key":"k","get":["G1"],"min":1,"max":9}]})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Version, 2);
  ASSERT_EQ(s->Fields.size(), 1u);
  EXPECT_EQ(s->Fields[0].Get, std::vector<std::string>{"G1"});
  // A version given as text is refused.
  EXPECT_FALSE(wifi::DecodeSchema(R"({"version":"2"})"));
}

TEST(NormalizeHost, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  http://KR4-Roof.local/api/state ", "kr4-roof.local"},
      {"https://10.0.0.5:8080/", "10.0.0.5:8080"},
      {"http://https://x/", "x"},
      {"HTTP://X/", "http:"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wifi::NormalizeHost(c.in), c.out) << c.in;
}

TEST(CheckHost, NamesAndAddressesWithPortsOnly) {
  // Accepted inputs: names with dots, hyphens or underscores, and IPv4 addresses, each with an
  // optional port.
  for (const char* good : {"kr4-roof.local", "10.0.0.5", "10.0.0.5:8080", "kr4_flat", "localhost:1"}) {
    EXPECT_TRUE(wifi::CheckHost(good)) << good;
  }
  // Refused inputs: empty text, user info, a query, a fragment, a backslash, blanks and control
  // characters, a port that is missing, zero, above 65535 or doubled, brackets, a leading colon or
  // hyphen, and percent escapes.
  for (const char* bad : {"", "x@10.0.0.5", "a?b", "a#b", "a\\b", "a b", "a\tb", "a\x01", "a:", "a:0", "a:65536",
                          "a:80:81", "[::1]", ":80", "-a", "a%2f"}) {
    auto r = wifi::CheckHost(bad);
    ASSERT_FALSE(r) << bad;
    // Only the shared phrase is checked, so the rest of each message may vary with the reason.
    EXPECT_NE(r.error().text().find("is not a WiFi module address"), std::string::npos);
  }
}

}  // namespace
