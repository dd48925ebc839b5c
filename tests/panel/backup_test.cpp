// The panel settings file on the simulated panel: export, restore with
// read-back, refused files and the ordered write's error entries.
#include <gtest/gtest.h>

#include "base/text.h"
#include "panel/backup_file.h"
#include "panel/usb_device.h"
#include "panel/support.h"
#include "real/real.h"
#include "session/settings_plan.h"
#include "sim/panel.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// gtest builds a new fixture for each test, so every test starts with its own simulated panel,
// manual clock, event recorder and controller.
class BackupFile : public ::testing::Test {
 protected:
  // The capability edit runs before connect() so the connection opens against the edited panel;
  // OwnExportWithoutPresetRecordRestores closes, edits and reconnects to get the other shape.
  void SetUp() override {
    // Named preset records, as current firmware has them.
    sim.Edit([](sim::Model& m) { m.capabilities += ",presets=1"; });
    connect();
  }
  // TearDown runs before the fixture's destructor, so the connection is closed while the simulator
  // still exists.
  void TearDown() override { p->Close(); }

  // ASSERT_TRUE in a void helper returns only from the helper, so a test calling connect() keeps
  // running after a failed open.
  void connect() {
    auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
    ASSERT_TRUE(opened) << opened.error().text();
  }
  // EXPECT is used because the helper returns a value; on failure it records the error text and
  // returns an empty string.
  std::string exported() {
    auto f = p->ExportBackup("2.0.0");
    EXPECT_TRUE(f) << (f ? "" : f.error().text());
    return f ? f->text : "";
  }
  // Commands that write something, sent since `from`.
  std::vector<std::string> writesSince(std::size_t from) {
    std::vector<std::string> out;
    auto all = sim.Commands();
    for (std::size_t i = from; i < all.size(); ++i) {
      const std::string& c = all[i].command;
      if (!c.empty() && c[0] == 'S' && c.rfind("STAT", 0) != 0) out.push_back(c.substr(0, 4));
    }
    return out;
  }

  sim::Panel sim;
  base::ManualClock clock;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // Declared after sim, clock and events, so those exist when the controller is built and are
  // destroyed after it.
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua", clock);
};

TEST_F(BackupFile, ExportHoldsThePanelInFileOrder) {
  auto f = p->ExportBackup("2.0.0");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_TRUE(f->name.starts_with("kr4-panel-settings-KR4-000123-")) << f->name;
  // The name's suffix differs from run to run, so only its length is compared with a sample name
  // of the same shape.
  EXPECT_EQ(f->name.size(), std::string("kr4-panel-settings-KR4-000123-20261213-033000.json").size());
  auto j = base::Json::parse(f->text);
  std::vector<std::string> keys;
  // Keys are gathered in iteration order, so the comparison below checks the file order and not
  // just the set of keys.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "serial", "product", "firmware", "values", "presets",
                                            "brightness", "heater", "created", "app"}));
  EXPECT_EQ(j["format"], "kr4-panel-settings-v2");
  EXPECT_EQ(j["firmware"], "(Board=Orvenic.KR4, Version=2.0.1)");
  EXPECT_EQ(j["values"]["GMSD"], "(500)");
  EXPECT_EQ(j["values"]["GASP17"], "(4097)");
  EXPECT_FALSE(j["values"].contains("GBPR0"));  // button presets stay out
  EXPECT_EQ(j["presets"]["entries"].size(), 7u);
  EXPECT_EQ(j["presets"]["entries"][0], (base::Json{{"slot", 0}, {"active", true}, {"name", "Low"}, {"value", 512}}));
  EXPECT_EQ(j["brightness"], 2048);  // the selected brightness
  EXPECT_EQ(j["app"], "KR4 Control Panel 2.0.0");
  std::string created = j["created"];
  // The value changes from run to run, so only its length and trailing 'Z' are checked.
  EXPECT_EQ(created.size(), 20u);
  EXPECT_EQ(created.back(), 'Z');
  // Whole numbers are written as whole numbers.
  EXPECT_NE(f->text.find("\"product\": 1,"), std::string::npos) << f->text;
}

