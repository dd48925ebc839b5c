/*
 * Tests the planning of settings writes and what follows from them. Plan compares current and
 * wanted settings and returns changes in a fixed writing order, each with a key, a panel command
 * and an operation record, plus per-key errors for out-of-range values. Verify trims a save result
 * to keys the read-back confirms. ValuesFromSettings and SettingsFromValues convert settings to
 * and from backup answers keyed by read command, and Diff lists readable change lines. Full() is
 * the shared baseline that each test edits.
 */
#include "session/settings_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "kr4/caps.h"
#include "session/settings_table.h"

namespace {

using session::Change;
using session::Plan;

// Settings of product 1 as a full read gives them: every setting answered.
core::Settings Full() {
  core::Settings s;
  // Marks the three grouped keys and every row of the settings table as answered, so Plan and
  // Verify consider all of them.
  for (const char* k : {"buttonPresets", "circuitLed", "asiairPresets"}) s.Has[k] = true;
  for (const auto& f : session::settingFields) s.Has[std::string(f.key)] = true;
  s.ButtonPresets = {100, 200, 300, 400, 500, 600, 700};
  s.OpeningOffset = 300;
  s.ClosingOffset = 300;
  s.SettleMs = 500;
  s.CustomOpen = 0;
  s.CustomOpenCurrent = 100;
  s.Obstacle = 2000;
  s.AsiairOff = 0;
  // ASIAIR presets step by 200, so slot 17 holds 3400, the value the backup tests expect for
  // GASP17.
  for (int i = 0; i < 18; ++i) s.AsiairPresets[i] = i * 200;
  s.AsiairMin = 100;
  s.AsiairMax = 200;
  s.OpenedPulse = 500;
  s.ClosedPulse = 2500;
  return s;
}

// Extracts the change keys in plan order, for comparing lists.
std::vector<std::string> Keys(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Key);
  return out;
}

TEST(Plan, EqualSettingsGiveNothing) {
  auto p = Plan(Full(), Full());
  EXPECT_TRUE(p.Changes.empty());
  EXPECT_TRUE(p.Errors.empty());
}

// The fields are changed out of order, but the plan writes button presets, the circuit LED, the
// pulse range, the table rows and the ASIAIR presets in that sequence. Button presets carry an
// SLPV command and a null operation. A maximum-only change still records both ends of the pulse
// range.
TEST(Plan, EveryKindInTheOrderOfWriting) {
  core::Settings cur = Full(), want = Full();
  want.AsiairPresets[17] = 4097;
  want.Obstacle = 800;
  want.OpeningOffset = 120;
  want.AsiairOff = 4097;
  want.AsiairMax = 300;
  want.CircuitLed = true;
  want.ButtonPresets[6] = 4096;
  want.ButtonPresets[0] = 0;
  auto p = Plan(cur, want);
  EXPECT_TRUE(p.Errors.empty());
  ASSERT_EQ(Keys(p.Changes), (std::vector<std::string>{"buttonPresets.0", "buttonPresets.6", "circuitLed",
                                                        "asiairPulse", "openingOffset", "obstacle", "asiairOff",
                                                        "asiairPresets.17"}));
  const std::vector<Change> expected{
      {"buttonPresets.0", "SLPV|0|0", nullptr},
      {"buttonPresets.6", "SLPV|6|4096", nullptr},
      {"circuitLed", "SCLO1", {{"operation", "settings.set"}, {"key", "circuit_led"}, {"value", 1}}},
      {"asiairPulse", "SAMA300", {{"operation", "asiair.pulse"}, {"min", 100}, {"max", 300}}},
      {"openingOffset", "SMJO120", {{"operation", "settings.set"}, {"key", "opening_offset"}, {"value", 120}}},
      {"obstacle", "SOBT800", {{"operation", "settings.set"}, {"key", "obstacle"}, {"value", 800}}},
      {"asiairOff", "SAOP4097", {{"operation", "settings.set"}, {"key", "asiair_off"}, {"value", 4097}}},
      {"asiairPresets.17", "SASP|17|4097", {{"operation", "asiair.preset"}, {"slot", 17}, {"value", 4097}}},
  };
  // The keys were asserted above, so here only commands and operation records are compared, by
  // their JSON text.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(p.Changes[i].Cmd, expected[i].Cmd) << expected[i].Key;
    EXPECT_EQ(p.Changes[i].Op.dump(), expected[i].Op.dump()) << expected[i].Key;
  }
}

