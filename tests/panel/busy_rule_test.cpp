/*
 * Tests the controller's busy-label rule, which decides whether an operation reaches the device or
 * is refused with "wait — … in progress". The kOps table drives a matrix of every label in
 * kAllBusyLabels against every operation, each case on a fresh BusyFixture with a fake device that
 * records call names. Further tests cover the disconnected case and lease ownership by generation.
 * Others cover the serialized status and its pushes, how control-operation errors map to results,
 * calibration logging, and a multi-threaded stress run that must end with no label left set.
 */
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

// Each instance is a fresh controller and event recorder. The matrix test makes one per case so
// labels and device calls cannot carry over between cases.
struct BusyFixture {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua");
};

// An empty string means success, so a single EXPECT_EQ can check success and error text alike.
std::string Text(const base::Status& st) { return st ? "" : st.error().text(); }
template <class T>
std::string Text(const base::Result<T>& r) {
  return r ? "" : r.error().text();
}
template <class T>
std::string Text(const core::Outcome<T>& r) {
  // An Outcome is judged by its error member alone.
  return Text(r.error);
}

// deviceCall is the one entry the fake device must record when the operation is allowed.
struct Op {
  const char* name;
  const char* deviceCall;
  std::function<std::string(panel::Panel&)> run;
  bool takesLabel = false;  // a long operation that acquires its own label
  // Set for an operation that runs under any label, as Stop does.
  bool ignoresLabel = false;
};

// Arguments are fixed and default-constructed settings or preset edits are passed; the test checks
// only the recorded call name and the returned text.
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
  for (core::BusyLabel label : testing_support::kAllBusyLabels) {
    const std::string text(core::BusyText(label));
    for (const auto& op : kOps) {
      BusyFixture f;
      auto dev = std::make_shared<FakeServiceDevice>();
      PanelTestAccess::attach(*f.p, dev);
      PanelTestAccess::setBusy(*f.p, label);
      std::string got = op.run(*f.p);
      // Operations go through under None or Reconnecting, or when they ignore the label. A long
      // operation is refused under any other label, even Reconnecting. So Calibrate during
      // "reconnecting" is refused, while Stop during "calibration" runs.
      bool allowed = label == core::BusyLabel::None || label == core::BusyLabel::Reconnecting || op.ignoresLabel;
      if (op.takesLabel && label != core::BusyLabel::None) allowed = false;  // a second long operation
      SCOPED_TRACE(std::string(op.name) + " during \"" + text + "\"");
      if (allowed) {
        EXPECT_EQ(got, "");
        EXPECT_EQ(dev->Calls(), std::vector<std::string>{op.deviceCall});
      } else {
        EXPECT_EQ(got, "wait — " + text + " in progress");
        EXPECT_TRUE(dev->Calls().empty());
      }
      // Neither a refusal nor a finished short operation may change the label that was set by
      // hand.
      EXPECT_EQ(f.p->Busy(), label);  // a refused or finished operation leaves the label as it was
    }
  }
}

TEST(BusyRule, NothingConnected) {
  for (core::BusyLabel label : {core::BusyLabel::None, core::BusyLabel::Reconnecting}) {
    BusyFixture f;
    PanelTestAccess::setBusy(*f.p, label);
    for (const auto& op : kOps) {
      // Calibrate under Reconnecting would be refused for the label before the connection check,
      // so it is skipped here.
      if (op.takesLabel && label != core::BusyLabel::None) continue;
      EXPECT_EQ(op.run(*f.p), "not connected") << op.name;
    }
    EXPECT_EQ(Text(f.p->Command("GPOS")), "not connected");
    f.p->Refresh();  // does nothing and reports nothing
    // A Refresh with no device must add no log entries.
    EXPECT_TRUE(f.events->Read([&] { return f.events->logs.empty(); }));
  }
  BusyFixture f;
  PanelTestAccess::setBusy(*f.p, core::BusyLabel::Reconnecting);
  // Acquiring a long label while reconnecting is refused with the reconnecting text.
  EXPECT_EQ(Text(PanelTestAccess::acquire(*f.p, core::BusyLabel::Calibration)), "wait — reconnecting in progress");
}

