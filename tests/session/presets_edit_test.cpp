/*
 * Tests the validation of preset edits and the JSON forms of preset records. The CheckPresetEdit
 * cases pin the order of checks: slot, then brightness range, then a brightness of at least 1 for
 * an active preset, then an empty name, forbidden characters and name length, with the first
 * failure reported. The JSON test round-trips records and shows null for absent entries.
 */
#include "session/presets_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/presets.h"

namespace {

// A deleting edit skips the active-brightness rule but not the range or the character rule:
// brightness -1 and "a|b" are refused even with active false.
TEST(CheckPresetEdit, FirstFailureWins) {
  struct Case {
    core::PresetEdit edit;
    std::string err;  // "" when accepted
  } const cases[] = {
      {{5, 0, true, "Lum", 1}, ""},
      {{5, 6, true, "Lum", 4096}, ""},
      {{5, 3, false, "Old", 0}, ""},  // deleting keeps any brightness, 0 included
      {{5, -1, true, "Lum", 100}, "invalid preset slot"},
      {{5, 7, true, "", 99999}, "invalid preset slot"},
      {{5, 0, true, "", 4097}, "brightness must be 0–4096"},
      {{5, 0, false, "Lum", -1}, "brightness must be 0–4096"},
      {{5, 0, true, "", 0}, "an active preset needs a brightness of 1–4096"},
      {{5, 0, true, "", 10}, "enter a name"},
      {{5, 0, false, "a|b", 0}, "[ ] | ( ) and ! are not allowed"},  // also when deleting
      {{5, 0, true, "Lum(1)", 10}, "[ ] | ( ) and ! are not allowed"},
      {{5, 0, true, "abcdefghijk", 10}, "at most 10 characters"},
  };
  for (const auto& c : cases) {
    // The trace names the edit, since the table has no case labels.
    SCOPED_TRACE(c.edit.Name + " slot " + std::to_string(c.edit.Slot));
    auto st = session::CheckPresetEdit(c.edit);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.err);
    }
  }
}

// A revision of 4294967295, the largest 32-bit value, serializes and parses back unchanged.
TEST(PresetRecords, JsonForms) {
  core::Presets none;
  none.Reason = "RIV4 has no flat light";
  EXPECT_EQ(base::Json(none).dump(),
            R"({"available":false,"named":false,"revision":0,"entries":null,"reason":"RIV4 has no flat light"})");
  core::Presets named{true, true, 4294967295u, std::vector<core::Preset>{{0, true, "Lum", 2048}}, ""};
  base::Json j = named;
  EXPECT_EQ(j.dump(),
            R"({"available":true,"named":true,"revision":4294967295,)"
            R"("entries":[{"slot":0,"active":true,"name":"Lum","value":2048}],"reason":""})");
  EXPECT_EQ(j.get<core::Presets>(), named);

  core::PresetResult r;
  EXPECT_EQ(base::Json(r).dump(), R"({"presets":null,"conflict":false,"error":""})");

  auto edit = base::Json::parse(R"({"revision":7,"slot":2,"active":true,"name":"Flat","value":1024})")
                  .get<core::PresetEdit>();
  EXPECT_EQ(edit, (core::PresetEdit{7, 2, true, "Flat", 1024}));
  // A revision that does not fit 32 bits is not taken.
  auto big = base::Json::parse(R"({"revision":4294967296,"slot":1})").get<core::PresetEdit>();
  EXPECT_EQ(big.Revision, 0u);
  // Rejecting the revision does not stop the slot from being read.
  EXPECT_EQ(big.Slot, 1);
}

}  // namespace
