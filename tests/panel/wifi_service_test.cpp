// The controller's settings, presets, calibration, restart and diagnostics
// pass-throughs over a Wi-Fi connection, with the simulated module on
// loopback running each operation as a job on its simulated panel; the
// waits run on a manual clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "panel/support.h"
#include "panel/wifi_device.h"
#include "sim/wifi_jobs.h"
#include "sim/wifi_module.h"
#include "support/clock_pump.h"
#include "wifi/job.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::FakeBackend;
using testing_support::RecordingEvents;

using testing_support::kCard;

class WifiService : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Edit([](sim::Model& m, sim::ModuleState&) { m.capabilities = "v=2,presets=1,heater=0|2"; });
    PanelTestAccess::setNet(*p, {testing_support::SimModuleFound(module.host())});
    auto info = p->ConnectRoute(kCard, "wifi");
    ASSERT_TRUE(info) << info.error().text();
  }
  void TearDown() override { p->Close(); }

  // Runs f on a thread of its own and moves the clock on 250 ms whenever
  // something besides the poller waits on it (a job between its reads) and
  // no request is on its way.
  template <class F>
  auto Pump(F f) {
    return testing_support::Pump(clock, 2, f, [this] { return module.Idle(); });
  }
  // Lets the refreshes that follow each job finish. Each sleeps its delay
  // on the clock once, beside the poller, and may not have begun to when
  // the job's call returns: once every refresh still running sleeps, the
  // clock moves past the delay once, and the woken ones leave the clock
  // before it is looked at again, so it never moves further than they need.
  void Settle() {
    auto dev = Wifi();
    ASSERT_TRUE(dev);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    auto late = [&] { return std::chrono::steady_clock::now() > limit; };
    for (std::size_t running; (running = dev->runningHelpers()) > 0; std::this_thread::sleep_for(1ms)) {
      ASSERT_FALSE(late()) << running << " refreshes after the last job still run after 10 s";
      if (clock.Sleepers() < 1 + static_cast<int>(running)) continue;
      clock.Advance(200ms);
      while (clock.Sleepers() > 1 && dev->runningHelpers() > 0 && !late()) std::this_thread::sleep_for(1ms);
    }
  }
  std::shared_ptr<wifi::Device> Wifi() {
    auto dev = std::dynamic_pointer_cast<panel::WifiDevice>(PanelTestAccess::device(*p));
    return dev ? dev->wifi() : nullptr;
  }
  bool Logged(const std::string& line) {
    auto logs = events->LogTexts();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  template <class T>
  T Stored(T sim::Model::*field) {
    T out{};
    module.Edit([&](sim::Model& m, sim::ModuleState&) { out = m.*field; });
    return out;
  }
  int StoredValue(const std::string& get) {
    int out = 0;
    module.Edit([&](sim::Model& m, sim::ModuleState&) { out = m.stored.values[get]; });
    return out;
  }

  sim::WifiModule module;
  sim::ModuleJobs jobs{module};
  testing_support::FollowedClock clock;
  std::shared_ptr<FakeBackend> be = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(be, events, "", "VJK-KR4-ControlPanel/2.0.0", clock);
};

TEST_F(WifiService, SettingsAreReadAndSavedOneChangeSeveralAndOneRefused) {
  auto read = Pump([&] { return p->ReadSettings(); });
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->Obstacle, 2000);
  EXPECT_EQ(read->AsiairPresets[1], 410);
  EXPECT_TRUE(read->CircuitLed);

  // One change.
  core::Settings want = *read;
  want.Obstacle = 800;
  auto saved = Pump([&] { return p->SaveSettings(want); });
  ASSERT_TRUE(saved.ok()) << saved.error.error().text();
  EXPECT_EQ(*saved.value->Saved, std::vector<std::string>{"obstacle"});
  EXPECT_TRUE(saved.value->Errors.empty());
  EXPECT_EQ(saved.value->Settings->Obstacle, 800);
  EXPECT_EQ(StoredValue("GOBT"), 800);
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"settings.read", "settings.set", "settings.read"}));
  EXPECT_TRUE(Logged("tx operation settings.set key=obstacle value=800"));

  // Several, one of them refused by the panel and one out of range; the
  // others are still written.
  want = *saved.value->Settings;
  want.CircuitLed = false;
  want.Obstacle = 1500;
  want.AsiairMin = 600;
  want.AsiairMax = 3000;
  want.AsiairPresets[2] = 900;
  want.SettleMs = 99999;
  jobs.Plan({.operation = "settings.set"});  // the LED comes first and goes through
  jobs.Plan({.operation = "settings.set", .state = "Failed", .error = "the panel refused SOBT\n"});
  saved = Pump([&] { return p->SaveSettings(want); });
  ASSERT_TRUE(saved.ok()) << saved.error.error().text();
  EXPECT_EQ(*saved.value->Saved, (std::vector<std::string>{"asiairPresets.2", "asiairPulse", "circuitLed"}));
  EXPECT_EQ(saved.value->Errors, (std::map<std::string, std::string>{
                                     {"obstacle", "the panel refused SOBT"},
                                     {"settleMs", "must be 0–2000"}}));
  EXPECT_EQ(StoredValue("GAMA"), 3000);
  EXPECT_EQ(StoredValue("GOBT"), 800);
  EXPECT_TRUE(Logged("error settings.set: the panel refused SOBT"));
}

