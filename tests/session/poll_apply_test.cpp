// How one poll's readings change the status and the device information,
// without a panel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kr4/status_text.h"
#include "session/poll.h"

namespace {

using Edit = std::function<void(core::Status&)>;

// A panel with a motor, light and heater, still and closed.
session::PollSample Closed() {
  // Fields not set here keep PollSample's defaults. The noMotor case depends on those defaults for
  // a panel without a motor.
  session::PollSample s;
  s.motor = true;
  s.heater = true;
  s.motion = 0;
  s.position = 270;
  s.openState = 0;
  s.target = 270;
  s.sampleMs = 1234;
  return s;
}

// What Closed() does to a status.
void ReadClosed(core::Status& st) {
  // Expected effect of Closed(): position 270 equal to the target with openState 0 reads as
  // "Closed", and SampleMs is taken from the sample.
  st.Healthy = true;
  st.Position = 270;
  st.Target = 270;
  st.Cover = "Closed";
  st.SampleMs = 1234;
}

struct ApplyCase {
  const char* name;
  // A null prev leaves the initial status unchanged, and a null sample leaves Closed() unchanged.
  Edit prev;                                      // from the initial status
  std::function<void(session::PollSample&)> sample;  // from Closed()
  // Applied to a copy of prev, so every field it does not touch must come out of applySample
  // unchanged.
  Edit want;                                      // from prev: what the sample changes
};

TEST(ApplySample, Table) {
  const ApplyCase cases[] = {
      {"closedCover", nullptr, nullptr, ReadClosed},
      {"everyFastRead",
       nullptr,
       [](session::PollSample& s) {
         s.statusText = "ok, remote control mode";
         s.light = 1;
         s.brightness = 1000;
         s.selected = 2048;
         s.ownership = 4294967295;
       },
       [](core::Status& st) {
         ReadClosed(st);
         st.Light = true;
         st.Brightness = 1000;
         st.Selected = 2048;
         st.Ownership = 4294967295;
         // The status text is parsed with the same kr4::ParseStatus the code under test is
         // expected to use, so the test does not depend on how the text is parsed.
         st.General = kr4::ParseStatus("ok, remote control mode");
       }},
      {"fallingPositionIsOpening",
       [](core::Status& st) { st.Position = 270; },
       [](session::PollSample& s) {
         // The position falls from 270 to 200, so Direction becomes -1 and the cover reads
         // "Opening".
         s.motion = 1;
         s.position = 200;
         s.openState = 2;
         s.target = 0;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Position = 200;
         st.Target = 0;
         st.Moving = true;
         st.Direction = -1;
         st.Cover = "Opening";
         st.SampleMs = 1234;
       }},
      {"unmovedPositionTakesTheDirectionFromTheTarget",
       [](core::Status& st) { st.Position = 0; },
       [](session::PollSample& s) {
         s.motion = 1;
         // The position stays at 0, so the direction cannot come from movement. The target 270
         // lies above it, which gives +1 and "Closing".
         s.position = 0;
         s.openState = 2;
         s.target = 270;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Target = 270;
         st.Moving = true;
         st.Direction = 1;
         st.Cover = "Closing";
         st.SampleMs = 1234;
       }},
      {"stoppedCoverForgetsItsDirection",
       [](core::Status& st) {
         st.Position = 100;
         st.Moving = true;
         st.Direction = 1;
       },
       [](session::PollSample& s) {
         s.position = 120;
         // openState 1 with motion 0 from Closed() reads as "Stopped", and both Moving and
         // Direction are reset.
         s.openState = 1;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Position = 120;
         st.Target = 270;
         st.Moving = false;
         st.Direction = 0;
         st.Cover = "Stopped";
         st.SampleMs = 1234;
       }},
      {"customOpenPositionIsOpen", nullptr,
       [](session::PollSample& s) {
         s.position = 120;
         s.openState = 1;
         // A position equal to customOpen counts as "Open", and the custom value is stored as
         // Endpoint.
         s.customOpen = 120;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Position = 120;
         st.Target = 270;
         st.Endpoint = 120;
         st.Cover = "Open";
         st.SampleMs = 1234;
       }},
      {"noMotor", nullptr,
       [](session::PollSample& s) {
         // A default sample stands for a panel without a motor. The cover becomes "Not fitted" and
         // Position -1. SampleMs 99 and light 0 are not expected to change the status.
         s = session::PollSample{};
         s.light = 0;
         s.brightness = 5;
         s.sampleMs = 99;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Cover = "Not fitted";
         st.Position = -1;
         st.Brightness = 5;
       }},
      {"skippedPollKeepsTheRest",
       [](core::Status& st) {
         st.Light = true;
         st.Brightness = 700;
         st.Ownership = 5;
         st.Heater = 2;
         st.Position = 200;
         st.Moving = true;
         st.Direction = -1;
       },
       [](session::PollSample& s) {
         s.motion = 1;
         s.position = 150;
         s.openState = 2;
         s.target = 0;
         // A skipped poll still updates position, target, cover and SampleMs. Light, brightness,
         // ownership, heater, Moving and Direction keep their previous values.
         s.skipped = true;
       },
       [](core::Status& st) {
         st.Healthy = true;
         st.Position = 150;
         st.Target = 0;
         st.Cover = "Opening";
         st.SampleMs = 1234;
       }},
      {"slowReads", nullptr,
       [](session::PollSample& s) {
         s.slowRan = true;
         s.heaterMode = 2;
         s.tempC = 21.5;
         // A mode of "WIFI" sets WiFiActive.
         s.mode = "WIFI";
       },
       [](core::Status& st) {
         ReadClosed(st);
         st.Heater = 2;
         st.HasTemp = true;
         st.TempC = 21.5;
         st.WiFiActive = true;
       }},
      {"failedSlowReadsGiveUnknownValues",
       [](core::Status& st) {
         st.Heater = 2;
         st.HasTemp = true;
         st.TempC = 30;
         st.WiFiActive = true;
       },
       [](session::PollSample& s) { s.slowRan = true; },
       [](core::Status& st) {
         ReadClosed(st);
         st.Heater = -1;
         st.HasTemp = false;
         st.TempC = 0;
         st.WiFiActive = false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status prev = core::InitialStatus();
    if (c.prev) c.prev(prev);
    session::PollSample sample = Closed();
    if (c.sample) c.sample(sample);
    // want starts as prev, so each case lists only the fields the sample is expected to change.
    core::Status want = prev;
    c.want(want);
    EXPECT_EQ(session::applySample(sample, prev), want);
  }
}

TEST(ApplyAccessory, OnlyANewReadModeChangesTheDevice) {
  core::DeviceInfo withModule;
  withModule.Accessory = "WIFI";
  withModule.ModuleID = "AA:BB";
  withModule.ModuleVersion = "1.2";
  withModule.ModuleBootID = "7";

  session::PollSample s;
  s.slowRan = true;
  // changed is applyAccessory's return value. accessory and moduleId are the expected values
  // afterwards, and ModuleVersion must be empty exactly when moduleId is.
  struct Case {
    const char* mode;
    bool slowRan;
    bool changed;
    std::string accessory, moduleId;
  } cases[] = {
      {"NONE", true, true, "NONE", ""},        // the module is gone: its identity too
      {"WIFI", true, false, "WIFI", "AA:BB"},  // the same mode
      {"", true, false, "WIFI", "AA:BB"},      // a failed read changes nothing
      {"NONE", false, false, "WIFI", "AA:BB"},  // no slow reads in this poll
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case starts from a fresh copy of the device. Only mode and slowRan on the shared sample
    // are reset.
    core::DeviceInfo d = withModule;
    s.mode = c.mode;
    s.slowRan = c.slowRan;
    EXPECT_EQ(session::applyAccessory(s, d), c.changed);
    EXPECT_EQ(d.Accessory, c.accessory);
    EXPECT_EQ(d.ModuleID, c.moduleId);
    EXPECT_EQ(d.ModuleVersion.empty(), c.moduleId.empty());
  }
  // A device with no accessory yet changes on its first read mode.
  core::DeviceInfo none;
  s.mode = "WIFI";
  s.slowRan = true;
  EXPECT_TRUE(session::applyAccessory(s, none));
  EXPECT_EQ(none.Accessory, "WIFI");
}

}  // namespace
