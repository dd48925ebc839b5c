// Panel settings on a USB session against the simulated panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>

#include "base/format.h"
#include "session/fixture.h"
#include "session/settings_table.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;

class Settings : public SessionTest {
 protected:
  // Edits the simulated model before opening, so the session sees this product and capability
  // string when it opens.
  void OpenProduct(int product, const std::string& caps = "v=2,presets=1,heater=0|2") {
    panel.Edit([&](sim::Model& m) {
      m.product = product;
      m.capabilities = caps;
    });
    s = OpenOrDie(kUsbSerial);
    ASSERT_TRUE(s);
  }

  // The serial handed to OpenOrDie; the snapshot test expects it back in Snapshot::Serial.
  static constexpr const char* kUsbSerial = "E66138528B2A4F2C";

  // Setting commands (set, reset, calibration) the panel received from `from` on.
  std::vector<std::string> Writes(std::size_t from) const {
    std::vector<std::string> out;
    for (const auto& c : CommandsFrom(from)) {
      // Every command starting with 'S' counts except STOP and SMOV, which share the letter but
      // change no setting. RSET and any CALM command are added by name. For example "SOBT800" and
      // "CALM600|2400" are kept, while "GOBT" and "STOP" are dropped.
      if ((c[0] == 'S' && c != "STOP" && c != "SMOV") || c == "RSET" || c.starts_with("CALM")) out.push_back(c);
    }
    return out;
  }

  // Texts of the recorder's "info" log entries only, used to check the "Saved N setting(s)"
  // message and its absence.
  std::vector<std::string> Infos() const {
    std::vector<std::string> out;
    for (const auto& l : recorder->Logs()) {
      if (l.Kind == "info") out.push_back(l.Text);
    }
    return out;
  }

  // A failed read is recorded as a non-fatal failure with its error text, and default Settings are
  // returned so the test runs on to its comparisons.
  core::Settings ReadOrDie() {
    auto r = s->ReadSettings();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : core::Settings{};
  }
};

// Builds the read order a full ReadSettings must send: seven GLPV reads when the product's caps
// have Light, then GCLO, then each settingFields get command available for the caps in table
// order, then eighteen GASP reads. For product 1 the 37 commands split as 7 + 1 + 11 + 18.
std::vector<std::string> Expected(int product) {
  const kr4::Caps caps = kr4::CapsOf(product);
  std::vector<std::string> out;
  if (caps.Light) {
    for (int i = 0; i < 7; ++i) out.push_back(base::Sprintf("GLPV%d", i));
  }
  out.push_back("GCLO");
  for (const auto& f : session::settingFields) {
    if (f.AvailableFor(caps)) out.push_back(std::string(f.get));
  }
  for (int i = 0; i < 18; ++i) out.push_back(base::Sprintf("GASP%d", i));
  return out;
}

TEST_F(Settings, FullReadPerProduct) {
  // Each product paired with the number of commands a full read of it sends.
  const std::pair<int, std::size_t> products[] = {{1, 37}, {2, 29}, {3, 32}, {4, 34}, {5, 27}, {9, 32}};
  for (auto [product, count] : products) {
    SCOPED_TRACE(product);
    // The previous product's session is closed so the next open reads the new product.
    if (s) s->Close();
    panel.Edit([&](sim::Model& m) { m.product = product; });
    s = OpenOrDie();
    ASSERT_TRUE(s);
    const std::size_t before = CommandCount();
    core::Settings got = ReadOrDie();
    EXPECT_EQ(CommandsFrom(before), Expected(product));
    EXPECT_EQ(CommandsFrom(before).size(), count);
    // One entry per setting read: presets lists count once.
    const std::size_t lists = (product == 5 ? 1 : 2);
    // The 7 GLPV and 18 GASP reads fill two list entries rather than 25. Product 1: 37 − 25 + 2 =
    // 14 entries. Product 5 sends no GLPV, so only 18 are taken away and one list is added: 27 −
    // 18 + 1 = 10.
    EXPECT_EQ(got.Has.size(), count - (product == 5 ? 18 : 25) + lists);
    EXPECT_EQ(got.Has.count("buttonPresets"), product == 5 ? 0u : 1u);
    EXPECT_EQ(got.Has.count("openingOffset"), product == 1 ? 1u : 0u);
    // A successful read also replaces the session's cached settings.
    EXPECT_EQ(s->Settings(), got);
  }
}

