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
#include "sim/panel.h"
#include "sim/wifi_module.h"
#include "e2e/program_run.h"
#include "support/package/package_gen.h"
#include "support/x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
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

std::string Listing(const std::vector<sim::Received>& commands) {
  std::string out;
  for (const auto& c : commands) out += c.command + " ";
  return out;
}

class EndToEnd : public ::testing::Test, protected e2e::ProgramRun {
 protected:
  void SetUp() override {
    // ttyACM0 of a KR4 on USB, whose node is the simulator's pseudo-terminal.
    auto usb = sysfs().UsbDevice("1-1", "2e8a", "000a", "Orvenic KR4", "kr4-000123");
    sysfs().Tty("ttyACM0", usb / "1-1:1.0");
    fs::create_symlink(sim_.path(), devDir() / "ttyACM0");
    fs::create_directories(KR4_E2E_ARTIFACTS);
    sim_.Edit([](sim::Model& m) { m.capabilities += ",presets=1"; });  // named brightness presets
  }

  // The log of the run is kept with the screenshots; after a failure, so is
  // the screen as it was.
  void TearDown() override {
    fs::path artifacts = KR4_E2E_ARTIFACTS;
    std::ofstream(artifacts / "e2e-run.log") << Log();
    if (HasFailure() && program() && !program()->Wait(0ms)) {
      (void)desktop().Screenshot(artifacts / "e2e-failure.png");
    }
  }

  // The window manager's close button ends the program.
  void CloseWindow() {
    XWindows x(desktop().display());
    ASSERT_TRUE(x.ok());
    unsigned long window = x.Find(std::string("Orvenic · KR4 Control Panel v") + app::kVersion, 10s);
    ASSERT_NE(window, 0u) << Report();
    x.SendClose(window);
    EXPECT_EQ(program()->Wait(15s), 0) << "the program did not end after its window was closed" << Report();
  }

  std::string Report() const {
    return "\nthe panel received: " + Listing(sim_.Commands()) + "\nthe program's log:\n" + Log() +
           "\nits error output ends:\n" + ReadText(stderrPath(), 6000);
  }

  sim::Panel sim_;
};

TEST_F(EndToEnd, PageConnectsThePanelDrivesItAndChangesASettingAndAPreset) {
  KR4_REQUIRE_DESKTOP(*this);
  Start(KR4_E2E_SCRIPT);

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
  unsigned long window = x.Find(std::string("Orvenic · KR4 Control Panel v") + app::kVersion, 10s);
  ASSERT_NE(window, 0u) << Report();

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
  Start(KR4_E2E_PACKAGE_SCRIPT, {}, {package.string()});

  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s)) << Report();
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
  fs::path script = desktop().dir() / "drive_add.js";
  std::ofstream(script) << "window.__E2E_HOST = \"" << module.host() << "\";\n" << ReadText(KR4_E2E_ADD_SCRIPT);
  Start(script.string());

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
