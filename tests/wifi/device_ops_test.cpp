// The Wi-Fi device's settings, presets, calibration, restart and upload
// operations against the simulated module and its job table.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "session/errors.h"
#include "session/recorder.h"
#include "sim/wifi_jobs.h"
#include "sim/wifi_module.h"
#include "support/clock_pump.h"
#include "wifi/device.h"
#include "wifi/job.h"
#include "support/result_text.h"

using namespace std::chrono_literals;

namespace {

class DeviceOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Edit([](sim::Model& m, sim::ModuleState&) { m.capabilities = "v=2,presets=1,heater=0|2"; });
  }
  void TearDown() override {
    if (dev) dev->Close();
  }
  std::shared_ptr<wifi::Device> Open() {
    auto d = wifi::Device::Open(module.host(), "panel:KR4-000123", "ua", rec, clock);
    EXPECT_TRUE(d) << d.error().text();
    dev = d ? *d : nullptr;
    return dev;
  }
  // Runs f on a thread of its own; the clock moves on 250 ms whenever a job
  // waits between its reads (the poller always waits) and no request is on
  // its way.
  template <class F>
  auto Pump(F f) {
    return testing_support::Pump(clock, 2, f, [this] { return module.Idle(); });
  }
  bool Logged(const std::string& line) {
    for (const auto& l : rec->Logs()) {
      if (l.Kind + " " + l.Text == line) return true;
    }
    return false;
  }
  // The preset list answers `entries` (slot order as given) once.
  void PresetList(const std::vector<int>& slots, int revision = 9) {
    base::Json entries = base::Json::array();
    for (int s : slots) entries.push_back({{"slot", s}, {"active", s == 4}, {"name", s == 4 ? "Flats" : ""}, {"value", s == 4 ? 1200 : 0}});
    module.Script("GET", "/api/v2/presets",
                  {200, base::Dump(base::Json{{"available", true}, {"revision", revision}, {"entries", entries}})}, 1);
  }

  std::uint32_t Revision() {
    std::uint32_t rev = 0;
    module.Edit([&](sim::Model& m, sim::ModuleState&) { rev = m.stored.revision; });
    return rev;
  }

  sim::WifiModule module;
  sim::ModuleJobs jobs{module};
  testing_support::FollowedClock clock;
  std::shared_ptr<testing_support::Recorder> rec = std::make_shared<testing_support::Recorder>();
  std::shared_ptr<wifi::Device> dev;
};

TEST_F(DeviceOpsTest, ASaveWhoseFirstReadFailsWritesNothing) {
  Open();
  jobs.Plan({.operation = "settings.read", .state = "Failed", .error = "panel busy"});
  core::Settings want;
  auto saved = Pump([&] { return dev->SaveSettings(want); });
  EXPECT_FALSE(saved.value);
  EXPECT_EQ(testing_support::ErrorText(saved.error), "panel busy");
  EXPECT_EQ(jobs.Operations(), std::vector<std::string>{"settings.read"});
  EXPECT_FALSE(dev->cachedSettings());
  EXPECT_FALSE(dev->lastWrite());  // reading is no write
}

TEST_F(DeviceOpsTest, AFailedReadBackGivesTheResultSoFarAndForgetsTheSettings) {
  Open();
  auto read = Pump([&] { return dev->ReadSettings(); });
  ASSERT_TRUE(read);
  core::Settings want = *read;
  want.Obstacle = 900;
  jobs.Plan({.operation = "settings.read", .state = "Failed", .error = "panel busy"});
  auto saved = Pump([&] { return dev->SaveSettings(want); });
  ASSERT_TRUE(saved.value);
  EXPECT_EQ(testing_support::ErrorText(saved.error), "panel busy");
  EXPECT_EQ(*saved.value->Saved, std::vector<std::string>{"obstacle"});
  EXPECT_FALSE(saved.value->Settings);
  EXPECT_FALSE(dev->cachedSettings());
}

TEST_F(DeviceOpsTest, AResetWhoseReadBackFailsForgetsTheSettings) {
  Open();
  ASSERT_TRUE(Pump([&] { return dev->ReadSettings(); }));
  ASSERT_TRUE(dev->cachedSettings());
  jobs.Plan({.operation = "settings.read", .state = "Failed", .error = "panel busy"});
  auto reset = Pump([&] { return dev->ResetDefaults(); });
  EXPECT_EQ(testing_support::ErrorText(reset), "panel busy");
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"settings.read", "panel.reset", "settings.read"}));
  EXPECT_FALSE(dev->cachedSettings());
}

