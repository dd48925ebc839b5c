// The program end to end: the page connects the simulated panel listed as a
// USB port, opens its cover, enables its heater and switches its light on
// like a user would, under a private X server and session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/version.h"
#include "e2e/panel_run.h"
#include "sim/panel.h"
#include "sim/wifi_module.h"
#include "support/package/package_gen.h"
#include "support/x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Listing;
using testing_support::ReadText;
using testing_support::XWindows;

// The index of the first command at or after `from` that is `command`, or
// that begins with it when it ends in "*"; commands.size() when none is.
std::size_t IndexOf(const std::vector<sim::Received>& commands, const std::string& command, std::size_t from) {
  bool prefix = !command.empty() && command.back() == '*';
  std::string want = prefix ? command.substr(0, command.size() - 1) : command;
  for (std::size_t i = from; i < commands.size(); ++i) {
    const std::string& c = commands[i].command;
    if (prefix ? c.starts_with(want) : c == want) return i;
  }
  return commands.size();
}

class EndToEnd : public e2e::PanelOnUsb {
 protected:
  void SetUp() override {
    PanelOnUsb::SetUp();
    sim_.Edit([](sim::Model& m) { m.capabilities += ",presets=1"; });  // named brightness presets
  }
};

TEST_F(EndToEnd, PageConnectsThePanelDrivesItAndChangesASettingAndAPreset) {
  KR4_REQUIRE_DESKTOP(*this);
  Start(DriveScript("drive_control.js"));

  // The page reports each step once it shows its outcome; a step that does
  // not come about ends the run early with "e2e: failed".
  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s, "UI e2e: failed")) << Report();
  std::string log = Log();
  EXPECT_NE(log.find("INFO KR4 Control Panel " + std::string(app::kVersion) + " started (real backend)"),
            std::string::npos);
  EXPECT_NE(log.find("UI e2e: card panel:KR4-000123:"), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: cover open"), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: heater Enabled - automatic control"), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: asked: Close the cover first?"), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: preset saved: 4 / 7 slots"), std::string::npos) << log;
  sim_.Edit([](sim::Model& m) {
    EXPECT_EQ(m.stored.values["GOBT"], 800);
    EXPECT_EQ(m.stored.presets[3].name, "E2E");
    EXPECT_EQ(m.stored.presets[3].value, 1500);
  });

  // The same steps as the panel received them: the handshake, the cover's
  // target and move for Open, the heater, then the light, for which the
  // cover closed first.
  EXPECT_TRUE(sim_.WaitFor("STRG0", 5s)) << "the cover was never told to open" << Report();
  EXPECT_TRUE(sim_.WaitFor("SHTM2", 5s)) << "the heater was never enabled" << Report();
  ASSERT_TRUE(sim_.WaitFor("SLON1", 5s)) << "the light was never switched on" << Report();
  auto commands = sim_.Commands();
  std::size_t at = 0;
  for (const char* step : {"GSID", "STRG0", "SMOV", "SHTM2", "STRG270", "SMOV", "SLBR*", "SLON1", "SOBT800",
                           "SNPR1|3|1|1500|E2E"}) {
    std::size_t next = IndexOf(commands, step, at);
    ASSERT_LT(next, commands.size()) << step << " is missing or out of order" << Report();
    at = next + 1;
  }

  XWindows x(desktop().display());
  ASSERT_TRUE(x.ok());
  unsigned long window = MainWindow(x);
  ASSERT_NE(window, 0u);

  // What the window shows now, kept for a look after the run.
  fs::path shot = fs::path(KR4_E2E_ARTIFACTS) / "control-view.png";
  EXPECT_TRUE(desktop().Screenshot(shot, window)) << ReadText(desktop().dir() / "import.log");

  // The window manager's close button ends the program.
  x.SendClose(window);
  EXPECT_EQ(program()->Wait(15s), 0) << "the program did not end after its window was closed" << Report();
}

TEST_F(EndToEnd, APackageNamedOnTheCommandLineReachesThePage) {
  KR4_REQUIRE_DESKTOP(*this);
  fs::path package = desktop().dir() / "KR4-System-2.1.0.vjk";
  std::ofstream(package, std::ios::binary) << pkggen::Package().bytes();
  Start(DriveScript("drive_package.js"), {}, {package.string()});

  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s, "UI e2e: failed")) << Report();
  std::string log = Log();
  EXPECT_NE(log.find("UI e2e: toast Firmware package KR4-System-2.1.0.vjk loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: package KR4-System-2.1.0.vjk 2.1.0 esp 1.4.0 system true"), std::string::npos) << log;

  CloseWindow();
}

TEST_F(EndToEnd, PageAddsAWifiModuleByItsAddress) {
  KR4_REQUIRE_DESKTOP(*this);
  sim::WifiModule module;
  module.Edit([](sim::Model& panel, sim::ModuleState&) { panel.serial = "KR4-000777"; });
  // The page script with the module's address before it.
  Start(DriveScript("drive_add.js", "window.__E2E_HOST = \"" + module.host() + "\";"));

  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s, "UI e2e: failed")) << Report();
  std::string log = Log();
  EXPECT_NE(log.find("UI e2e: toast Found KR4 “Roof flat” at " + module.host()), std::string::npos) << log;
  EXPECT_NE(log.find("UI e2e: card panel:KR4-000777: KR4 · Roof flat"), std::string::npos) << log;
  EXPECT_GE(module.Count("GET", "/api/state"), 1);
  EXPECT_GE(module.Count("GET", "/api/v2/schema"), 1);
  EXPECT_NE(log.find("UI e2e: control view of "), std::string::npos) << log;

  CloseWindow();
}

}  // namespace