TEST_F(BackupFile, RoundTripRestoresWhatChangedAndReadsItBack) {
  std::string text = exported();
  auto before = p->ReadSettings();
  auto presetsBefore = p->ReadPresets();
  ASSERT_TRUE(before && presetsBefore);
  // The panel is changed after the export.
  sim.Edit([](sim::Model& m) {
    m.stored.values["GMSD"] = 900;
    m.stored.asiairPresets[3] = 1500;
    m.stored.circuitLed = false;
    m.stored.presets[1] = {true, "Dusk", 1000};
    m.stored.presets[4] = {true, "Extra", 3000};
    m.stored.values["GOPU"] = 520;
    m.heaterMode = 2;
  });
  // The wait makes the controller's status show heater 2 before the restore, so the heater check
  // after it can only pass if the restore wrote the heater.
  p->Refresh();
  ASSERT_TRUE(events->WaitUntil([&] { return p->Status().Heater == 2; }));

  auto r = p->RestoreBackup(text);
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  ASSERT_TRUE(r.value);
  EXPECT_TRUE(r.value->Errors.empty());
  // Each edit above must appear in Saved under its settings name. "brightness" is expected even
  // though it was not edited, as in the unchanged-restore test, where it is the one entry.
  auto saved = *r.value->Saved;
  for (const char* key : {"settleMs", "asiairPresets.3", "circuitLed", "preset.1", "preset.4", "calibration",
                          "brightness", "heater"}) {
    EXPECT_NE(std::find(saved.begin(), saved.end(), key), saved.end()) << key;
  }
  // Read back: the panel holds the exported configuration again.
  auto after = p->ReadSettings();
  auto presetsAfter = p->ReadPresets();
  ASSERT_TRUE(after && presetsAfter);
  EXPECT_EQ(session::ValuesFromSettings(*after), session::ValuesFromSettings(*before));
  EXPECT_EQ(presetsAfter->Entries, presetsBefore->Entries);
  EXPECT_EQ(p->Status().Heater, 0);
  // Only the restorable sections are compared. For presets only the entries are compared, which
  // leaves out the available flag and revision.
  auto again = base::Json::parse(exported());
  auto first = base::Json::parse(text);
  for (const char* key : {"values", "presets", "brightness", "heater"}) {
    if (std::string(key) == "presets") {
      EXPECT_EQ(again[key]["entries"], first[key]["entries"]);
    } else {
      EXPECT_EQ(again[key], first[key]) << key;
    }
  }
}

TEST_F(BackupFile, UnchangedRestoreWritesOnlySettingsAndBrightness) {
  std::string text = exported();
  std::size_t from = sim.Commands().size();
  auto r = p->RestoreBackup(text);
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_EQ(r.value->Saved, std::vector<std::string>{"brightness"});
  // An empty write list also passes here; the Saved check above is what requires the brightness
  // write.
  for (const std::string& w : writesSince(from)) {
    EXPECT_TRUE(w == "SLBR" || w == "SLBS") << w;  // no preset, calibration or heater write
  }
}