TEST_F(DeviceOpsTest, TheCachedSettingsGoWhenThePanelRestarts) {
  Open();
  ASSERT_TRUE(Pump([&] { return dev->ReadSettings(); }));
  ASSERT_TRUE(dev->cachedSettings());
  module.RestartModule();  // the module alone: the panel's settings stay
  dev->Refresh();
  EXPECT_TRUE(dev->cachedSettings());
  module.RestartPanel();
  dev->Refresh();
  EXPECT_FALSE(dev->cachedSettings());
}

// A job's error, a module call's refusal and a refused panel action each
// log the module's text as one line; the caller gets the text as it came.
TEST_F(DeviceOpsTest, ModuleTextIsLoggedOnOneLine) {
  struct Row {
    const char* name;
    std::function<void()> refuse;  // how the module answers
    std::function<base::Status(wifi::Device&)> call;
    std::string error;               // what the caller gets
    std::vector<std::string> lines;  // what the call logs
  };
  const Row rows[] = {
      {"job", [&] { jobs.Plan({.state = "Failed", .error = "bad\ninfo forged line\r"}); },
       [](wifi::Device& d) { return d.SaveBackup(); }, "bad\ninfo forged line",
       {"tx operation backup.save", "error backup.save: bad info forged line"}},
      {"module call refusal",
       [&] {
         module.Script("POST", "/api/v2/module",
                       {200, R"({"ok":false,"error":"busy\n12:00:00.000  ← forged line"})"}, 1);
       },
       [](wifi::Device& d) { return d.ModuleCall("debug.set", base::Json(), 20s).error; },
       "busy\n12:00:00.000  ← forged line",
       {"tx module debug.set", "error module debug.set: busy 12:00:00.000  ← forged line"}},
      {"module call error status",
       [&] { module.Script("POST", "/api/v2/module", {503, R"({"error":"starting\u2028up\u0085now"})"}, 1); },
       [](wifi::Device& d) { return d.ModuleCall("wifi.scan", base::Json(), 20s).error; },
       "starting\u2028up\u0085now", {"tx module wifi.scan", "error module wifi.scan: starting up now"}},
      {"panel action",
       [&] {
         module.Script("POST", "/api/panel", {200, R"({"ok":false,"error":"jammed\r\n12:00:00.000  ← forged"})"}, 1);
       },
       [](wifi::Device& d) { return d.OpenCover(); }, "jammed\r\n12:00:00.000  ← forged",
       {"tx POST /api/panel open map[]", "error jammed  12:00:00.000  ← forged"}},
  };
  Open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rec->ClearLogs();
    row.refuse();
    auto st = Pump([&] { return row.call(*dev); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), row.error);
    EXPECT_EQ(rec->LogTexts(), row.lines);
  }
}

TEST_F(DeviceOpsTest, CalibrationThatFailsAfterItStartedKeepsItsOutput) {
  Open();
  jobs.Plan({.runningReads = 2, .state = "Failed", .error = "obstacle", .output = "[calibration]\nmoved 120\n"});
  auto out = Pump([&] { return dev->Calibrate(); });
  EXPECT_EQ(out.value, "moved 120");
  EXPECT_EQ(testing_support::ErrorText(out.error), "obstacle");
  // Refused before anything is sent.
  auto st = dev->CalibrateManual(450, 2800);
  EXPECT_EQ(testing_support::ErrorText(st), "open position must be 300–700 and closed position 2300–2700");
  EXPECT_EQ(jobs.Jobs().size(), 1u);
}

TEST_F(DeviceOpsTest, ARestartWithoutARecentWriteGoesAtOnce) {
  Open();
  auto reboot = std::async(std::launch::async, [&] {
    clock.Follow();
    return dev->Reboot();
  });
  // The job is posted before the clock moves at all.
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/operations", 1));
  EXPECT_TRUE(testing_support::PumpUntil(clock, 2, std::move(reboot), [this] { return module.Idle(); }));
  EXPECT_EQ(jobs.Jobs().at(0).request["confirm"], true);
}

