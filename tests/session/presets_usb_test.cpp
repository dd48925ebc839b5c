// Brightness presets on a USB session against the simulated panel.
#include <gtest/gtest.h>

#include "base/format.h"
#include "session/fixture.h"
#include "support/result_text.h"

namespace {

using testing_support::SessionTest;

// Opens sessions on panels of chosen product and capabilities and filters the command log down to
// preset reads and writes.
class Presets : public SessionTest {
 protected:
  // Sets the product and capability string before opening so the handshake sees them; ASSERT only
  // ends this helper, so callers still run on if opening fails.
  void OpenWith(int product, const std::string& caps) {
    panel.Edit([&](sim::Model& m) {
      m.product = product;
      m.capabilities = caps;
    });
    s = OpenOrDie();
    ASSERT_TRUE(s);
  }
  void OpenNamed() { OpenWith(1, "v=2,presets=1"); }

  // Keeps only the preset commands sent since `from`, dropping the polls and anything else in
  // between.
  std::vector<std::string> PresetCommands(std::size_t from) const {
    std::vector<std::string> out;
    for (const auto& c : CommandsFrom(from)) {
      if (c.starts_with("GNPR") || c.starts_with("SNPR") || c.starts_with("GLPV") || c.starts_with("SLPV")) {
        out.push_back(c);
      }
    }
    return out;
  }

  // Builds the per-slot commands, numbered from 0: Reads("GNPR%d", 3) gives GNPR0, GNPR1, GNPR2.
  static std::vector<std::string> Reads(const char* format, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(base::Sprintf(format, i));
    return out;
  }
};

// A panel with v=2 and presets=1 returns named records: revision 1, seven slots, inactive slots
// with brightness 0.
TEST_F(Presets, NamedRecords) {
  OpenNamed();
  auto p = s->ReadPresets();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->Available);
  EXPECT_TRUE(p->Named);
  EXPECT_EQ(p->Revision, 1u);
  ASSERT_EQ(p->Entries->size(), 7u);
  EXPECT_EQ((*p->Entries)[1], (core::Preset{1, true, "Medium", 2048}));
  EXPECT_EQ((*p->Entries)[6], (core::Preset{6, false, "Preset 7", 0}));
}

TEST_F(Presets, ReadAgainWhileTheRevisionMoves) {
  OpenNamed();
  // Another writer moves the revision between slot 2 and slot 3 once: the read starts over.
  panel.Answer("GNPR3", "(2|0|0|Other)", 1);
  std::size_t before = CommandCount();
  auto p = s->ReadPresets();
  ASSERT_TRUE(p);
  // The move seen at slot 3 restarts the read, giving GNPR0 to GNPR3 and then a full pass of GNPR0
  // to GNPR6; the result still carries revision 1.
  std::vector<std::string> want = Reads("GNPR%d", 4);
  for (const auto& c : Reads("GNPR%d", 7)) want.push_back(c);
  EXPECT_EQ(PresetCommands(before), want);
  EXPECT_EQ(p->Revision, 1u);

  // Three changed answers for slot 3 leave no attempt that ReadPresets makes able to finish, so it
  // fails with the retry text.
  panel.Answer("GNPR3", "(2|0|0|Other)", 3);
  auto failed = s->ReadPresets();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "the presets kept changing while being read — try again");
}

TEST_F(Presets, OlderFirmwareAndUnavailableRecords) {
  // The "old" capabilities give unnamed records read through GLPV: the names come out as "Preset
  // N", the revision as 0, and every slot reads active.
  OpenWith(1, "old");
  auto p = s->ReadPresets();
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_TRUE(p->Available);
  EXPECT_FALSE(p->Named);
  EXPECT_EQ(p->Revision, 0u);
  ASSERT_EQ(p->Entries->size(), 7u);
  EXPECT_EQ((*p->Entries)[0], (core::Preset{0, true, "Preset 1", 512}));
  EXPECT_EQ((*p->Entries)[6], (core::Preset{6, true, "Preset 7", 0}));

  // One slot answering "(!100)" makes the whole record unavailable: the result is still ok, but
  // without entries and with a reason.
  panel.Answer("GLPV2", "(!100)", 1);
  p = s->ReadPresets();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->Available);
  EXPECT_EQ(p->Reason, "this firmware has no brightness presets");
  EXPECT_FALSE(p->Entries.has_value());
}