TEST_F(BackupFile, RefusedFilesWriteNothing) {
  base::Json good = base::Json::parse(exported());
  struct Case {
    std::string name;
    std::function<std::string(base::Json)> make;
    std::string error;
  };
  // The JSON is taken by value, so each case edits its own copy of the good export and cases do
  // not affect one another.
  auto edit = [](std::function<void(base::Json&)> f) {
    return [f](base::Json j) {
      f(j);
      return base::Dump(j, 2);
    };
  };
  // Expected errors are matched as prefixes, so "not a settings backup: " and "map[asiairMin:"
  // accept whatever detail follows.
  std::vector<Case> cases = {
      {"other format", edit([](base::Json& j) { j["format"] = "kr4-panel-settings-v1"; }),
       "this settings backup belongs to a different panel or format"},
      {"other panel", edit([](base::Json& j) { j["serial"] = "KR4-000999"; }),
       "this settings backup belongs to a different panel or format"},
      {"no serial", edit([](base::Json& j) { j.erase("serial"); }),
       "this settings backup belongs to a different panel or format"},
      {"other product", edit([](base::Json& j) { j["product"] = 4; }),
       "this settings backup belongs to a different panel or format"},
      {"too large", [](base::Json j) { return base::Dump(j, 2) + std::string(16385, ' ').substr(base::Dump(j, 2).size()); },
       "the settings file is too large"},
      {"unreadable", [](base::Json) { return std::string("{\"format\":"); }, "not a settings backup: "},
      {"wrong type", edit([](base::Json& j) { j["product"] = "1"; }), "not a settings backup: "},
      {"fraction", edit([](base::Json& j) { j["brightness"] = 1.5; }), "not a settings backup: "},
      {"value not a text", edit([](base::Json& j) { j["values"]["GMSD"] = 500; }), "not a settings backup: "},
      {"missing value", edit([](base::Json& j) { j["values"].erase("GMSD"); }), "the backup has no value for settleMs"},
      {"value refused", edit([](base::Json& j) { j["values"]["GAMI"] = "(99999)"; }), "invalid backup values: map[asiairMin:"},
      {"no presets", edit([](base::Json& j) { j["presets"] = {{"available", false}, {"revision", 0}, {"entries", nullptr}}; }),
       "the backup has no named presets"},
      {"six presets", edit([](base::Json& j) { j["presets"]["entries"].erase(6); }), "the backup has no named presets"},
      {"negative preset", edit([](base::Json& j) { j["presets"]["entries"][2]["value"] = -5; }),
       "invalid preset 3 in the backup"},
      {"slot out of order", edit([](base::Json& j) { j["presets"]["entries"][0]["slot"] = 1; }),
       "invalid preset 1 in the backup"},
      {"brightness -1", edit([](base::Json& j) { j["brightness"] = -1; }), "invalid brightness in the backup"},
      {"brightness 4097", edit([](base::Json& j) { j["brightness"] = 4097; }), "invalid brightness in the backup"},
      {"end position", edit([](base::Json& j) { j["values"]["GOPU"] = "(299)"; }), "invalid end positions in the backup"},
  };
  for (const auto& c : cases) {
    std::string text = c.make(good);
    // The padding is 16385 spaces cut down by the dump's length, so the text is exactly 16385
    // bytes. Trailing spaces keep the JSON valid, leaving size as the only reason to refuse.
    if (c.name == "too large") {
      ASSERT_EQ(text.size(), 16385u);
    }
    std::size_t from = sim.Commands().size();
    auto r = p->RestoreBackup(text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error.error().text().starts_with(c.error)) << c.name << ": " << r.error.error().text();
    // A refused file must not send any write command, counted from where this case began.
    EXPECT_TRUE(writesSince(from).empty()) << c.name;
  }
}

TEST_F(BackupFile, KeysAndSerialMatchWithoutRegardToCase) {
  base::Json j = base::Json::parse(exported());
  base::Json loud;
  // Every top-level key is upper-cased and the serial lower-cased; the restore must still succeed
  // with no error entries.
  for (auto it = j.begin(); it != j.end(); ++it) loud[base::text::ToUpper(it.key())] = it.value();
  loud["SERIAL"] = "kr4-000123";
  auto r = p->RestoreBackup(base::Dump(loud));
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_TRUE(r.value->Errors.empty());
}

