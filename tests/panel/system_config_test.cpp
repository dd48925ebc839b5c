// The combined system configuration: its file's reading and checks, and the
// capture, preflight and staged restore on the simulated panel with the
// simulated Wi-Fi module behind its USB mailbox.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "panel/support.h"
#include "panel/system_file.h"
#include "real/real.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// --- the file ---

base::Json GoodFile() {
  // Every panel value key for product 1 gets the text "(500)". Values are parenthesised strings;
  // the "value number" case below shows that a bare number is refused.
  base::Json values = base::Json::object();
  for (const std::string& k : panel::panelValueKeys(1)) values[k] = "(500)";
  base::Json presets = base::Json::array();
  // Seven preset slots, numbered 0 to 6, all inactive with value 0.
  for (int i = 0; i < 7; ++i) presets.push_back({{"slot", i}, {"active", false}, {"name", "P"}, {"value", 0}});
  // A file that passes every check below. Its heater 2 and null preset_cursor are also what the
  // round-trip test looks for in the written text.
  return base::Json{{"format", "kr4-system-configuration-v1"},
                    {"module_id", "a4:cf:12:0b:3e:91"},
                    {"module", {{"name", "x"}}},
                    {"station_password_required", true},
                    {"panel",
                     {{"serial", "KR4-000123"},
                      {"product", 1},
                      {"values", values},
                      {"presets", presets},
                      {"brightness", 100},
                      {"heater", 2},
                      {"preset_cursor", nullptr},
                      {"calibrated", true}}}};
}

TEST(SystemFile, RefusedFilesAndTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(base::Json&)> edit;
    // An empty string means the edited file must parse and yield a configuration.
    std::string error;  // "" passes
  };
  const std::vector<Case> cases = {
      {"good", [](base::Json&) {}, ""},
      {"null heater", [](base::Json& j) { j["panel"]["heater"] = nullptr; }, ""},
      {"other format", [](base::Json& j) { j["format"] = "kr4-support-v2"; },
       "choose a combined configuration file from this panel and Wi-Fi module"},
      {"no format", [](base::Json& j) { j.erase("format"); },
       "choose a combined configuration file from this panel and Wi-Fi module"},
      {"format a number", [](base::Json& j) { j["format"] = 1; }, "not a configuration file"},
      {"empty module id", [](base::Json& j) { j["module_id"] = ""; },
       "incomplete configuration file: module_id is missing"},
      {"no module", [](base::Json& j) { j.erase("module"); }, "incomplete configuration file: module is missing"},
      {"no station flag", [](base::Json& j) { j.erase("station_password_required"); },
       "incomplete configuration file: station_password_required is missing"},
      {"no panel", [](base::Json& j) { j.erase("panel"); }, "incomplete configuration file: panel is missing"},
      {"no serial", [](base::Json& j) { j["panel"]["serial"] = ""; },
       "incomplete configuration file: panel serial is missing"},
      {"no product", [](base::Json& j) { j["panel"].erase("product"); },
       "incomplete configuration file: panel product is missing"},
      {"no values", [](base::Json& j) { j["panel"].erase("values"); },
       "incomplete configuration file: panel values is missing"},
      {"no presets", [](base::Json& j) { j["panel"].erase("presets"); },
       "incomplete configuration file: panel presets is missing"},
      {"no brightness", [](base::Json& j) { j["panel"].erase("brightness"); },
       "incomplete configuration file: panel brightness is missing"},
      {"no heater", [](base::Json& j) { j["panel"].erase("heater"); },
       "incomplete configuration file: panel heater is missing"},
      {"null value", [](base::Json& j) { j["panel"]["values"]["GAMI"] = nullptr; },
       "incomplete configuration file: panel value GAMI is missing"},
      {"preset field", [](base::Json& j) { j["panel"]["presets"][2].erase("name"); },
       "incomplete configuration file: preset 3 field is missing"},
      {"heater text", [](base::Json& j) { j["panel"]["heater"] = "2"; }, "invalid configuration file: panel heater"},
      {"cursor fraction", [](base::Json& j) { j["panel"]["preset_cursor"] = 1.5; },
       "invalid configuration file: panel preset_cursor"},
      {"calibrated number", [](base::Json& j) { j["panel"]["calibrated"] = 1; },
       "invalid configuration file: panel calibrated"},
      {"product text", [](base::Json& j) { j["panel"]["product"] = "1"; }, "invalid configuration file: member"},
      {"value number", [](base::Json& j) { j["panel"]["values"]["GAMI"] = 5; }, "invalid configuration file: member"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh good file, so exactly one edit separates it from a passing
    // file.
    base::Json j = GoodFile();
    c.edit(j);
    auto parsed = panel::parseSystem(j.dump());
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text();
      EXPECT_TRUE(parsed->config) << c.name;
      continue;
    }
    ASSERT_FALSE(parsed) << c.name;
    // Compared by prefix, so a message may carry more detail after the expected text.
    EXPECT_TRUE(parsed.error().text().starts_with(c.error)) << c.name << ": " << parsed.error().text();
  }
  // 32769 spaces is one byte over 32 KiB. The size check refuses it before it can be refused as
  // bad JSON.
  EXPECT_EQ(testing_support::ErrorText(panel::parseSystem(std::string(32769, ' '))), "the configuration file is too large");
  EXPECT_EQ(testing_support::ErrorText(panel::parseSystem("{")), "not a configuration file");
  // Another known file format parses without error but gives no combined configuration, so config
  // is empty.
  auto settingsFile = panel::parseSystem(R"({"format": "kr4-panel-settings-v2"})");
  ASSERT_TRUE(settingsFile);
  EXPECT_FALSE(settingsFile->config);
}

