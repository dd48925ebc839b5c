#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "panel/support.h"
#include "real/real.h"
#include "session/errors.h"

namespace {

using panel::PanelTestAccess;
using testing_support::FakeDevice;
using testing_support::FakeServiceDevice;
using testing_support::RecordingEvents;

struct Fixture {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(std::make_shared<real::Real>(), events, "", "ua");
};

std::string Text(const base::Status& st) { return st ? "" : st.error().text(); }
template <class T>
std::string Text(const base::Result<T>& r) {
  return r ? "" : r.error().text();
}
template <class T>
std::string Text(const core::Outcome<T>& r) {
  return Text(r.error);
}

struct Op {
  const char* name;
  const char* deviceCall;
  std::function<std::string(panel::Panel&)> run;
  bool takesLabel = false;  // a long operation that acquires its own label
  bool ignoresLabel = false;
};

const std::vector<Op> kOps = {
    {"OpenCover", "OpenCover", [](panel::Panel& p) { return Text(p.OpenCover()); }},
    {"CloseCover", "CloseCover", [](panel::Panel& p) { return Text(p.CloseCover()); }},
    {"LightOn", "LightOn", [](panel::Panel& p) { return Text(p.LightOn(100, true)); }},
    {"LightOff", "LightOff", [](panel::Panel& p) { return Text(p.LightOff()); }},
    {"SetBrightness", "SetBrightness", [](panel::Panel& p) { return Text(p.SetBrightness(5)); }},
    {"SetHeater", "SetHeater", [](panel::Panel& p) { return Text(p.SetHeater(2)); }},
    {"Stop", "Stop", [](panel::Panel& p) { return Text(p.Stop()); }, false, true},
    {"Calibrate", "Calibrate", [](panel::Panel& p) { return Text(p.Calibrate()); }, true},
    {"CalibrateManual", "CalibrateManual", [](panel::Panel& p) { return Text(p.CalibrateManual(500, 2500)); }},
    {"Reboot", "Reboot", [](panel::Panel& p) { return Text(p.Reboot()); }},
    {"Debug", "Debug", [](panel::Panel& p) { return Text(p.Debug()); }},
    {"SaveBackup", "SaveBackup", [](panel::Panel& p) { return Text(p.SaveBackup()); }},
    {"ReadSettings", "ReadSettings", [](panel::Panel& p) { return Text(p.ReadSettings()); }},
    {"SaveSettings", "SaveSettings", [](panel::Panel& p) { return Text(p.SaveSettings(core::Settings{})); }},
    {"ResetDefaults", "ResetDefaults", [](panel::Panel& p) { return Text(p.ResetDefaults()); }},
    {"ReadPresets", "ReadPresets", [](panel::Panel& p) { return Text(p.ReadPresets()); }},
    {"SavePreset", "SavePreset", [](panel::Panel& p) { return Text(p.SavePreset(core::PresetEdit{})); }},
};

TEST(BusyRule, EachLabelAgainstEachOperation) {
  for (const auto& label : testing_support::kAllBusyLabels) {
    for (const auto& op : kOps) {
      Fixture f;
      auto dev = std::make_shared<FakeServiceDevice>();
      PanelTestAccess::attach(*f.p, dev);
      PanelTestAccess::setBusy(*f.p, label);
      std::string got = op.run(*f.p);
      bool allowed = label.empty() || label == panel::kReconnecting || op.ignoresLabel;
      if (op.takesLabel && !label.empty()) allowed = false;  // a second long operation
      SCOPED_TRACE(std::string(op.name) + " during \"" + label + "\"");
      if (allowed) {
        EXPECT_EQ(got, "");
        EXPECT_EQ(dev->Calls(), std::vector<std::string>{op.deviceCall});
      } else {
        EXPECT_EQ(got, "wait — " + label + " in progress");
        EXPECT_TRUE(dev->Calls().empty());
      }
      EXPECT_EQ(f.p->Busy(), label);  // a refused or finished operation leaves the label as it was
    }
  }
}

TEST(BusyRule, NothingConnected) {
  for (const auto& label : {std::string(), std::string(panel::kReconnecting)}) {
    Fixture f;
    PanelTestAccess::setBusy(*f.p, label);
    for (const auto& op : kOps) {
      if (op.takesLabel && !label.empty()) continue;
      EXPECT_EQ(op.run(*f.p), "not connected") << op.name;
    }
    EXPECT_EQ(Text(f.p->Command("GPOS")), "not connected");
    f.p->Refresh();  // does nothing and reports nothing
    EXPECT_TRUE(f.events->Read([&] { return f.events->logs.empty(); }));
  }
  Fixture f;
  PanelTestAccess::setBusy(*f.p, panel::kReconnecting);
  EXPECT_EQ(Text(PanelTestAccess::acquire(*f.p, panel::kCalibration)), "wait — reconnecting in progress");
}

TEST(Controller, StatusWithoutADevice) {
  Fixture f;
  PanelTestAccess::setBusy(*f.p, panel::kReconnecting);
  core::Status st = f.p->Status();
  EXPECT_EQ(base::Dump(base::Json(st)),
            R"({"connected":false,"healthy":false,"busy":"reconnecting","operation":"","cover":"Unknown",)"
            R"("position":-1,"target":0,"moving":false,"direction":0,"endpoint":0,"light":false,"brightness":0,)"
            R"("selected":0,"ownership":0,"heater":-1,"hasTemp":false,"tempC":0.0,"general":{"text":"",)"
            R"("level":"","message":"","notCalibrated":false,"notInitialized":false,"asiairActive":false},)"
            R"("wifiActive":false,"sampleMs":0})");
  // Every change of the label is pushed with the label in the status.
  EXPECT_EQ(f.events->Read([&] { return f.events->statuses.back().Busy; }), "reconnecting");
}

TEST(Controller, StatusCarriesTheLabelOverTheDevicesOwn) {
  Fixture f;
  PanelTestAccess::attach(*f.p, std::make_shared<FakeDevice>());
  EXPECT_EQ(f.p->Status().Busy, "");
  PanelTestAccess::setBusy(*f.p, panel::kConnecting);
  EXPECT_EQ(f.p->Status().Busy, "connecting");
  EXPECT_TRUE(f.p->Status().Connected);
}

TEST(Controller, AnswersOfTheControlOperations) {
  Fixture f;
  auto dev = std::make_shared<FakeDevice>();
  PanelTestAccess::attach(*f.p, dev);
  dev->Fail(session::ErrCoverOpen);
  auto needsClose = f.p->LightOn(100, false);
  ASSERT_TRUE(needsClose);
  EXPECT_TRUE(*needsClose);
  dev->Fail(base::Errorf("light-on: %w", session::ErrCancelled));
  auto cancelled = f.p->LightOn(100, true);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_TRUE(f.p->OpenCover());  // cancelled counts as success
  EXPECT_TRUE(f.p->CloseCover());
  dev->Fail(base::Error("the light did not confirm off, so the cover was not moved"));
  EXPECT_EQ(Text(f.p->OpenCover()), "the light did not confirm off, so the cover was not moved");
  EXPECT_EQ(Text(f.p->LightOn(1, true)), "the light did not confirm off, so the cover was not moved");
}

TEST(Controller, ServiceAndUsbChecks) {
  Fixture f;
  PanelTestAccess::attach(*f.p, std::make_shared<FakeDevice>("wifi"));
  EXPECT_EQ(Text(f.p->Reboot()), "not available over this connection");
  EXPECT_EQ(Text(f.p->Command("GPOS")), "this needs a USB connection (wifi)");
}

TEST(Controller, CalibrationLogsItsOutputAndClearsTheLabel) {
  Fixture f;
  auto dev = std::make_shared<FakeServiceDevice>();
  dev->calibration = "first line\r\n\r\n   second line  \r\n";
  PanelTestAccess::attach(*f.p, dev);
  auto out = f.p->Calibrate();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, dev->calibration);
  EXPECT_EQ(f.events->LogTexts(), (std::vector<std::string>{"info CAL first line", "info CAL second line"}));
  EXPECT_EQ(f.p->Busy(), "");
  auto labels = f.events->Read([&] {
    std::vector<std::string> out;
    for (const auto& s : f.events->statuses) out.push_back(s.Busy);
    return out;
  });
  EXPECT_EQ(labels, (std::vector<std::string>{"calibration", ""}));

  dev->Fail(base::Error("automatic calibration failed: current measurement failed (!300)"));
  EXPECT_EQ(Text(f.p->Calibrate()), "automatic calibration failed: current measurement failed (!300)");
  EXPECT_EQ(f.p->Busy(), "");
}

// Many callers at once against one controller: the label check and setting
// are one step, and nothing deadlocks. Run under ThreadSanitizer in CI.
TEST(Controller, ConcurrentCallers) {
  Fixture f;
  auto dev = std::make_shared<FakeServiceDevice>();
  PanelTestAccess::attach(*f.p, dev);
  std::atomic<int> calibrations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        switch ((t + i) % 6) {
          case 0:
            (void)f.p->OpenCover();
            break;
          case 1:
            (void)f.p->Stop();
            break;
          case 2:
            if (f.p->Calibrate()) ++calibrations;
            break;
          case 3:
            (void)f.p->Status();
            break;
          case 4:
            (void)f.p->Device();
            break;
          default:
            f.p->Disconnect();
            PanelTestAccess::attach(*f.p, dev);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(f.p->Busy(), "");
  EXPECT_GT(calibrations.load(), 0);
}

}  // namespace