TEST_F(Presets, NoRecordToReadOrWrite) {
  struct Case {
    int product;
    std::string caps, reason;
  } const cases[] = {
      {5, "v=2,presets=1", "RIV4 has no flat light"},
      {1, "v=2", "the panel's preset record is unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Each case reopens the session with its own product, so the previous one is closed first.
    if (s) s->Close();
    OpenWith(c.product, c.caps);
    const std::size_t before = CommandCount();
    auto p = s->ReadPresets();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->Available);
    EXPECT_EQ(p->Reason, c.reason);
    // The save is refused with the same reason as the read, and neither sends a command.
    auto saved = s->SavePreset({1, 0, true, "Lum", 100});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(testing_support::ErrorText(saved.error), c.reason);
    EXPECT_TRUE(CommandsFrom(before).empty());
  }
}

TEST_F(Presets, SaveNamedEdits) {
  OpenNamed();
  std::size_t before = CommandCount();
  // Surrounding spaces are trimmed from the name before sending; the command carries revision,
  // slot, active flag, brightness and name in that order.
  auto out = s->SavePreset({1, 3, true, "  Flats ", 1500});
  ASSERT_TRUE(out.ok()) << out.error.error().text();
  EXPECT_EQ(PresetCommands(before)[0], "SNPR1|3|1|1500|Flats");
  EXPECT_EQ(out.value->Error, "");
  EXPECT_FALSE(out.value->Conflict);
  EXPECT_EQ(out.value->Presets->Revision, 2u);
  EXPECT_EQ((*out.value->Presets->Entries)[3], (core::Preset{3, true, "Flats", 1500}));

  // A stale revision: the panel refuses, the fresh presets come back, no error.
  out = s->SavePreset({1, 3, true, "Again", 10});
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value->Conflict);
  EXPECT_EQ(out.value->Error, "the presets were changed elsewhere — review them and edit again");
  EXPECT_EQ((*out.value->Presets->Entries)[3].Name, "Flats");

  // Deleting: the slot reads inactive, whatever name and brightness it keeps.
  out = s->SavePreset({2, 3, false, "Flats", 1500});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value->Error, "");
  EXPECT_FALSE((*out.value->Presets->Entries)[3].Active);

  // The panel keeps something else.
  panel.Answer("GNPR1", "(4|1|2000|Medium)", 1);
  out = s->SavePreset({3, 1, true, "Medium", 2100});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value->Error, "the panel stored a different preset");
}

TEST_F(Presets, EditsRefusedBeforeAnythingIsSent) {
  OpenNamed();
  const std::size_t before = CommandCount();
  const std::pair<core::PresetEdit, std::string> cases[] = {
      {{1, 0, true, "a|b", 100}, "[ ] | ( ) and ! are not allowed"},
      {{1, 0, true, "Lum(1)", 100}, "[ ] | ( ) and ! are not allowed"},
      {{1, 0, true, "Hi!", 100}, "[ ] | ( ) and ! are not allowed"},
      {{1, 0, true, "Lum", 0}, "an active preset needs a brightness of 1–4096"},
      {{1, 7, true, "Lum", 10}, "invalid preset slot"},
      {{1, 0, true, "   ", 10}, "enter a name"},
  };
  // Each edit fails before any command is sent and returns no presets.
  for (const auto& [edit, err] : cases) {
    auto out = s->SavePreset(edit);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.error().text(), err);
    EXPECT_FALSE(out.value.has_value());
  }
  EXPECT_TRUE(CommandsFrom(before).empty());
}

TEST_F(Presets, SaveOnOlderFirmware) {
  OpenWith(1, "old");
  const std::size_t before = CommandCount();
  const std::pair<core::PresetEdit, std::string> refused[] = {
      {{0, 7, true, "x", 10}, "invalid preset slot"},
      {{0, 0, true, "x", 5000}, "brightness must be 0–4096"},
      {{0, 0, false, "x", 10}, "this firmware cannot delete presets"},
  };
  // On this firmware a delete is refused as well as a bad slot or an out-of-range brightness.
  for (const auto& [edit, err] : refused) EXPECT_EQ(testing_support::ErrorText(s->SavePreset(edit).error), err);
  EXPECT_TRUE(CommandsFrom(before).empty());
  auto out = s->SavePreset({0, 2, true, "ignored", 700});
  ASSERT_TRUE(out.ok());
  // A save writes SLPV with slot and brightness only and then re-reads every slot; the given name
  // is dropped and the slot reads "Preset 3".
  EXPECT_EQ(PresetCommands(before), [] {
    std::vector<std::string> want{"SLPV|2|700"};
    for (int i = 0; i < 7; ++i) want.push_back(base::Sprintf("GLPV%d", i));
    return want;
  }());
  EXPECT_EQ((*out.value->Presets->Entries)[2], (core::Preset{2, true, "Preset 3", 700}));
}

}  // namespace
