/*
 * Exercises the module settings rules in two ways. A parameterised table feeds small change
 * objects to CheckSettings and compares the exact error text, where an empty expected text means
 * the change must pass. ModuleConfig is fed a complete settings object from FullSettings and must
 * return a typed copy that holds exactly the string, bool and int key lists from keys.h plus the
 * slot table, in that order, with no password values. Each failure case starts from a fresh
 * FullSettings copy and alters or removes one key, so only that key can cause the refusal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/keys.h"
#include "module/settings.h"
#include "support/result_text.h"

namespace {

using base::Json;

// One table row: a test name, the change object to check, and the exact error text expected,
// compared verbatim.
struct CheckCase {
  const char* name;
  Json change;
  std::string error;  // "" when the change may be sent
};

class Checking : public ::testing::TestWithParam<CheckCase> {};

// Error texts are compared character for character, so any change of wording in the module's
// messages must be mirrored in the rows below.
TEST_P(Checking, OneRulePerRow) {
  const auto& c = GetParam();
  base::Status st = module::CheckSettings(c.change);
  if (c.error.empty()) {
    // The message after << is only built when the expectation fails, so error() is read only from
    // a failed status.
    EXPECT_TRUE(st) << st.error().text();
  } else {
    // ASSERT ends the row on success, so error() below is never read from a passing status.
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
}

// Builds a one-key change object, e.g. One("alpaca", true) gives {"alpaca": true}.
Json One(const char* key, Json value) { return Json{{key, std::move(value)}}; }
// Gives n bytes of 'a' to sit exactly on or one past a length limit, e.g. Bytes(63) is accepted as
// ap_password and Bytes(64) is not.
std::string Bytes(std::size_t n) { return std::string(n, 'a'); }

// Numeric settings accept a whole-valued float (1440.0) but refuse a fraction or a numeric string.
// Lengths count bytes, not characters: "Dach " is 5 bytes plus eleven two-byte characters, 27 in
// all, refused just like Bytes(27). The last row reports alpaca and not colour, so only the first
// failure is returned. The name lambda makes each row's name its gtest name, and gtest requires
// these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, Checking,
    ::testing::Values(
        CheckCase{"Empty", Json::object(), "nothing to change"},
        CheckCase{"Missing", Json(), "nothing to change"},
        CheckCase{"UnknownName", One("colour", "red"), "colour cannot be set here"},
        CheckCase{"TokenIsNoSetting", One("token", "x"), "token cannot be set here"},
        CheckCase{"DiscoveredCleared", One("air_host", ""), ""},
        CheckCase{"DiscoveredSet", One("air_host", "asiair.local"),
                  "air_host is set by selecting an ASIAIR; it can only be cleared here"},
        CheckCase{"DiscoveredNotText", One("air_mac", nullptr),
                  "air_mac is set by selecting an ASIAIR; it can only be cleared here"},
        CheckCase{"SwitchOn", One("alpaca", true), ""},
        CheckCase{"SwitchAsNumber", One("manual_ip", 1), "manual_ip must be on or off"},
        CheckCase{"IdleLowest", One("idle_minutes", 1), ""},
        CheckCase{"IdleHighestAsFloat", One("idle_minutes", 1440.0), ""},
        CheckCase{"IdleZero", One("idle_minutes", 0), "idle_minutes must be 1–1440"},
        CheckCase{"IdleAbove", One("idle_minutes", 1441), "idle_minutes must be 1–1440"},
        CheckCase{"IdleFraction", One("idle_minutes", 10.5), "idle_minutes must be 1–1440"},
        CheckCase{"IdleText", One("idle_minutes", "30"), "idle_minutes must be 1–1440"},
        CheckCase{"BrightnessAbove", One("air_brightness", 4097), "air_brightness must be 0–4096"},
        CheckCase{"BrightnessNegative", One("air_brightness", -1), "air_brightness must be 0–4096"},
        CheckCase{"WheelSeven", One("air_wheel_size", 7), ""},
        CheckCase{"WheelSix", One("air_wheel_size", 6), "choose a 5, 7 or 8 slot wheel"},
        CheckCase{"WheelText", One("air_wheel_size", "8"), "choose a 5, 7 or 8 slot wheel"},
        CheckCase{"SlotsEight", One("air_slot_brightness", {0, 1, 2, 3, 4, 5, 6, 4096}), ""},
        CheckCase{"SlotsSeven", One("air_slot_brightness", {0, 1, 2, 3, 4, 5, 6}),
                  "expected eight slot brightness values"},
        CheckCase{"SlotsNotAList", One("air_slot_brightness", 8), "expected eight slot brightness values"},
        CheckCase{"SlotAbove", One("air_slot_brightness", {0, 1, 2, 3, 4, 5, 6, 4097}),
                  "slot brightness must be 0–4096"},
        CheckCase{"SlotFraction", One("air_slot_brightness", {0, 1, 2, 3, 1.5, 5, 6, 7}),
                  "slot brightness must be 0–4096"},
        CheckCase{"SlotText", One("air_slot_brightness", {0, 1, 2, 3, "4", 5, 6, 7}),
                  "slot brightness must be 0–4096"},
        CheckCase{"ApPasswordSeven", One("ap_password", Bytes(7)),
                  "the direct-access password needs 8–63 characters"},
        CheckCase{"ApPasswordEmpty", One("ap_password", ""), "the direct-access password needs 8–63 characters"},
        CheckCase{"ApPasswordSixtyThree", One("ap_password", Bytes(63)), ""},
        CheckCase{"ApPasswordSixtyFour", One("ap_password", Bytes(64)), "ap_password is too long"},
        CheckCase{"WifiPasswordEmpty", One("password", ""), ""},
        CheckCase{"SsidThirtyThree", One("ssid", Bytes(33)), "ssid is too long"},
        CheckCase{"IpCountsBytes", One("ip", "192.168.100.2001"), "ip is too long"},
        CheckCase{"TextAsNumber", One("name", 5), "name must be a text"},
        CheckCase{"HostnameGood", One("hostname", "kr4-Roof-2"), ""},
        CheckCase{"HostnameLeadingHyphen", One("hostname", "-kr4"),
                  "hostname: letters, digits and hyphens, 1–63 characters"},
        CheckCase{"HostnameTrailingHyphen", One("hostname", "kr4-"),
                  "hostname: letters, digits and hyphens, 1–63 characters"},
        CheckCase{"HostnameUnderscore", One("hostname", "kr4_roof"),
                  "hostname: letters, digits and hyphens, 1–63 characters"},
        CheckCase{"HostnameNonAscii", One("hostname", "k\u00f6r4"),
                  "hostname: letters, digits and hyphens, 1–63 characters"},
        CheckCase{"HostnameEmpty", One("hostname", ""), "hostname: letters, digits and hyphens, 1–63 characters"},
        CheckCase{"NameSpaces", One("name", "   "), "enter a display name"},
        CheckCase{"NameTwentySixBytes", One("name", Bytes(26)), ""},
        CheckCase{"NameTwentySevenBytes", One("name", Bytes(27)), "name is too long"},
        CheckCase{"NameMultibyteCountsBytes", One("name", "Dach \u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc"),
                  "name is too long"},
        CheckCase{"SeveralGood", Json{{"ssid", "Roof"}, {"password", "pw"}, {"alpaca", false}, {"idle_minutes", 30}},
                  ""},
        CheckCase{"FirstFailureInOrder", Json{{"ssid", "Roof"}, {"alpaca", 1}, {"colour", 2}},
                  "alpaca must be on or off"}),
    [](const auto& info) { return std::string(info.param.name); });

// A module state's settings with every name set.
Json FullSettings() {
  // Holds the 25 names that are copied, the two password keys and an "extra" key that the copy
  // must drop. idle_minutes and the last slot value are whole-valued floats, so the copy test can
  // see them turned into integers, and both passwords contain "secret", so the copy's dump can be
  // searched for them.
  return Json{{"name", "Roof flat"},
              {"hostname", "kr4-roof"},
              {"ssid", "Observatory"},
              {"password", "wifi-secret"},
              {"ap_password", "direct-secret"},
              {"manual_ip", false},
              {"ip", ""},
              {"mask", ""},
              {"gateway", ""},
              {"dns", ""},
              {"alpaca", true},
              {"led_auto_hide", false},
              {"air_enabled", true},
              {"air_reconnect", true},
              {"air_brightness", 2048},
              {"idle_enabled", false},
              {"idle_minutes", 30.0},
              {"air_host", "192.168.1.20"},
              {"air_mac", "a4:cf:12:00:00:01"},
              {"air_name", "ASIAIR"},
              {"air_mdns", "asiair.local"},
              {"air_firmware", "2.1"},
              {"air_filter_enabled", false},
              {"air_close_bias", false},
              {"air_close_dark", true},
              {"air_wheel_size", 7},
              {"air_slot_brightness", {100, 200, 300, 400, 500, 600, 700, 800.0}},
              {"extra", "ignored"}};
}

// The expected key order is built by joining the string, bool and int key lists and then appending
// the slot table, so the copy must iterate in exactly that order; the count of 25 also fixes the
// total size of those lists.
TEST(ModuleConfig, CopiesTheTwentyFiveSettingsTypedAndNoPassword) {
  auto copy = module::ModuleConfig(FullSettings());
  ASSERT_TRUE(copy) << copy.error().text();
  std::vector<std::string> keys;
  for (auto it = copy->begin(); it != copy->end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want = module::moduleStringKeys;
  want.insert(want.end(), module::moduleBoolKeys.begin(), module::moduleBoolKeys.end());
  want.insert(want.end(), module::moduleIntKeys.begin(), module::moduleIntKeys.end());
  want.push_back("air_slot_brightness");
  EXPECT_EQ(keys, want);
  EXPECT_EQ(keys.size(), 25u);
  // 30.0 went in, and the copy must hold the integer 30.
  EXPECT_TRUE((*copy)["idle_minutes"].is_number_integer());
  EXPECT_EQ((*copy)["idle_minutes"], 30);
  EXPECT_EQ((*copy)["air_slot_brightness"], Json({100, 200, 300, 400, 500, 600, 700, 800}));
  EXPECT_TRUE((*copy)["air_slot_brightness"][7].is_number_integer());
  // Neither "wifi-secret" nor "direct-secret" may appear anywhere in the serialised copy.
  EXPECT_EQ(copy->dump().find("secret"), std::string::npos);
}

// An ordinary key that is absent or mistyped gives "missing or invalid module setting: <key>". The
// slot table has its own message for a wrong length, a value out of range, or absence. A wheel
// size of 7.5 is refused even though a whole-valued float is accepted elsewhere.
TEST(ModuleConfig, RefusesWhatIsMissingOrMistyped) {
  struct Case {
    const char* key;
    Json value;  // null: the key is removed
    std::string error;
  } cases[] = {
      {"dns", nullptr, "missing or invalid module setting: dns"},
      {"name", 3, "missing or invalid module setting: name"},
      {"air_close_dark", "yes", "missing or invalid module setting: air_close_dark"},
      {"air_wheel_size", 7.5, "missing or invalid module setting: air_wheel_size"},
      {"air_slot_brightness", {1, 2, 3}, "invalid slot brightness table"},
      {"air_slot_brightness", {1, 2, 3, 4, 5, 6, 7, 4097}, "invalid slot brightness table"},
      {"air_slot_brightness", nullptr, "invalid slot brightness table"},
  };
  for (const auto& c : cases) {
    Json s = FullSettings();
    // A null value in the table means removal, so a key set to an explicit null is not covered by
    // these rows.
    if (c.value.is_null()) {
      s.erase(c.key);
    } else {
      // Overwrites one key only; every other key keeps its valid FullSettings value.
      s[c.key] = c.value;
    }
    auto copy = module::ModuleConfig(s);
    ASSERT_FALSE(copy) << c.key;
    EXPECT_EQ(copy.error().text(), c.error);
  }
  // The lists are checked in order: a missing text comes before a bad switch.
  Json s = FullSettings();
  s.erase("air_firmware");
  s["alpaca"] = 1;
  // air_firmware is a text key and alpaca a switch, so the text list is checked before the bool
  // list and only its failure is reported.
  EXPECT_EQ(testing_support::ErrorText(module::ModuleConfig(s)), "missing or invalid module setting: air_firmware");
  // A null settings object gets its own message instead of a per-key one.
  EXPECT_EQ(testing_support::ErrorText(module::ModuleConfig(Json())), "module settings unavailable");
}

}  // namespace