TEST(SystemFile, WritesBackWhatItRead) {
  auto parsed = panel::parseSystem(GoodFile().dump());
  ASSERT_TRUE(parsed);
  std::string text = panel::SystemText(*parsed->config);
  // Parsing the written text again must give an equal panel part.
  auto again = panel::parseSystem(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config->Panel, parsed->config->Panel);
  // The written text has a space after each colon. Heater stays a number and a null cursor stays
  // null rather than being dropped.
  EXPECT_NE(text.find("\"heater\": 2,"), std::string::npos);
  EXPECT_NE(text.find("\"preset_cursor\": null"), std::string::npos);
}

TEST(SystemFile, DifferencesByGroup) {
  panel::SysPanel a;
  a.Product = 1;
  a.Values = {{"GAMI", "(1)"}, {"GMSD", "(2)"}, {"GOPU", "(500)"}, {"GCLO", "(1)"}};
  panel::SysPanel b = a;
  EXPECT_TRUE(panel::diffPanel(a, b).empty());
  b.Values["GAMI"] = "(9)";
  // Changing GAMI alone yields the single group "ASIAIR cable".
  EXPECT_EQ(panel::diffPanel(a, b), std::vector<std::string>{"ASIAIR cable"});
  b.Values.erase("GMSD");
  b.Values["GCLO"] = "(0)";
  a.Calibrated = true;
  a.Heater = 2;
  a.Brightness = 5;
  b.Presets = {core::Preset{}};
  // Each group appears once, in a fixed order that does not follow the order in which the changes
  // were made.
  EXPECT_EQ(panel::diffPanel(a, b),
            (std::vector<std::string>{"Cover motor", "ASIAIR cable", "Status LED", "Calibration", "Brightness presets",
                                      "Selected brightness", "Cover heater"}));
  base::Json fm{{"name", "a"}, {"air_brightness", 5}, {"air_slot_brightness", {1, 2}}};
  base::Json cm{{"name", "a"}, {"air_brightness", 5.0}, {"air_slot_brightness", {1, 3}}};
  // The equal names produce no entry, but 5 against 5.0 counts as a difference, as does {1,2}
  // against {1,3}.
  EXPECT_EQ(panel::diffModule(fm, cm), (std::vector<std::string>{"air brightness", "air slot brightness"}));
}