TEST_F(BackupFile, OwnExportWithoutPresetRecordRestores) {
  p->Close();
  sim.Edit([](sim::Model& m) { m.capabilities = "v=2,brightness_min=0,brightness_max=4096,heater=0|2"; });
  connect();
  base::Json j = base::Json::parse(exported());
  // Without the preset capability, the export holds a placeholder with available false, revision 0
  // and null entries. Restoring it must not fail for lack of named presets.
  EXPECT_EQ(j["presets"], (base::Json{{"available", false}, {"revision", 0}, {"entries", nullptr}}));
  auto r = p->RestoreBackup(j.dump());
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_EQ(r.value->Saved, std::vector<std::string>{"brightness"});
}

TEST_F(BackupFile, APanelGoneBusyAtTheBrightnessStepLeavesErrorEntries) {
  base::Json j = base::Json::parse(exported());
  // Heater 2 differs from the panel's state, so the heater step has something to write.
  j["heater"] = 2;
  auto b = panel::ReadBackup(j.dump());
  ASSERT_TRUE(b);
  auto info = p->Device();
  auto sess = PanelTestAccess::session(*p);
  panel::applyOptions opts;
  bool labelled = false;
  // The after hook sets the Calibration label once, when it is first called. The later brightness
  // and heater steps then meet a busy panel and become error entries rather than failing the whole
  // restore.
  opts.after = [&] {
    // Another long operation starts after the settings were written.
    if (!labelled) PanelTestAccess::setBusy(*p, core::BusyLabel::Calibration);
    labelled = true;
    return base::Status(base::Ok());
  };
  panel::UsbDevice svc(sess);
  std::size_t from = sim.Commands().size();
  auto r = p->applyPanelBackup(svc, *info, *b, true, false, opts);
  // Cleared before the assertions, because a failing ASSERT below would return before any later
  // reset.
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->Errors.at("brightness"), "wait — calibration in progress");
  EXPECT_EQ(r.value->Errors.at("heater"), "wait — calibration in progress");
  // No "SHTM" command may be sent once the label is set.
  for (const std::string& w : writesSince(from)) EXPECT_NE(w, "SHTM");
}

TEST_F(BackupFile, HooksEndTheWritesAndAFailedBrightnessStillWritesTheHeater) {
  base::Json j = base::Json::parse(exported());
  j["heater"] = 2;
  auto b = panel::ReadBackup(j.dump());
  auto info = p->Device();
  panel::UsbDevice svc(PanelTestAccess::session(*p));
  {
    panel::applyOptions opts;
    // A failing before hook ends the call with that hook's error and no value.
    opts.before = [] { return base::Status(base::Error("stop here")); };
    auto r = p->applyPanelBackup(svc, *info, *b, true, false, opts);
    EXPECT_EQ(testing_support::ErrorText(r.error), "stop here");
    EXPECT_FALSE(r.value);
  }
  // Both brightness command forms get an error reply. The brightness step fails into Errors, the
  // heater is still written, and Saved holds only "heater".
  sim.Answer("SLBR2048", "(!500)");
  sim.Answer("SLBS2048", "(!500)");
  auto r = p->applyPanelBackup(svc, *info, *b, true, false);
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_TRUE(r.value->Errors.contains("brightness"));
  EXPECT_EQ(r.value->Saved, std::vector<std::string>{"heater"});
  EXPECT_EQ(p->Status().Heater, 2);
}

TEST_F(BackupFile, ReportsComeFromTheConnection) {
  // The first answer is the report text followed by "(OK)", and the controller returns just the
  // text. The second answer sets up a refused read whose error code appears in the message.
  sim.Answer("GCBF", "stored configuration\r\n(OK)");  // a long reply: its text, then "(OK)"
  auto backup = p->ReadPanelBackup();
  ASSERT_TRUE(backup) << backup.error().text();
  EXPECT_EQ(*backup, "stored configuration");
  sim.Answer("GCBF", "(!401)", 1);
  auto refused = p->ReadPanelBackup();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "configuration backup could not be read (!401)");
  p->Close();
  // Once closed, any operation reports "not connected".
  EXPECT_EQ(testing_support::ErrorText(p->MotorDebug()), "not connected");
}

}  // namespace