TEST_F(Settings, ValuesAndMissingSettings) {
  OpenProduct(1);
  // GCET is made unknown to the panel, so customOpenCurrent is marked missing with value 0 instead
  // of ending the read.
  panel.Unknown("GCET");
  panel.Edit([](sim::Model& m) {
    m.stored.values["GOBT"] = 800;
    m.stored.circuitLed = false;
    m.customOpen = 90;
  });
  core::Settings got = ReadOrDie();
  EXPECT_EQ(got.CustomOpenCurrent, 0);
  EXPECT_EQ(got.Has.at("customOpenCurrent"), false);
  EXPECT_TRUE(got.Marks("closedPulse"));  // the read went on
  EXPECT_EQ(got.Obstacle, 800);
  EXPECT_EQ(got.CustomOpen, 90);
  EXPECT_FALSE(got.CircuitLed);
  EXPECT_EQ(got.ButtonPresets, (std::vector<int>{512, 2048, 4096, 0, 0, 0, 0}));
  EXPECT_EQ(got.AsiairPresets[17], 4097);

  // Any other failure ends the read; the cache keeps the last full read.
  panel.Answer("GOBT", "(abc)", 1);
  auto failed = s->ReadSettings();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "[GOBT] returned \"abc\"");
  EXPECT_EQ(s->Settings(), got);
}

TEST_F(Settings, SaveWritesInPlanOrderAndVerifiesTheReadBack) {
  OpenProduct(1);
  core::Settings want = ReadOrDie();
  want.Obstacle = 800;
  want.CircuitLed = false;
  want.AsiairMin = 3000;  // raised past the old maximum 2500: the maximum goes first
  want.AsiairMax = 4000;
  want.AsiairPresets[1] = 7;
  want.ButtonPresets[6] = 99;
  want.CustomOpenCurrent = 19;  // refused by the plan
  const std::size_t before = CommandCount();
  auto out = s->SaveSettings(want);
  ASSERT_TRUE(out.ok()) << out.error.error().text();
  // Writes follow the plan's order, not the order the fields were changed in. List entries are
  // written as code|index|value, and the old maximum of 2500 forces SAMA ahead of SAMI.
  EXPECT_EQ(Writes(before),
            (std::vector<std::string>{"SLPV|6|99", "SCLO0", "SAMA4000", "SAMI3000", "SOBT800", "SASP|1|7"}));
  const core::SaveResult& r = *out.value;
  // Saved is sorted and reports the min/max pair as the single name asiairPulse. CustomOpenCurrent
  // 19 lies outside 20–400, so it is neither written nor saved and appears only in Errors.
  EXPECT_EQ(*r.Saved, (std::vector<std::string>{"asiairPresets.1", "asiairPulse", "buttonPresets.6", "circuitLed",
                                                "obstacle"}));
  EXPECT_EQ(r.Errors, (std::map<std::string, std::string>{{"customOpenCurrent", "must be 20–400"}}));
  ASSERT_TRUE(r.Settings);
  EXPECT_EQ(r.Settings->AsiairMin, 3000);
  EXPECT_EQ(s->Settings(), r.Settings);
  EXPECT_EQ(Infos().back(), "Saved 5 setting(s)");
}

TEST_F(Settings, NothingToSaveStillReadsBack) {
  OpenProduct(1);
  core::Settings current = ReadOrDie();
  const std::size_t before = CommandCount();
  const std::size_t infos = Infos().size();
  auto out = s->SaveSettings(current);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(Writes(before).empty());
  // Even with nothing to write, the full 37-command read-back of product 1 is still sent. Saved
  // stays null and no info line is logged.
  EXPECT_EQ(CommandsFrom(before).size(), 37u);
  EXPECT_FALSE(out.value->Saved.has_value());  // nothing written: null
  EXPECT_TRUE(out.value->Errors.empty());
  EXPECT_TRUE(out.value->Settings);
  EXPECT_EQ(Infos().size(), infos);
}