TEST(SystemFile, KeysNotesAndDiagnosticNumbers) {
  EXPECT_EQ(panel::panelValueKeys(2).size(), 4u + 18u);
  EXPECT_EQ(panel::panelValueKeys(1).back(), "GCPU");
  EXPECT_EQ(panel::panelValueKeys(5)[4], "GCEP");
  EXPECT_EQ(panel::RestoreNote(2), "The physical button’s preset cursor stays at its current position.");
  EXPECT_EQ(panel::RestoreNote(5), "After a panel factory reset, run motor calibration in Advanced before moving the cover.");
  // The label may be on any line, and spaces around the number are trimmed. 3 is accepted against
  // a maximum of 6; 7 is over and gives nullopt.
  EXPECT_EQ(panel::diagNumber("a\r\nLED preset idx:  3 \r\n", "LED preset idx", 6), 3);
  EXPECT_EQ(panel::diagNumber("LED preset idx: 7", "LED preset idx", 6), std::nullopt);
  // A space before the label gives nullopt, so the label must start its line. With no space after
  // the colon, 0 is read.
  EXPECT_EQ(panel::diagNumber(" motorIsCalibrated: 1", "motorIsCalibrated", 1), std::nullopt);
  EXPECT_EQ(panel::diagNumber("motorIsCalibrated:0", "motorIsCalibrated", 1), 0);
  // A number too large to fit gives nullopt rather than wrapping.
  EXPECT_EQ(panel::diagNumber("x: 99999999999999999999999", "x", 1LL << 62), std::nullopt);
}

// --- on the simulated panel and module ---

constexpr const char* kConfigBridgeCaps = "v=2,bridge=1,presets=1,brightness_min=0,brightness_max=4096,heater=0|2";

class SystemConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mailbox's panel section gives serial KR4-000123, boot id 7, ownership epoch 3 and
    // nothing pending. The binding checks later compare against exactly these values.
    sim.Edit([](sim::Model& m) {
      m.capabilities = kConfigBridgeCaps;
      m.mailbox.module.sections["panel"] = {
          {"serial", "KR4-000123"}, {"healthy", true}, {"boot_id", 7}, {"ownership_epoch", 3}, {"pending", false}};
      // Planted secrets the program must never write out.
      m.mailbox.module.settings["api_token"] = "planted-token-77";
    });
    auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
    ASSERT_TRUE(opened) << opened.error().text();
  }
  void TearDown() override {
    p->Close();
  }
  template <class F>
  void module(F f) {
    sim.Edit([&](sim::Model& m) { f(m.mailbox.module); });
  }
  std::vector<sim::ModuleCalls::Call> calls() {
    std::vector<sim::ModuleCalls::Call> out;
    module([&](sim::ModuleCalls& mc) { out = mc.calls; });
    return out;
  }
  std::string exported() {
    auto f = p->ExportSystem();
    EXPECT_TRUE(f) << (f ? "" : f.error().text());
    return f ? f->text : "";
  }

  sim::Panel sim;
  testing_support::FollowedClock clock;
  testing_support::ClockPump pump{clock};
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // The quiet backend's background search finds nothing, so it adds no network devices during
  // these tests.
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua", clock);
};

