// The panel's settings and presets through the controller, on a USB session
// with the simulated panel.
#include <gtest/gtest.h>

#include "panel/support.h"
#include "real/real.h"
#include "sim/panel.h"

namespace {

using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// Runs a read, a save, a preset edit and a factory reset over one USB session. The saved obstacle
// value is checked twice: in the controller's answer and in the simulated panel's own stored
// values.
TEST(ControllerSettings, ReadChangeAndVerifyThroughTheController) {
  sim::Panel sim;
  sim.Edit([](sim::Model& m) { m.capabilities = "v=2,presets=1,heater=0|2"; });
  auto events = std::make_shared<RecordingEvents>();
  auto p = panel::New(std::make_shared<real::Real>(), events, "", "ua");
  // Opens the session directly by card id and port through the controller's internals. The real
  // backend dials the simulated panel's path, so no port listing or network search is involved.
  auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
  ASSERT_TRUE(opened) << opened.error().text();

  auto settings = p->ReadSettings();
  ASSERT_TRUE(settings) << settings.error().text();
  EXPECT_EQ(settings->Obstacle, 2000);
  // Starts from every value just read and changes only Obstacle. The save must therefore report
  // exactly one saved key, obstacle.
  core::Settings want = *settings;
  want.Obstacle = 800;
  auto saved = p->SaveSettings(want);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved.value->Saved, std::vector<std::string>{"obstacle"});
  // The change must reach the simulated board's stored GOBT entry, not just the controller's
  // reply.
  sim.Edit([](sim::Model& m) { EXPECT_EQ(m.stored.values["GOBT"], 800); });

  auto presets = p->ReadPresets();
  ASSERT_TRUE(presets) << presets.error().text();
  // Passes the revision from the read just made, and the returned presets must hold the edited
  // slot 4 as sent.
  auto edit = p->SavePreset({presets->Revision, 4, true, "Flats", 1200});
  ASSERT_TRUE(edit.ok());
  EXPECT_EQ(edit.value->Error, "");
  EXPECT_EQ((*edit.value->Presets->Entries)[4], (core::Preset{4, true, "Flats", 1200}));

  // The reset brings Obstacle from the saved 800 back to the 2000 read at the start.
  auto reset = p->ResetDefaults();
  ASSERT_TRUE(reset) << reset.error().text();
  EXPECT_EQ(reset->Obstacle, 2000);
  p->Close();
}

}  // namespace