// A lease clears the label only while the label is still its own: an
// operation ending after someone else wrote a newer label (the reconnection
// does, whatever label was there) leaves that label in place.
TEST(BusyLease, ReleaseClearsOnlyItsOwnLabel) {
  BusyFixture f;
  // Counts status pushes, so a release that changes nothing can be shown to push nothing.
  auto pushes = [&] { return f.events->Read([&] { return f.events->statuses.size(); }); };
  auto calibration = PanelTestAccess::acquire(*f.p, core::BusyLabel::Calibration);
  ASSERT_TRUE(calibration);
  EXPECT_EQ(Text(PanelTestAccess::acquire(*f.p, core::BusyLabel::Connecting)), "wait — calibration in progress");

  // take sets the label even while Calibration is held, unlike acquire, which refused above. The
  // calibration lease then no longer owns the label, so its release leaves Reconnecting in place.
  panel::BusyLease reconnecting = PanelTestAccess::take(*f.p, core::BusyLabel::Reconnecting);
  std::size_t before = pushes();
  calibration->Release();
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::Reconnecting);
  EXPECT_EQ(pushes(), before);  // nothing changed, nothing pushed
  reconnecting.Release();
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::None);
  EXPECT_EQ(f.events->Read([&] { return f.events->statuses.back().Busy; }), core::BusyLabel::None);

  // Ownership is the label's generation, not its text: a newer lease of the
  // same label outlives the older one.
  auto older = PanelTestAccess::acquire(*f.p, core::BusyLabel::Calibration);
  ASSERT_TRUE(older);
  panel::BusyLease newer = PanelTestAccess::take(*f.p, core::BusyLabel::Calibration);
  older->Release();
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::Calibration);
  {
    // The move leaves newer empty, so releasing it does nothing. moved clears the label when it
    // goes out of scope.
    panel::BusyLease moved = std::move(newer);
    newer.Release();  // moved from: holds nothing
    EXPECT_EQ(f.p->Busy(), core::BusyLabel::Calibration);
  }  // dropped at the end of its scope
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::None);

  // A label nobody owns (cleared by hand) is not cleared by a stale lease
  // either once another label has been set.
  auto stale = PanelTestAccess::acquire(*f.p, core::BusyLabel::Connecting);
  ASSERT_TRUE(stale);
  // Clearing by hand and then acquiring Calibration moves on the generation, so the stale
  // Connecting lease no longer owns the label.
  PanelTestAccess::setBusy(*f.p, core::BusyLabel::None);
  auto fresh = PanelTestAccess::acquire(*f.p, core::BusyLabel::Calibration);
  ASSERT_TRUE(fresh);
  stale->Release();
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::Calibration);
}

TEST(Controller, StatusWithoutADevice) {
  BusyFixture f;
  PanelTestAccess::setBusy(*f.p, core::BusyLabel::Reconnecting);
  core::Status st = f.p->Status();
  // The status is compared as one exact string, so any change to its field names, field order or
  // defaults fails here. With no device, position and heater are -1.
  EXPECT_EQ(base::Dump(base::Json(st)),
            R"({"connected":false,"healthy":false,"busy":"reconnecting","operation":"","cover":"Unknown",)"
            R"("position":-1,"target":0,"moving":false,"direction":0,"endpoint":0,"light":false,"brightness":0,)"
            R"("selected":0,"ownership":0,"heater":-1,"hasTemp":false,"tempC":0.0,"general":{"text":"",)"
            R"("level":"","message":"","notCalibrated":false,"notInitialized":false,"asiairActive":false},)"
            R"("wifiActive":false,"sampleMs":0})");
  // Every change of the label is pushed with the label in the status.
  EXPECT_EQ(f.events->Read([&] { return f.events->statuses.back().Busy; }), core::BusyLabel::Reconnecting);
}

TEST(Controller, StatusCarriesTheLabelOverTheDevicesOwn) {
  BusyFixture f;
  PanelTestAccess::attach(*f.p, std::make_shared<FakeDevice>());
  EXPECT_EQ(f.p->Status().Busy, core::BusyLabel::None);
  // A label set on the controller wins over the device's status, while Connected still comes from
  // the attached device.
  PanelTestAccess::setBusy(*f.p, core::BusyLabel::Connecting);
  EXPECT_EQ(f.p->Status().Busy, core::BusyLabel::Connecting);
  EXPECT_TRUE(f.p->Status().Connected);
}