// The order keeps the minimum below the maximum after each command. Raising 100–200 to 300–400
// sets the maximum first, because a minimum of 300 under a maximum of 200 would break that.
// Lowering sets the minimum first. A change on one side sends only that side.
TEST(Plan, PulseRangeCommandOrder) {
  struct Case {
    int curMin, curMax, wantMin, wantMax;
    std::string cmd;
  } const cases[] = {
      {100, 200, 300, 400, "SAMA400;SAMI300"},  // raising past the old maximum: maximum first
      {300, 400, 100, 200, "SAMI100;SAMA200"},  // lowering: minimum first
      {100, 200, 100, 300, "SAMA300"},
      {100, 200, 150, 200, "SAMI150"},
      {100, 200, 200, 300, "SAMA300;SAMI200"},  // new minimum equal to the old maximum
      {0, 40000, 0, 1, "SAMA1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    core::Settings cur = Full(), want = Full();
    cur.AsiairMin = c.curMin;
    cur.AsiairMax = c.curMax;
    want.AsiairMin = c.wantMin;
    want.AsiairMax = c.wantMax;
    auto p = Plan(cur, want);
    ASSERT_EQ(p.Changes.size(), 1u);
    EXPECT_EQ(p.Changes[0].Key, "asiairPulse");
    EXPECT_EQ(p.Changes[0].Cmd, c.cmd);
    EXPECT_TRUE(p.Errors.empty());
  }
}

TEST(Plan, BadPulseRangeIsRefusedWhileOthersArePlanned) {
  const std::string msg = "minimum pulse must be below the maximum (0–40000)";
  // Equal ends, inverted ends, a negative minimum and a maximum above 40000 are all refused under
  // the asiairMin key, while the unrelated settleMs change is still planned.
  for (auto [min, max] : {std::pair{300, 300}, {400, 300}, {-1, 300}, {100, 40001}}) {
    SCOPED_TRACE(base::Sprintf("%d-%d", min, max));
    core::Settings want = Full();
    want.AsiairMin = min;
    want.AsiairMax = max;
    want.SettleMs = 900;
    auto p = Plan(Full(), want);
    EXPECT_EQ(Keys(p.Changes), std::vector<std::string>{"settleMs"});
    EXPECT_EQ(p.Errors, (std::map<std::string, std::string>{{"asiairMin", msg}}));
  }
}

TEST(Plan, RangesOfEachKind) {
  using Setter = void (*)(core::Settings&, int);
  struct Case {
    const char* what;
    Setter set;
    int value;
    std::string key;  // of the change or the error
    std::string err;  // "" when accepted
  };
  // Capture-less lambdas convert to the plain function pointer type Setter.
  Setter obstacle = [](core::Settings& s, int v) { s.Obstacle = v; };
  Setter current = [](core::Settings& s, int v) { s.CustomOpenCurrent = v; };
  Setter settle = [](core::Settings& s, int v) { s.SettleMs = v; };
  Setter asiairOff = [](core::Settings& s, int v) { s.AsiairOff = v; };
  Setter asiairPreset = [](core::Settings& s, int v) { s.AsiairPresets[4] = v; };
  Setter button = [](core::Settings& s, int v) { s.ButtonPresets[2] = v; };
  const std::string off = "must be 0 (off) or 500–4000";
  // The bounds pinned here are obstacle 0 or 500–4000, open current 20–400, settle at most 2000,
  // port off at most 4097, ASIAIR presets 0–4097 and button presets 0–4096, each with its own
  // message.
  const Case cases[] = {
      {"obstacle off", obstacle, 0, "obstacle", ""},
      {"obstacle lowest", obstacle, 500, "obstacle", ""},
      {"obstacle highest", obstacle, 4000, "obstacle", ""},
      {"obstacle 1", obstacle, 1, "obstacle", off},
      {"obstacle 499", obstacle, 499, "obstacle", off},
      {"obstacle 4001", obstacle, 4001, "obstacle", off},
      {"obstacle -1", obstacle, -1, "obstacle", off},
      {"current 19", current, 19, "customOpenCurrent", "must be 20–400"},
      {"current 20", current, 20, "customOpenCurrent", ""},
      {"current 401", current, 401, "customOpenCurrent", "must be 20–400"},
      {"settle 2001", settle, 2001, "settleMs", "must be 0–2000"},
      {"port off 4097", asiairOff, 4097, "asiairOff", ""},
      {"port off 4098", asiairOff, 4098, "asiairOff", "must be 0–4097"},
      {"asiair preset 4097", asiairPreset, 4097, "asiairPresets.4", ""},
      {"asiair preset 4098", asiairPreset, 4098, "asiairPresets.4", "invalid value"},
      {"asiair preset -1", asiairPreset, -1, "asiairPresets.4", "invalid value"},
      {"button preset 4096", button, 4096, "buttonPresets.2", ""},
      {"button preset 4097", button, 4097, "buttonPresets.2", "must be 0–4096"},
      {"button preset -1", button, -1, "buttonPresets.2", "must be 0–4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Settings want = Full();
    c.set(want, c.value);
    auto p = Plan(Full(), want);
    if (c.err.empty()) {
      EXPECT_TRUE(p.Errors.empty());
      EXPECT_EQ(Keys(p.Changes), std::vector<std::string>{c.key});
    } else {
      EXPECT_TRUE(p.Changes.empty());
      EXPECT_EQ(p.Errors, (std::map<std::string, std::string>{{c.key, c.err}}));
    }
  }
}

TEST(Plan, OnlyWhatThePanelOffers) {
  core::Settings cur = Full(), want = Full();
  // A row that is erased or marked false is skipped, and the pulse range is skipped when either
  // row is missing.
  cur.Has.erase("obstacle");
  cur.Has["circuitLed"] = false;
  cur.Has.erase("asiairMax");  // the pulse range needs both rows
  want.Obstacle = 800;
  want.CircuitLed = true;
  want.AsiairMin = 150;
  want.OpenedPulse = 600;  // read only
  want.ClosedPulse = 2400;
  // Arrays of the wrong length are ignored whole, so their out-of-range first values raise no
  // error.
  want.ButtonPresets.pop_back();  // six entries: ignored, no error
  want.ButtonPresets[0] = 9999;
  want.AsiairPresets.push_back(1);  // nineteen: ignored
  want.AsiairPresets[0] = 9999;
  auto p = Plan(cur, want);
  EXPECT_TRUE(p.Changes.empty()) << p.Changes[0].Key;
  EXPECT_TRUE(p.Errors.empty());
}

TEST(Verify, KeepsOnlyConfirmedKeysSorted) {
  core::Settings want = Full();
  want.CircuitLed = true;
  want.AsiairPresets[3] = 7;
  want.ButtonPresets[0] = 1;
  want.Obstacle = 800;
  want.SettleMs = 10;
  want.AsiairMin = 1;
  core::Settings back = want;
  // The buttonPresets mark is missing from the read-back, so its saved key moves to the errors.
  back.Has.erase("buttonPresets");  // not returned
  back.SettleMs = 11;               // stored differently
  core::SaveResult r;
  r.Saved = std::vector<std::string>{"circuitLed", "settleMs", "buttonPresets.0", "asiairPresets.3",
                                     "obstacle",   "asiairPulse"};
  r.Errors["asiairOff"] = "refused";
  // Confirmed keys stay in Saved, sorted. A key whose row is missing or whose value differs moves
  // to Errors with its reason, and an error already present is kept.
  session::Verify(r, want, back);
  EXPECT_EQ(*r.Saved,
            (std::vector<std::string>{"asiairPresets.3", "asiairPulse", "circuitLed", "obstacle"}));
  EXPECT_EQ(r.Errors, (std::map<std::string, std::string>{
                          {"asiairOff", "refused"},
                          {"buttonPresets.0", "the panel did not return this setting"},
                          {"settleMs", "the panel stored a different value"},
                      }));
}

TEST(Verify, PulseNeedsBothRowsAndBothValues) {
  core::Settings want = Full();
  want.AsiairMin = 150;
  want.AsiairMax = 250;
  // The three variants are: the maximum row is missing, the maximum is stored differently, or both
  // ends match (the only variant that stays saved).
  for (int variant = 0; variant < 3; ++variant) {
    core::Settings back = want;
    std::string err;
    if (variant == 0) {
      back.Has["asiairMax"] = false;
      err = "the panel did not return this setting";
    } else if (variant == 1) {
      back.AsiairMax = 200;
      err = "the panel stored a different value";
    }
    core::SaveResult r;
    r.Saved = std::vector<std::string>{"asiairPulse"};
    session::Verify(r, want, back);
    SCOPED_TRACE(variant);
    if (err.empty()) {
      EXPECT_EQ(*r.Saved, std::vector<std::string>{"asiairPulse"});
      EXPECT_TRUE(r.Errors.empty());
    } else {
      EXPECT_TRUE(r.Saved->empty());
      EXPECT_EQ(r.Errors.at("asiairPulse"), err);
    }
  }
}

TEST(Verify, NullSavedStaysNull) {
  core::SaveResult r;
  // Verify leaves a Saved of null alone rather than making an empty list.
  session::Verify(r, Full(), Full());
  EXPECT_FALSE(r.Saved.has_value());
}

TEST(BackupValues, RoundTripPerProduct) {
  // Products 0 to 5 are each round-tripped with only the rows that product offers.
  for (int product : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(product);
    const kr4::Caps caps = kr4::CapsOf(product);
    // What a full read of this product gives: only the rows it offers.
    core::Settings s = Full();
    for (const auto& f : session::settingFields) {
      if (!f.AvailableFor(caps)) s.Has.erase(std::string(f.key));
    }
    auto values = session::ValuesFromSettings(s);
    // Button presets are left out of the backup values, so the restored settings carry seven zeros
    // with their mark removed.
    EXPECT_EQ(values.count("GLPV0"), 0u);
    EXPECT_EQ(values.at("GASP17"), "(3400)");
    core::Settings back = session::SettingsFromValues(values, caps);
    core::Settings expected = s;
    expected.Has.erase("buttonPresets");
    expected.ButtonPresets = std::vector<int>(7, 0);
    for (const auto& f : session::settingFields) {
      // Fields the product lacks read back as 0; the table holds each field as a pointer to a
      // member of Settings.
      if (!f.AvailableFor(caps)) expected.*(f.field) = 0;
    }
    EXPECT_EQ(back, expected);
  }
}

TEST(BackupValues, ValueFormAndMissingValues) {
  core::Settings s = Full();
  s.CircuitLed = true;
  s.OpeningOffset = 120;
  auto values = session::ValuesFromSettings(s);
  EXPECT_EQ(values.at("GMJO"), "(120)");
  EXPECT_EQ(values.at("GCLO"), "(1)");
  EXPECT_EQ(values.at("GOPU"), "(500)");
  // One circuit LED value, the eleven table values Full() fills and the eighteen ASIAIR presets,
  // with no button presets.
  EXPECT_EQ(values.size(), 1u + 11u + 18u);

  values["GCLO"] = "(2)";               // any number but 1 is off
  values.erase("GASP17");               // one preset missing
  values["GOBT"] = "!(refused)";        // a refusal
  values["GMSD"] = "(abc)";             // not a number
  values["GCET"] = "(99999999999)";     // too large for a number
  values["GAOP"] = "(!100)";            // unknown to the panel
  auto got = session::SettingsFromValues(values, kr4::CapsOf(1));
  EXPECT_FALSE(got.CircuitLed);
  // A value of 2 still counts as an answer, so the row stays marked while reading as off.
  EXPECT_TRUE(got.Marks("circuitLed"));
  // One missing ASIAIR preset unmarks the whole group, yet the presets that were present are still
  // filled in.
  EXPECT_EQ(got.Has.at("asiairPresets"), false);
  EXPECT_EQ(got.AsiairPresets[17], 0);
  EXPECT_EQ(got.AsiairPresets[16], 3200);
  // A refusal, a non-number, an overflowing number and an unknown answer all leave the row
  // unmarked.
  for (const char* k : {"obstacle", "settleMs", "customOpenCurrent", "asiairOff"}) {
    EXPECT_EQ(got.Has.count(k), 0u) << k;
  }
  EXPECT_EQ(got.OpeningOffset, 120);

  // Product 2 has no motor: its motor rows are skipped even when present.
  auto p2 = session::SettingsFromValues(values, kr4::CapsOf(2));
  EXPECT_EQ(p2.Has.count("openingOffset"), 0u);
  EXPECT_EQ(p2.OpeningOffset, 0);
  EXPECT_EQ(p2.Has.count("openedPulse"), 0u);
}

TEST(Diff, Lines) {
  // Equal settings give no lines.
  EXPECT_TRUE(session::Diff(Full(), Full()).empty());
  core::Settings before = Full(), after = Full();
  before.Obstacle = 0;
  after.Obstacle = 800;
  after.ButtonPresets[0] = 101;
  after.CircuitLed = true;
  after.ClosedPulse = 2600;
  after.AsiairPresets[17] = 1;
  after.AsiairMin = 0;
  after.SettleMs = 1;
  before.Has.erase("settleMs");  // marked on one side only: no line
  // Lines follow the table order, not the order of the edits. The LED line shows only its label,
  // and ASIAIR preset numbers count from 1. The settleMs change gives no line because only one
  // side marks it.
  EXPECT_EQ(session::Diff(before, after), (std::vector<std::string>{
                                              "Button preset 1: 100 → 101",
                                              "Circuit LED",
                                              "Obstacle detection threshold: 0 → 800",
                                              "ASIAIR minimum pulse: 100 → 0",
                                              "Closed end position: 2500 → 2600",
                                              "ASIAIR preset 18: 3400 → 1",
                                          }));
}

TEST(SettingsRecord, JsonFormAndNulls) {
  core::Settings s = Full();
  base::Json j = s;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Keys come out in this fixed order, "has" first, and parsing the result gives back equal
  // settings.
  EXPECT_EQ(keys, (std::vector<std::string>{"has", "buttonPresets", "circuitLed", "openingOffset", "closingOffset",
                                            "settleMs", "customOpen", "customOpenCurrent", "obstacle", "asiairOff",
                                            "asiairPresets", "asiairMin", "asiairMax", "openedPulse",
                                            "closedPulse"}));
  EXPECT_EQ(j.get<core::Settings>(), s);

  core::SaveResult r;
  // A null Saved serializes as null, and an empty one as an empty array.
  EXPECT_EQ(base::Json(r).dump(), R"({"saved":null,"errors":{},"settings":null})");
  r.Saved = std::vector<std::string>{};
  EXPECT_EQ(base::Json(r).dump(), R"({"saved":[],"errors":{},"settings":null})");

  // Lenient reading: wrong types keep the defaults.
  auto got = base::Json::parse(R"({"obstacle":"x","has":{"obstacle":true},"asiairMin":5})").get<core::Settings>();
  EXPECT_EQ(got.Obstacle, 0);
  EXPECT_TRUE(got.Marks("obstacle"));
  EXPECT_EQ(got.AsiairMin, 5);
}

}  // namespace

namespace {

TEST(Overlay, TakesOnlyWhatTheOtherRecordAnswered) {
  core::Settings current = Full();
  core::Settings old;  // an older firmware's read: no obstacle threshold, presets incomplete
  old.Has = {{"openingOffset", true}, {"obstacle", false}, {"circuitLed", true}, {"asiairPresets", false}};
  old.OpeningOffset = 120;
  old.Obstacle = 0;
  old.CircuitLed = true;
  old.AsiairPresets[0] = 9;
  // Only rows marked true in `old` are copied over `current`; its unmarked obstacle of 0 and its
  // ASIAIR preset of 9 are ignored.
  core::Settings got = session::Overlay(current, old);
  core::Settings want = current;
  want.OpeningOffset = 120;
  want.CircuitLed = true;
  EXPECT_EQ(got, want);
  // Planning the overlay writes only the answered values.
  EXPECT_EQ(Keys(session::Plan(current, got).Changes), (std::vector<std::string>{"circuitLed", "openingOffset"}));
}

}  // namespace