TEST_F(Settings, FailedWritesAndADifferentReadBack) {
  OpenProduct(1);
  core::Settings want = ReadOrDie();
  want.AsiairMin = 3000;
  want.AsiairMax = 4000;
  want.Obstacle = 800;
  want.SettleMs = 900;
  // The refusal of SAMI comes after SAMA4000 was acknowledged, so the read-back shows the new
  // maximum with the old minimum of 500.
  panel.Answer("SAMI3000", "!(busy)");  // the second half of the pulse change fails
  // The read-back of settleMs returns 901 while 900 was written, so that field is reported as
  // stored differently and left out of Saved.
  panel.Answer("GMSD", "(901)");        // the panel keeps something else
  auto out = s->SaveSettings(want);
  ASSERT_TRUE(out.ok());
  const core::SaveResult& r = *out.value;
  EXPECT_EQ(*r.Saved, std::vector<std::string>{"obstacle"});
  EXPECT_EQ(r.Errors.at("settleMs"), "the panel stored a different value");
  ASSERT_EQ(r.Errors.count("asiairPulse"), 1u);
  EXPECT_NE(r.Errors.at("asiairPulse").find("busy"), std::string::npos);
  EXPECT_EQ(r.Settings->AsiairMax, 4000);  // the first half stays written
  EXPECT_EQ(r.Settings->AsiairMin, 500);

  // Everything written comes back different: an empty list, not null.
  panel.Answer("GOBT", "(1000)");
  want = *r.Settings;
  want.Obstacle = 1500;
  auto again = s->SaveSettings(want);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value->Saved, std::vector<std::string>{});
}

TEST_F(Settings, ReadBackFailureDropsTheCacheSoTheNextSaveStillWrites) {
  OpenProduct(1);
  core::Settings want = ReadOrDie();
  want.Obstacle = 800;
  want.CircuitLed = false;
  // The first command of the read-back fails once. Every acknowledged write then carries the same
  // combined error, Saved and Settings are null, and the session's cache is cleared.
  panel.Answer("GCLO", "(abc)", 1);  // the read-back's first command fails
  auto out = s->SaveSettings(want);
  ASSERT_TRUE(out.ok());
  const std::string why = "write acknowledged, readback failed: [GCLO] returned \"abc\"";
  EXPECT_EQ(out.value->Errors, (std::map<std::string, std::string>{{"circuitLed", why}, {"obstacle", why}}));
  EXPECT_FALSE(out.value->Saved.has_value());
  EXPECT_FALSE(out.value->Settings.has_value());
  EXPECT_FALSE(s->Settings().has_value());

  // The panel holds 800 now; going back to 2000 must be written, not planned away.
  want.Obstacle = 2000;
  const std::size_t before = CommandCount();
  // With the cache gone, 2000 is not mistaken for the value already held. Only SOBT2000 goes out,
  // because the panel already holds circuitLed false.
  auto back = s->SaveSettings(want);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(Writes(before), std::vector<std::string>{"SOBT2000"});
  EXPECT_EQ(*back.value->Saved, std::vector<std::string>{"obstacle"});

  // Nothing written and nothing refused: the read error comes back with the result.
  panel.Answer("GCLO", "(abc)", 2);
  auto failed = s->SaveSettings(want);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error.error().text(), "[GCLO] returned \"abc\"");
  ASSERT_TRUE(failed.value);
  EXPECT_FALSE(failed.value->Saved.has_value());
  EXPECT_TRUE(failed.value->Errors.empty());
}

TEST_F(Settings, ResetDefaultsReadsAfterTheResetSettles) {
  OpenProduct(1);
  panel.Edit([](sim::Model& m) { m.stored.values["GOBT"] = 800; });
  ReadOrDie();
  const std::size_t before = CommandCount();
  // ResetDefaults runs on its own thread because, after RSET, it waits on the manual clock before
  // reading the settings back.
  auto reset = std::async(std::launch::async, [&] { return s->ResetDefaults(); });
  ASSERT_TRUE(panel.WaitFor("RSET", 5s));
  ASSERT_TRUE(manual->AwaitSleepers(2));  // the poller and the reset's wait
  // A short real pause lets any premature read show up in the command log before the clock is
  // advanced.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(CommandsFrom(before), std::vector<std::string>{"RSET"});
  // Advancing 300ms ends the reset's wait. The read that follows sees the default obstacle of 2000
  // and refreshes the cache.
  manual->Advance(300ms);
  auto got = reset.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->Obstacle, 2000);
  EXPECT_EQ(s->Settings(), *got);
}