TEST_F(WifiService, AChangeOfUnknownOutcomeStopsTheSave) {
  auto read = Pump([&] { return p->ReadSettings(); });
  ASSERT_TRUE(read);
  core::Settings want = *read;
  want.CircuitLed = false;
  want.Obstacle = 900;
  jobs.Plan({.operation = "settings.set", .state = "OutcomeUnknown", .error = "the panel stopped answering"});
  auto saved = Pump([&] { return p->SaveSettings(want); });
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value->Errors.at("circuitLed"),
            wifi::ErrOutcomeUnknown.text() + " (the panel stopped answering)");
  EXPECT_FALSE(saved.value->Errors.contains("obstacle"));
  EXPECT_FALSE(saved.value->Saved);
  // Nothing after it was written; the read-back still ran.
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"settings.read", "settings.set", "settings.read"}));
}

TEST_F(WifiService, ResetReadsTheDefaultsBack) {
  module.Edit([](sim::Model& m, sim::ModuleState&) { m.stored.values["GOBT"] = 1234; });
  auto reset = Pump([&] { return p->ResetDefaults(); });
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_EQ(reset->Obstacle, 2000);
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"panel.reset", "settings.read"}));
  EXPECT_EQ(jobs.Jobs()[0].request["confirm"], true);
}

TEST_F(WifiService, APresetEditWithAStaleRevisionIsAConflict) {
  auto presets = Pump([&] { return p->ReadPresets(); });
  ASSERT_TRUE(presets) << presets.error().text();
  ASSERT_TRUE(presets->Available && presets->Named);
  const std::uint32_t rev = presets->Revision;
  EXPECT_EQ((*presets->Entries)[1], (core::Preset{1, true, "Medium", 2048}));

  auto edit = Pump([&] { return p->SavePreset({rev, 4, true, "  Flats ", 1200}); });
  ASSERT_TRUE(edit.ok()) << edit.error.error().text();
  EXPECT_EQ(edit.value->Error, "");
  EXPECT_EQ((*edit.value->Presets->Entries)[4], (core::Preset{4, true, "Flats", 1200}));
  EXPECT_EQ(jobs.Jobs()[0].request["name"], "Flats");

  // The editor still holds the old revision.
  edit = Pump([&] { return p->SavePreset({rev, 5, true, "Darks", 300}); });
  ASSERT_TRUE(edit.ok());
  EXPECT_TRUE(edit.value->Conflict);
  EXPECT_EQ(edit.value->Error, "the presets were changed elsewhere — review them and edit again");
  EXPECT_EQ(edit.value->Presets->Revision, rev + 1);
  EXPECT_FALSE((*edit.value->Presets->Entries)[5].Active);
}

TEST_F(WifiService, AutomaticCalibrationGivesItsOutput) {
  auto out = Pump([&] { return p->Calibrate(); });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "open end 500\n[cal\nclosed end 2500");
  EXPECT_TRUE(Logged("info CAL open end 500"));
  EXPECT_TRUE(Logged("info CAL closed end 2500"));
  EXPECT_TRUE(Logged("tx operation calibration.auto confirm=true"));
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);

  auto manual = Pump([&] { return p->CalibrateManual(200, 2500); });
  EXPECT_EQ(testing_support::ErrorText(manual), "open position must be 300–700 and closed position 2300–2700");
  manual = Pump([&] { return p->CalibrateManual(450, 2550); });
  ASSERT_TRUE(manual) << manual.error().text();
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"calibration.auto", "calibration.manual"}));
  EXPECT_EQ(StoredValue("GOPU"), 450);
}

TEST_F(WifiService, DiagnosticsAndBackup) {
  auto dump = Pump([&] { return p->Debug(); });
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_EQ(*dump, "uptime 1234 s\nmotor ok");
  auto backup = Pump([&] { return p->SaveBackup(); });
  EXPECT_TRUE(backup);
  // Through the controller, as the page and the support file ask for them.
  auto regs = Pump([&] { return p->MotorDebug(); });
  ASSERT_TRUE(regs) << regs.error().text();
  EXPECT_EQ(*regs, "reg 0x10=0x0042");
  auto text = Pump([&] { return p->ReadPanelBackup(); });
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "KR4 backup v1");
  EXPECT_EQ(jobs.Operations(),
            (std::vector<std::string>{"diagnostics.read", "backup.save", "motor.diagnostics", "backup.read"}));
}

TEST_F(WifiService, ARestartWaitsForTheLastWriteAndDropsTheCachedSettings) {
  auto read = Pump([&] { return p->ReadSettings(); });
  ASSERT_TRUE(read);
  core::Settings want = *read;
  want.Obstacle = 700;
  ASSERT_TRUE(Pump([&] { return p->SaveSettings(want); }).ok());
  ASSERT_NO_FATAL_FAILURE(Settle());
  auto dev = Wifi();
  ASSERT_TRUE(dev && dev->lastWrite() && dev->cachedSettings());
  const auto due = *dev->lastWrite() + wifi::Device::kRestartAfterWrite;
  ASSERT_GT(due, clock.Now());

  const int posts = module.Count("POST", "/api/v2/operations");
  auto reboot = std::async(std::launch::async, [&] {
    clock.Follow();
    return p->Reboot();
  });
  ASSERT_TRUE(clock.AwaitSleepers(2));
  clock.Advance(due - clock.Now() - 1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(module.Count("POST", "/api/v2/operations"), posts);
  clock.Advance(1ms);
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/operations", posts + 1));
  ASSERT_TRUE(testing_support::PumpUntil(clock, 2, std::move(reboot), [this] { return module.Idle(); }));
  EXPECT_EQ(jobs.Operations().back(), "panel.restart");

  // The restarted panel's settings are read afresh before the next save.
  p->Refresh();
  EXPECT_FALSE(dev->cachedSettings());
  EXPECT_TRUE(Logged("info the panel restarted (new panel boot id 701)"));
}

}  // namespace