TEST_F(DeviceOpsTest, PresetReadsAndTheirChecks) {
  Open();
  // Six entries are not a preset record.
  PresetList({0, 1, 2, 3, 4, 5});
  auto read = dev->ReadPresets();
  EXPECT_EQ(testing_support::ErrorText(read), "the WiFi module returned 6 presets");

  // The read-back is matched by slot, whatever the order of the list.
  PresetList({6, 5, 4, 3, 2, 1, 0});
  auto edit = Pump([&] { return dev->SavePreset({Revision(), 4, true, "Flats", 1200}); });
  ASSERT_TRUE(edit.ok()) << edit.error.error().text();
  EXPECT_EQ(edit.value->Error, "");

  // An unavailable read-back leaves the write as it is.
  module.Script("GET", "/api/v2/presets", {200, R"({"available":false})"}, 1);
  edit = Pump([&] { return dev->SavePreset({Revision(), 2, true, "Ha", 900}); });
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(edit.value->Presets->Reason, "the panel's preset record is unavailable");
  EXPECT_EQ(edit.value->Error, "");

  // When the read-back fails, the write's own error stays.
  jobs.Plan({.operation = "presets.set", .state = "OutcomeUnknown", .error = "no answer from the panel"});
  module.Script("GET", "/api/v2/presets", {500, "{}"}, 1);
  edit = Pump([&] { return dev->SavePreset({0, 2, true, "Ha", 900}); });
  ASSERT_FALSE(edit.ok());
  EXPECT_TRUE(base::Is(edit.error.error(), wifi::ErrOutcomeUnknown));
  EXPECT_EQ(edit.value->Error, edit.error.error().text());

  // An edit that breaks the rules is not sent.
  const auto posts = jobs.Jobs().size();
  edit = dev->SavePreset({0, 9, true, "x", 100});
  EXPECT_FALSE(edit.ok());
  EXPECT_EQ(jobs.Jobs().size(), posts);
}

TEST_F(DeviceOpsTest, AProductWithoutFlatLightAsksNothing) {
  module.Edit([](sim::Model& m, sim::ModuleState&) { m.product = 5; });
  Open();
  auto read = dev->ReadPresets();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Available);
  EXPECT_EQ(read->Reason, dev->Info().Caps.Name + " has no flat light");
  EXPECT_EQ(module.Count("GET", "/api/v2/presets"), 0);
}

TEST_F(DeviceOpsTest, UpdateSendsTheImageWithItsFormat) {
  module.Route("POST", "/api/update", [](const sim::HttpRequest&, sim::Model&, sim::ModuleState&) {
    return sim::HttpReply{200, R"({"ok":true,"rebooting":true})"};
  });
  Open();
  for (const std::string format : {"components-v3", "", "Components-v1"}) {
    auto r = dev->Update("img", format, "", 360s);
    EXPECT_EQ(testing_support::ErrorText(r.error), "unknown update format " + format);
  }
  EXPECT_EQ(module.Count("POST", "/api/update"), 0);

  auto r = dev->Update("image-bytes", "components-v2", "", 360s);
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_EQ(r.answer["rebooting"], true);
  r = dev->Update("image-bytes", "components-v1", "kr4", 360s);
  ASSERT_TRUE(r.ok());
  std::vector<sim::HttpRequest> ups;
  for (const auto& q : module.Requests()) {
    if (q.path == "/api/update") ups.push_back(q);
  }
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].body, "image-bytes");
  EXPECT_EQ(ups[0].header("X-KR4-Format"), "components-v2");
  EXPECT_FALSE(ups[0].has("X-KR4-Reinstall"));
  EXPECT_EQ(ups[1].header("X-KR4-Reinstall"), "kr4");
  EXPECT_TRUE(Logged("tx POST /api/update components-v2 (11 bytes)"));
}