TEST_F(SystemConfig, ExportThenRestoreWithReadBack) {
  auto f = p->ExportSystem();
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->name, "KR4-KR4-000123-configuration.json");
  // No secret, and no member named for one but the flag that says a
  // password must be entered.
  for (const char* secret : {"planted-token-77", "api_token", "station-pass-1", "direct-pass-1"}) {
    EXPECT_EQ(f->text.find(secret), std::string::npos) << secret;
  }
  // "password" may appear only inside station_password_required, where it starts 8 bytes in, after
  // "station_". Below, no second occurrence may follow it.
  EXPECT_EQ(f->text.find("password"), f->text.find("station_password_required") + 8);
  EXPECT_EQ(f->text.find("password", f->text.find("password") + 1), std::string::npos);
  base::Json j = base::Json::parse(f->text);
  EXPECT_EQ(j["module_id"], "a4:cf:12:0b:3e:91");
  EXPECT_EQ(j["station_password_required"], true);
  EXPECT_EQ(j["panel"]["values"].size(), panel::panelValueKeys(1).size());
  EXPECT_EQ(j["panel"]["presets"][3]["active"], false);
  EXPECT_EQ(j["module"].begin().key(), "air_brightness");  // byte order
  EXPECT_NE(f->text.find("\"air_brightness\": 2048,"), std::string::npos);

  // Both boards change after the export.
  sim.Edit([](sim::Model& m) {
    m.stored.values["GMSD"] = 900;
    m.stored.values["GAMI"] = 700;
  });
  module([](sim::ModuleCalls& mc) {
    mc.settings["name"] = "Changed";
    mc.settings["air_brightness"] = 10;
  });
  // The GMSD and GAMI edits show up as "Cover motor" and "ASIAIR cable", and the name and
  // air_brightness edits as the two module items, each in that order.
  auto plan = p->PreflightRestore(f->text);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->Kind, "system");
  EXPECT_EQ(plan->PanelChanges, (std::vector<std::string>{"Cover motor", "ASIAIR cable"}));
  EXPECT_EQ(plan->ModuleChanges, (std::vector<std::string>{"name", "air brightness"}));
  EXPECT_EQ(plan->SSID, "Observatory");
  EXPECT_TRUE(plan->StationPasswordRequired);
  EXPECT_TRUE(plan->Note.starts_with("Keep the panel stationary with its light off."));

  // The direct-access password is passed before the station password.
  auto r = p->RestoreSystem(f->text, "direct-pass-new", "station-pass-new");
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  const auto& saved = *r.value->Saved;
  // settleMs among the saved keys, with "module" last, shows the panel's keys saved before the
  // module's settings.
  EXPECT_NE(std::find(saved.begin(), saved.end(), "settleMs"), saved.end());
  EXPECT_EQ(saved.back(), "module");
  // Read back from both boards.
  sim.Edit([](sim::Model& m) {
    EXPECT_EQ(m.stored.values["GMSD"], 500);
    EXPECT_EQ(m.stored.values["GAMI"], 500);
  });
  module([](sim::ModuleCalls& mc) {
    EXPECT_EQ(mc.settings["name"], "Roof flat");
    EXPECT_EQ(mc.settings["air_brightness"], 2048);
    EXPECT_EQ(mc.password, "station-pass-new");
    EXPECT_EQ(mc.apPassword, "direct-pass-new");
  });
  auto set = calls();
  auto it = std::find_if(set.begin(), set.end(), [](const auto& c) { return c.operation == "settings.set"; });
  ASSERT_NE(it, set.end());
  // The module write carries the module id and the panel binding from SetUp: serial, boot id 7 and
  // epoch 3, without the healthy or pending fields.
  EXPECT_EQ(it->args["expected_module"], "a4:cf:12:0b:3e:91");
  EXPECT_EQ(it->args["expected_panel"], (base::Json{{"serial", "KR4-000123"}, {"boot_id", 7}, {"ownership_epoch", 3}}));
  // The module write sends the exported air_brightness 2048 back, not the changed 10.
  EXPECT_NE(base::Dump(it->args).find("\"air_brightness\":2048,"), std::string::npos);
  // The passwords reach no log line.
  for (const std::string& line : events->LogTexts()) {
    EXPECT_EQ(line.find("pass-new"), std::string::npos) << line;
  }
  EXPECT_EQ(events->LogTexts().back(), "info Configuration restore: panel and Wi-Fi module verified");
}

TEST_F(SystemConfig, PasswordsAreCheckedByTheirBytes) {
  std::string text = exported();
  struct Case {
    std::string ap, wifi, error;
  };
  // Lengths are counted in bytes, not characters, so four non-ASCII characters can still reach the
  // minimum.
  const std::vector<Case> cases = {
      {"1234567", "station-pass", "enter the direct-access password (8–63 characters)"},
      {std::string(64, 'a'), "station-pass", "enter the direct-access password (8–63 characters)"},
      {"ééé€", "station-pass", "enter the direct-access password (8–63 characters)"},  // 10 bytes pass
      {"direct-pass", "short", "enter the Wi-Fi password (8–63 characters)"},
  };
  for (const auto& c : cases) {
    // The module call count is saved so that each refusal is shown to come before any module call.
    std::size_t before = calls().size();
    auto r = p->RestoreSystem(text, c.ap, c.wifi);
    if (c.ap == "ééé€") {
      // Ten bytes: the direct-access password is long enough.
      ASSERT_TRUE(r.ok()) << r.error.error().text();
      continue;
    }
    EXPECT_EQ(testing_support::ErrorText(r.error), c.error);
    EXPECT_EQ(calls().size(), before);  // refused before the module is read
  }
  // Without a station password the module gets an empty one, whatever was typed.
  module([](sim::ModuleCalls& mc) { mc.stationPasswordRequired = false; });
  text = exported();
  auto r = p->RestoreSystem(text, "direct-pass", "typed-anyway");
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  module([](sim::ModuleCalls& mc) { EXPECT_EQ(mc.password, ""); });
}