TEST_F(Settings, SnapshotDifferencesAndRestoreBetweenFirmware) {
  // The old firmware does not know the obstacle threshold.
  panel.Unknown("GOBT");
  panel.Edit([](sim::Model& m) {
    m.stored.values["GMJO"] = 120;
    m.stored.values["GOPU"] = 600;
    m.stored.values["GCPU"] = 2400;
    m.heaterMode = 2;
  });
  OpenProduct(1);
  // One "(!500)" reply to GLBR makes the snapshot's Brightness -1 instead of failing the snapshot.
  panel.Answer("GLBR", "(!500)", 1);
  auto snap = s->Snapshot();
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_EQ(snap->Serial, kUsbSerial);
  EXPECT_EQ(snap->Product, 1);
  EXPECT_EQ(snap->Brightness, -1);  // GLBR failed
  EXPECT_EQ(snap->Heater, 2);
  EXPECT_TRUE(std::regex_match(snap->Time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << snap->Time;
  EXPECT_EQ(snap->Settings->Has.at("obstacle"), false);
  // The snapshot survives a JSON round trip unchanged.
  EXPECT_EQ(base::Json(*snap).get<session::Snapshot>(), *snap);

  // The update: new firmware knows the threshold, the values went back to defaults.
  panel.Clear("GOBT");
  panel.Edit([](sim::Model& m) {
    m.stored = sim::Stored{};
    m.stored.values["GOBT"] = 1500;
    m.heaterMode = 0;
    m.brightness = 100;
  });
  // Each difference is a label with the snapshot value and the current one. Obstacle is missing
  // from the snapshot and does not appear.
  auto diff = s->Differences(*snap);
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, (std::vector<std::string>{"Motor opening offset: 120 → 300", "Open end position: 600 → 500",
                                             "Closed end position: 2400 → 2500"}));

  session::Snapshot withBrightness = *snap;
  withBrightness.Brightness = 1800;
  const std::size_t before = CommandCount();
  auto out = s->Restore(&withBrightness);
  ASSERT_TRUE(out.ok()) << out.error.error().text();
  // No threshold is written: the old firmware never read one.
  EXPECT_EQ(Writes(before), (std::vector<std::string>{"SMJO120", "CALM600|2400", "SLBR1800", "SHTM2"}));
  EXPECT_EQ(*out.value->Saved, (std::vector<std::string>{"openingOffset", "calibration"}));
  EXPECT_TRUE(out.value->Errors.empty());
  panel.Edit([](sim::Model& m) { EXPECT_EQ(m.stored.values["GOBT"], 1500); });
  ASSERT_TRUE(s->Settings());
  EXPECT_EQ(s->Settings()->OpenedPulse, 600);  // manual calibration updates the cache

  // End positions that already match are not written again; heater 1 and brightness 0 are not restored.
  session::Snapshot same = *snap;
  // Heater 1 and brightness 0 are not restored. Every other value already matches, so nothing is
  // written.
  same.Heater = 1;
  same.Brightness = 0;
  const std::size_t again = CommandCount();
  ASSERT_TRUE(s->Restore(&same).ok());
  EXPECT_TRUE(Writes(again).empty());
}

TEST_F(Settings, RestoreRefusals) {
  OpenProduct(1);
  // A null pointer and a default Snapshot are both refused as "no snapshot".
  auto none = s->Restore(nullptr);
  EXPECT_EQ(testing_support::ErrorText(none.error), "no snapshot");
  session::Snapshot empty;
  EXPECT_EQ(testing_support::ErrorText(s->Restore(&empty).error), "no snapshot");

  auto snap = s->Snapshot();
  ASSERT_TRUE(snap);
  snap->Serial = "OTHER";
  // The obstacle is changed so that a restore that went ahead would have something to write.
  snap->Settings->Obstacle = 800;
  const std::size_t before = CommandCount();
  auto other = s->Restore(&*snap);
  EXPECT_FALSE(other.ok());
  EXPECT_EQ(testing_support::ErrorText(other.error), "the settings backup belongs to a different panel");
  EXPECT_TRUE(Writes(before).empty());
  snap->Serial = "";  // an empty serial on either side proceeds
  auto out = s->Restore(&*snap);
  ASSERT_TRUE(out.ok());
  // The heater mode 0 that Snapshot read is written back as SHTM0 along with the changed obstacle.
  EXPECT_EQ(Writes(before), (std::vector<std::string>{"SOBT800", "SHTM0"}));  // the heater mode 0 it read too
}

}  // namespace