// Closing the device stops its polling; a job, a module call or an upload
// already on its way runs to its own end.
TEST_F(DeviceOpsTest, RequestsAlreadySentOutliveTheClose) {
  struct Row {
    const char* name;
    const char* path;  // the request the close waits for
    bool hold;         // the module holds its answer until the device is closed
    std::function<base::Status(wifi::Device&)> call;
  };
  const Row rows[] = {
      {"job", "/api/v2/operations", false, [](wifi::Device& d) { return d.SaveBackup(); }},
      {"module call", "/api/v2/module", true,
       [](wifi::Device& d) { return d.ModuleCall("wifi.scan", base::Json(), 20s).error; }},
      {"upload", "/api/update", true,
       [](wifi::Device& d) { return d.Update("image-bytes", "components-v2", "", 360s).error; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.hold) {
      module.Script("POST", row.path, {.body = R"({"ok":true})", .hold = true}, 1);
    } else {
      jobs.Plan({.runningReads = 1});  // the job waits between its reads when the close comes
    }
    std::shared_ptr<wifi::Device> d = Open();
    ASSERT_TRUE(d);
    const int sent = module.Count("POST", row.path);
    auto call = std::async(std::launch::async, [&] {
      clock.Follow();
      return row.call(*d);
    });
    ASSERT_TRUE(module.WaitFor("POST", row.path, sent + 1));
    if (!row.hold) {
      ASSERT_TRUE(clock.AwaitSleepers(2));  // the poller and the job
    }
    d->Close();
    module.Release();
    auto st = testing_support::PumpUntil(clock, 1, std::move(call), [this] { return module.Idle(); });
    EXPECT_TRUE(st) << st.error().text();
    EXPECT_TRUE(testing_support::FailedWith(row.call(*d), session::ErrNotConnected));
  }
}

// A closed device refuses every call and sends nothing: no job, no module
// call, no preset read, no upload, no panel action, no state read.
TEST_F(DeviceOpsTest, AClosedDeviceRefusesEveryCallAndSendsNothing) {
  auto err = [](const auto& r) -> base::Status {
    if (r) return base::Ok();
    return r.error();
  };
  Open();
  // Read at once, with the clock standing still: no poll and no refresh is
  // on its way when the device closes.
  jobs.Plan({.operation = "settings.read", .acceptDone = true});
  auto read = dev->ReadSettings();
  ASSERT_TRUE(read) << read.error().text();
  core::Settings want = *read;  // cached: the save plans a change without a read first
  want.Obstacle = 900;
  const std::uint32_t revision = Revision();
  dev->Close();

  struct Row {
    const char* name;
    std::function<base::Status(wifi::Device&)> call;
  };
  const Row rows[] = {
      {"OpenCover", [](wifi::Device& d) { return d.OpenCover(); }},
      {"CloseCover", [](wifi::Device& d) { return d.CloseCover(); }},
      {"Stop", [](wifi::Device& d) { return d.Stop(); }},
      {"LightOff", [](wifi::Device& d) { return d.LightOff(); }},
      {"LightOn", [](wifi::Device& d) { return d.LightOn(2048, true); }},
      {"SetBrightness", [](wifi::Device& d) { return d.SetBrightness(100); }},
      {"SetHeater", [](wifi::Device& d) { return d.SetHeater(2); }},
      {"ModuleCall", [](wifi::Device& d) { return d.ModuleCall("state.read", base::Json(), 20s).error; }},
      {"ReadSettings", [&](wifi::Device& d) { return err(d.ReadSettings()); }},
      {"SaveSettings", [&](wifi::Device& d) { return d.SaveSettings(want).error; }},
      {"ResetDefaults", [&](wifi::Device& d) { return err(d.ResetDefaults()); }},
      {"Calibrate", [](wifi::Device& d) { return d.Calibrate().error; }},
      {"CalibrateManual", [](wifi::Device& d) { return d.CalibrateManual(500, 2500); }},
      {"Reboot", [](wifi::Device& d) { return d.Reboot(); }},
      {"Debug", [&](wifi::Device& d) { return err(d.Debug()); }},
      {"MotorDebug", [&](wifi::Device& d) { return err(d.MotorDebug()); }},
      {"SaveBackup", [](wifi::Device& d) { return d.SaveBackup(); }},
      {"ReadBackup", [&](wifi::Device& d) { return err(d.ReadBackup()); }},
      {"ReadPresets", [&](wifi::Device& d) { return err(d.ReadPresets()); }},
      {"SavePreset", [&](wifi::Device& d) { return d.SavePreset({revision, 4, true, "Flats", 1200}).error; }},
      {"Update", [](wifi::Device& d) { return d.Update("image-bytes", "components-v2", "", 360s).error; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto sent = module.Requests().size();
    auto st = row.call(*dev);
    if (st) {
      ADD_FAILURE() << "accepted";
    } else {
      EXPECT_TRUE(base::Is(st.error(), session::ErrNotConnected)) << st.error().text();
    }
    EXPECT_EQ(module.Requests().size(), sent);
  }
  const auto sent = module.Requests().size();
  dev->Refresh();
  EXPECT_EQ(module.Requests().size(), sent);
}

// A preset save already sent when the device closes runs to its end, but
// its read-back is a new request: it is not sent, and the save is not
// reported as stored.
TEST_F(DeviceOpsTest, APresetSaveThatOutlivesTheCloseIsNotReadBack) {
  Open();
  jobs.Plan({.operation = "presets.set", .runningReads = 1});
  auto save = std::async(std::launch::async, [&] {
    clock.Follow();
    return dev->SavePreset({Revision(), 4, true, "Flats", 1200});
  });
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/operations", 1));
  ASSERT_TRUE(clock.AwaitSleepers(2));  // the poller and the job
  dev->Close();
  auto edit = testing_support::PumpUntil(clock, 1, std::move(save), [this] { return module.Idle(); });
  EXPECT_FALSE(edit.value);
  EXPECT_TRUE(testing_support::FailedWith(edit.error, session::ErrNotConnected)) << testing_support::ErrorText(edit.error);
  ASSERT_EQ(jobs.Jobs().size(), 1u);
  EXPECT_EQ(jobs.Jobs()[0].state, "Succeeded");  // the write itself ran on
  EXPECT_EQ(module.Count("GET", "/api/v2/presets"), 0);
}

}  // namespace