TEST_F(SystemConfig, BindingChecksStopTheRestore) {
  std::string text = exported();
  struct Case {
    std::string name;
    std::function<void(sim::ModuleCalls&)> change;
    std::string error;
  };
  // Each change is made by "another client" right after the module validated
  // the configuration, before the first panel write.
  const std::vector<Case> cases = {
      {"epoch raised", [](sim::ModuleCalls& mc) { mc.sections["panel"]["ownership_epoch"] = 4; },
       "another client took control of the panel during the restore"},
      {"panel swapped", [](sim::ModuleCalls& mc) { mc.sections["panel"]["serial"] = "KR4-000999"; },
       "the Wi-Fi module is attached to a different panel"},
      {"panel restarted", [](sim::ModuleCalls& mc) { mc.sections["panel"]["boot_id"] = 8; },
       "the panel restarted during the restore"},
      {"pending command", [](sim::ModuleCalls& mc) { mc.sections["panel"]["pending"] = true; },
       "restore requires a stationary panel with its light off and no pending command"},
      {"maintenance", [](sim::ModuleCalls& mc) { mc.maintenance = true; },
       "restore requires a stationary panel with its light off and no pending command"},
  };
  for (const auto& c : cases) {
    // The binding is reset each round, so one case's change does not carry into the next.
    module([&](sim::ModuleCalls& mc) {
      mc.sections["panel"] = {
          {"serial", "KR4-000123"}, {"healthy", true}, {"boot_id", 7}, {"ownership_epoch", 3}, {"pending", false}};
      mc.maintenance = false;
      // armed is set by the validation and cleared by the first settings.read after it. The change
      // therefore happens once, on that read, before any panel write.
      auto armed = std::make_shared<bool>(false);
      mc.onCall = [armed, change = c.change](const std::string& op, sim::ModuleCalls& m) {
        if (op == "settings.validate") {
          *armed = true;
        } else if (op == "settings.read" && *armed) {
          *armed = false;
          change(m);
        }
      };
    });
    // Only the commands sent in this round are checked; none of them may start with SCFG.
    std::size_t from = sim.Commands().size();
    auto r = p->RestoreSystem(text, "direct-pass", "station-pass");
    ASSERT_FALSE(r.ok()) << c.name;
    // The count is 0 because the check fails before the first panel write.
    EXPECT_EQ(r.error.error().text(), "Restore stopped at panel settings after 0 verified panel changes. " + c.error)
        << c.name;
    auto all = sim.Commands();
    for (std::size_t i = from; i < all.size(); ++i) EXPECT_NE(all[i].command.substr(0, 4), "SCFG") << c.name;
    // Clears the hook so the next round's exported state and later tests see no change.
    module([](sim::ModuleCalls& mc) { mc.onCall = nullptr; });
  }
}

TEST_F(SystemConfig, APanelRestartBetweenWritesNamesTheVerifiedChanges) {
  std::string text = exported();
  // Only GMSD differs from the file, so exactly one panel change is written before the restart is
  // seen.
  sim.Edit([](sim::Model& m) { m.stored.values["GMSD"] = 900; });
  // The third reading of the module's settings after the validation is the
  // check after the panel's settings were written.
  module([](sim::ModuleCalls& mc) {
    // seen stays at -1 until the validation, then counts reads. The third read sets boot_id 8,
    // which the restore reports as a panel restart.
    auto seen = std::make_shared<int>(-1);
    mc.onCall = [seen](const std::string& op, sim::ModuleCalls& m) {
      if (op == "settings.validate") *seen = 0;
      if (op == "settings.read" && *seen >= 0 && ++*seen == 3) m.sections["panel"]["boot_id"] = 8;
    };
  });
  auto r = p->RestoreSystem(text, "direct-pass", "station-pass");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.error().text(),
            "Restore stopped at panel settings after 1 verified panel changes. the panel restarted during the restore");
  // A stopped restore still returns what it saved, here only settleMs.
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->Saved, std::vector<std::string>{"settleMs"});
}

