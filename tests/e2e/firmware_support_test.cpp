// The firmware and support work of the page end to end, on the simulated
// panel with its Wi-Fi module behind the panel's mailbox: a package chosen
// in the open-file dialog and installed, a support file saved through the
// save dialog, and a command sent from the console, each typed as a user
// types it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "e2e/panel_run.h"
#include "sim/panel.h"
#include "support/package/package_gen.h"
#include "support/x_windows.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Clock;
using testing_support::ReadText;

// Every line of the log that holds `part`, for failure messages.
std::string LinesWith(const std::string& log, const std::string& part) {
  std::string out;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    if (line.find(part) != std::string::npos) out += line + "\n";
    at = end + 1;
  }
  return out;
}

class DeviceWork : public e2e::PanelOnUsb {
 protected:
  void SetUp() override {
    PanelOnUsb::SetUp();
    FitModuleOnTheBridge();  // its module runs firmware 1.4.2
  }

  // Each expected line of the page script in the program's log.
  void ExpectSteps(const std::vector<std::string>& steps) {
    const std::string log = Log();
    for (const auto& step : steps) {
      EXPECT_NE(log.find("UI e2e: " + step + "\n"), std::string::npos)
          << "missing: " << step << "\nthe script's lines:\n" << LinesWith(log, "UI e2e: ");
    }
  }
};

TEST_F(DeviceWork, InstallsAPackageChosenInTheFirmwareSection) {
  KR4_REQUIRE_DESKTOP(*this);
  // The package's module firmware is the one the module runs, so only the
  // panel is installed.
  pkggen::Package pkg;
  pkg.espVersion = "1.4.2";
  pkg.img.espApp = pkggen::EspApp(pkg.espVersion);
  fs::path package = desktop().dir() / "downloads" / "KR4-System-2.1.0.vjk";
  fs::create_directories(package.parent_path());
  std::ofstream(package, std::ios::binary) << pkg.bytes();

  Start(DriveScript("drive_install.js"));
  ASSERT_TRUE(WaitForLog("UI e2e: choosing a package", Clock::now() + 60s, "UI e2e: failed")) << Report();
  ASSERT_TRUE(AnswerFileDialog(package, true)) << Report();
  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s, "UI e2e: failed", [this] { FollowRestarts(); }))
      << Report();

  ExpectSteps({
      "before: No package · Panel: 2.0.1; Wi-Fi module: 1.4.2; Package: None chosen",
      "toast Package KR4-System-2.1.0.vjk loaded",
      "badge Update ready · Package: KR4-System-2.1.0.vjk — panel 2.1.0 · Wi-Fi module 1.4.2",
      "board Panel | 2.0.1 → 2.1.0 · Will be installed | Install",
      "board Wi-Fi module | 1.4.2 → 1.4.2 · Already current | Already current",
      "blocked []",
      "install button Update panel",
      "asked: Install firmware? This installs panel firmware 2.1.0. The panel must be stationary with its light off; "
      "the updated boards restart (the panel first). Keep power and USB connected.",
      "stages Back up settings, Panel firmware, Wi-Fi module firmware, Check versions",
      "result Firmware installed | Panel: Installed and verified · Wi-Fi module: Already current",
      "marks backup=ok panel=ok module=ok verify=ok",
      "bar 100 %",
      "after: Up to date",
      "information Connected · Product: KR4; Serial: KR4-000123; Firmware: 2.1.0; Communication: Connected",
  });

  // The panel received the image staged and committed, restarted once and
  // runs the new version; nothing went to the module.
  EXPECT_EQ(replugs_, 1);
  bool staged = false, committed = false, uploaded = false, bulk = false;
  for (const auto& c : sim_.Commands()) {
    staged = staged || c.command.starts_with("USTG");
    committed = committed || c.command.starts_with("UCMT");
    uploaded = uploaded || c.command.starts_with("UFRM");
    bulk = bulk || c.command.starts_with("UBWR");
  }
  EXPECT_TRUE(staged && committed) << Report();
  EXPECT_FALSE(uploaded);
  EXPECT_FALSE(bulk);
  sim_.Edit([&](sim::Model& m) {
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_EQ(m.firmware.installs, 1);
  });

  CloseWindow();
}