TEST(Controller, AnswersOfTheControlOperations) {
  BusyFixture f;
  auto dev = std::make_shared<FakeDevice>();
  PanelTestAccess::attach(*f.p, dev);
  // With false as its second argument, LightOn turns ErrCoverOpen into success with true. A
  // wrapped ErrCancelled becomes success with false, and the cover moves also count it as success.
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
  // Any other device error reaches the caller with its text unchanged.
  dev->Fail(base::Error("the light did not confirm off, so the cover was not moved"));
  EXPECT_EQ(Text(f.p->OpenCover()), "the light did not confirm off, so the cover was not moved");
  EXPECT_EQ(Text(f.p->LightOn(1, true)), "the light did not confirm off, so the cover was not moved");
}

TEST(Controller, ServiceAndUsbChecks) {
  BusyFixture f;
  PanelTestAccess::attach(*f.p, std::make_shared<FakeDevice>(core::ConnKind::WiFi));
  // Over WiFi, Reboot is refused, and Command names the connection kind in its error.
  EXPECT_EQ(Text(f.p->Reboot()), "not available over this connection");
  EXPECT_EQ(Text(f.p->Command("GPOS")), "this needs a USB connection (wifi)");
}

TEST(Controller, CalibrationLogsItsOutputAndClearsTheLabel) {
  BusyFixture f;
  auto dev = std::make_shared<FakeServiceDevice>();
  dev->calibration = "first line\r\n\r\n   second line  \r\n";
  PanelTestAccess::attach(*f.p, dev);
  auto out = f.p->Calibrate();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, dev->calibration);
  // Output is logged one line at a time, trimmed and prefixed "info CAL", and blank lines are
  // dropped.
  EXPECT_EQ(f.events->LogTexts(), (std::vector<std::string>{"info CAL first line", "info CAL second line"}));
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::None);
  auto labels = f.events->Read([&] {
    std::vector<core::BusyLabel> out;
    for (const auto& s : f.events->statuses) out.push_back(s.Busy);
    return out;
  });
  // One calibration pushes exactly two label changes, Calibration and then None.
  EXPECT_EQ(labels, (std::vector<core::BusyLabel>{core::BusyLabel::Calibration, core::BusyLabel::None}));

  // A failed calibration still logs the output it produced.
  dev->calibration = "motor current 312 mA\r\nstall at 87%\r\n";
  dev->Fail(base::Error("automatic calibration failed: current measurement failed (!300)"));
  EXPECT_EQ(Text(f.p->Calibrate()), "automatic calibration failed: current measurement failed (!300)");
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::None);
  auto logs = f.events->LogTexts();
  // Only the last two entries come from the failed run; earlier entries are from the first
  // calibration.
  EXPECT_EQ(std::vector<std::string>(logs.end() - 2, logs.end()),
            (std::vector<std::string>{"info CAL motor current 312 mA", "info CAL stall at 87%"}));
}

// Many callers at once against one controller: the label check and setting
// are one step, and nothing deadlocks. Run under ThreadSanitizer in CI.
TEST(Controller, ConcurrentCallers) {
  BusyFixture f;
  auto dev = std::make_shared<FakeServiceDevice>();
  PanelTestAccess::attach(*f.p, dev);
  std::atomic<int> calibrations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // (t + i) % 6 spreads the six actions over threads and rounds, so each thread mixes
        // commands, calibrations, status reads and disconnects with reattaching.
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
            // Disconnecting and then attaching the same fake again races with the other threads'
            // operations.
            f.p->Disconnect();
            PanelTestAccess::attach(*f.p, dev);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // After all threads finish, no label may be left set.
  EXPECT_EQ(f.p->Busy(), core::BusyLabel::None);
  // At least one calibration must have got past the label check despite the contention.
  EXPECT_GT(calibrations.load(), 0);
}

}  // namespace