TEST_F(SystemConfig, AFailedModuleWriteGivesTheReconnectHint) {
  std::string text = exported();
  // settings.set answers with ok false. Its error text is passed through, followed by a hint
  // naming the host to reconnect to.
  module([](sim::ModuleCalls& mc) { mc.answers["settings.set"] = R"({"ok":false,"error":"flash busy"})"; });
  auto r = p->RestoreSystem(text, "direct-pass", "station-pass");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.error().text(),
            "Restore stopped at Wi-Fi module settings after 1 verified panel changes. flash busy Reconnect to "
            "kr4-roof.local and verify the configuration.");
}

TEST_F(SystemConfig, OtherFilesInThePreflight) {
  std::string text = exported();
  base::Json other = base::Json::parse(text);
  // A different module id is enough for the preflight to reject the file for this pair.
  other["module_id"] = "00:00:00:00:00:01";
  EXPECT_EQ(testing_support::ErrorText(p->PreflightRestore(other.dump())),
            "choose a combined configuration file from this panel and Wi-Fi module");
  // A value the panel does not have, or one the write would send as
  // another (read back, it would differ from the file), is refused before
  // anything is written.
  struct Bad {
    const char* key;
    const char* value;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {"GLPV0", "(100)", "invalid configuration file: panel value GLPV0 is not a setting of this panel"},
      {"GCLO", "(2)", "invalid configuration file: panel value GCLO (2) would be written as (0)"},
      {"GAMI", "(0600)", "invalid configuration file: panel value GAMI (0600) would be written as (600)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.key);
    base::Json edited = base::Json::parse(text);
    edited["panel"]["values"][c.key] = c.value;
    auto refused = p->PreflightRestore(edited.dump());
    EXPECT_EQ(refused ? "passed" : refused.error().text(), c.error);
    // The counts before the restore limit the checks below to what this restore sent.
    const std::size_t commands = sim.Commands().size(), moduleCalls = calls().size();
    auto restored = p->RestoreSystem(edited.dump(), "direct-pass", "station-pass");
    EXPECT_EQ(restored.ok() ? "restored" : restored.error.error().text(), c.error);
    const auto sent = sim.Commands();
    // No command starting with S may be sent for a refused file.
    for (std::size_t i = commands; i < sent.size(); ++i) EXPECT_NE(sent[i].command[0], 'S') << sent[i].command;
    const auto asked = calls();
    // Neither the module's validation nor its write may run for a refused file.
    for (std::size_t i = moduleCalls; i < asked.size(); ++i) {
      EXPECT_TRUE(asked[i].operation != "settings.validate" && asked[i].operation != "settings.set")
          << asked[i].operation;
    }
  }
  // A panel settings file between 16 and 32 KiB passes neither the
  // preflight nor the restore.
  auto settings = p->ExportBackup("2.0.0");
  ASSERT_TRUE(settings);
  // Pads with spaces to exactly 16385 bytes, one over 16 KiB. The text stays valid JSON but is
  // refused for its size.
  std::string big = settings->text + std::string(16385 - settings->text.size(), ' ');
  EXPECT_EQ(testing_support::ErrorText(p->PreflightRestore(big)), "the settings file is too large");
  auto plan = p->PreflightRestore(settings->text);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->Kind, "panel");
  // A panel-only file reports kind "panel", no station password and empty change lists, with a
  // note made of fixed sentences.
  EXPECT_EQ(base::Json(*plan).dump(),
            R"({"kind":"panel","serial":"KR4-000123","product":1,"stationPasswordRequired":false,"panelChanges":[],)"
            R"("moduleChanges":[],"note":"Panel settings only (this file has no Wi-Fi module settings). The physical )"
            R"(button’s preset cursor stays at its current position. Known calibrated servo endpoints can be restored. )"
            R"(Check calibration before moving the cover."})");
  // The passwords are not used for a panel settings file.
  auto r = p->RestoreSystem(settings->text, "", "");
  ASSERT_TRUE(r.ok()) << r.error.error().text();
}

}  // namespace