TEST_F(DeviceWork, SavesASupportFileThatHoldsNoSecret) {
  KR4_REQUIRE_DESKTOP(*this);
  // Secrets where a module might keep them: its passwords, and the same
  // ones in its state and its recording, nested and in any case.
  const std::vector<std::string> secrets = {"planted-station-pass", "planted-direct-pass", "planted-api-token",
                                            "planted-pairing-secret"};
  sim_.Edit([](sim::Model& m) {
    auto& module = m.mailbox.module;
    module.password = "planted-station-pass";
    module.apPassword = "planted-direct-pass";
    module.sections["network"]["password"] = "planted-station-pass";
    module.sections["service"]["api_token"] = "planted-api-token";
    module.sections["asiair"]["pairing"] = {{"Secret", "planted-pairing-secret"}, {"paired", true}};
    module.sections["debug"] = {{"enabled", false}, {"available", true}, {"event_count", 1}, {"sample_count", 0}};
    module.events = base::Json::array(
        {base::Json{{"t", 12}, {"event", "wifi.join"}, {"ssid", "Observatory"}, {"AP_Password", "planted-direct-pass"}}});
  });
  sim_.Answer("DEBG", "uptime 3600 s\r\nlast reset: power on\r\n(OK)");
  fs::path saved = desktop().dir() / "support" / "kr4-support-e2e.json";
  fs::create_directories(saved.parent_path());

  Start(DriveScript("drive_support.js"));
  ASSERT_TRUE(WaitForLog("UI e2e: saving support information", Clock::now() + 60s, "UI e2e: failed")) << Report();
  ASSERT_TRUE(AnswerFileDialog(saved, false)) << Report();
  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 60s, "UI e2e: failed")) << Report();
  ExpectSteps({"support line Support file saved (kr4-support-e2e.json)."});

  ASSERT_TRUE(fs::exists(saved)) << Report();
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadText(saved);
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;

  // What the file holds instead: the panel, its report, the module's state
  // and recording without their secret members.
  base::Json bundle = base::ParseOrDiscarded(text);
  ASSERT_TRUE(bundle.is_object()) << text;
  EXPECT_EQ(bundle.value("format", ""), "kr4-support-v2");
  EXPECT_EQ(bundle["connection"].value("panel_serial", ""), "KR4-000123");
  EXPECT_EQ(bundle["panel_reports"]["diagnostics.read"].value("output", ""), "uptime 3600 s\r\nlast reset: power on");
  EXPECT_EQ(bundle["module"]["network"].value("ssid", ""), "Observatory");
  EXPECT_FALSE(bundle["module"]["network"].contains("password"));
  EXPECT_TRUE(bundle["module"]["asiair"]["pairing"].value("paired", false));
  EXPECT_FALSE(bundle["module"]["asiair"]["pairing"].contains("Secret"));
  EXPECT_FALSE(bundle["module"]["service"].contains("api_token"));
  EXPECT_TRUE(bundle.contains("recording")) << text;
  EXPECT_EQ(bundle["unavailable"], base::Json::array()) << text;

  CloseWindow();
}

TEST_F(DeviceWork, SendsACommandFromTheConsoleAndShowsItsReply) {
  KR4_REQUIRE_DESKTOP(*this);
  Start(DriveScript("drive_console.js"));
  ASSERT_TRUE(WaitForLog("UI e2e: console ready", Clock::now() + 60s, "UI e2e: failed")) << Report();

  // The command typed into the focused console field, sent with Return;
  // then Up recalls it.
  testing_support::XWindows x(desktop().display());
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.CanType());
  unsigned long window = MainWindow(x);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(x.Focus(window));
  x.Type("GPOS");
  x.Press("Return");
  ASSERT_TRUE(WaitForLog("UI e2e: input [", Clock::now() + 30s, "UI e2e: failed")) << Report();
  x.Press("Up");
  ASSERT_TRUE(WaitForLog("UI e2e: done", Clock::now() + 30s, "UI e2e: failed")) << Report();

  ExpectSteps({
      "recovery: USB recovery and command console",
      "console: hh:mm:ss  → [GPOS] / hh:mm:ss  ← (270)",
      "input []",
      "recalled GPOS",
  });
  EXPECT_TRUE(sim_.WaitFor("GPOS", 1s));

  CloseWindow();
}

}  // namespace
