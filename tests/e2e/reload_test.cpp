// The page after its web process ended, in the real window: loaded again,
// it shows what the program is doing. The panel's view comes back while it
// is connected; an install under way comes back with its progress, and its
// result with the offer to restore the settings comes back too, although
// the page that started the install had gone; once a page has taken that
// result, it does not come back again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/panel_run.h"
#include "sim/panel.h"
#include "support/package/package_gen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Clock;
using testing_support::ReadText;

// The ids of WebKit's web processes that `program` started.
std::vector<pid_t> WebProcessesOf(pid_t program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadText(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != program) continue;
    const std::string command = ReadText(entry.path() / "cmdline");
    const std::string path = command.substr(0, command.find('\0'));
    if (fs::path(path).filename() == "WebKitWebProcess") found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

class PageLoadedAgain : public e2e::PanelOnUsb {
 protected:
  // Ends the page's web process with SIGKILL; false when there is none.
  bool KillThePage() {
    std::vector<pid_t> pages = WebProcessesOf(program()->pid());
    for (pid_t page : pages) ::kill(page, SIGKILL);
    return !pages.empty();
  }
};

TEST_F(PageLoadedAgain, ShowsThePanelAndTheInstallWithItsResultAndOffer) {
  KR4_REQUIRE_DESKTOP(*this);
  // A panel that stages its firmware; the staged image's acknowledgement is
  // held until the test lets it go, so that the page ends mid-install.
  int obstacle = 0;
  sim_.Edit([&](sim::Model& m) {
    m.capabilities = "v=2,staging=1,brightness_min=0,brightness_max=4096,heater=0|2";
    obstacle = m.stored.values["GOBT"];
  });
  sim_.Inject("USTG", sim::Fault{sim::Fault::Hold});
  fs::path package = desktop().dir() / "KR4-System-2.1.0.vjk";
  std::ofstream(package, std::ios::binary) << pkggen::Package().bytes();
  Start(DriveScript("drive_reload.js"), {}, {package.string()});

  // Connected: the page ends and comes back to the panel's view.
  ASSERT_TRUE(WaitForLog("UI e2e: first page: connected", Clock::now() + 60s, "UI e2e: failed")) << Report();
  ASSERT_TRUE(KillThePage()) << "no web process" << Report();
  ASSERT_TRUE(WaitForLog("UI e2e: installing", Clock::now() + 60s, "UI e2e: failed")) << Report();
  ASSERT_TRUE(sim_.WaitFor("USTG", 30s)) << Report();

  // Mid-install: the page ends again. Its result, and the setting the
  // panel lost across its restart, come to the page loaded after it.
  ASSERT_TRUE(KillThePage()) << "no web process" << Report();
  ASSERT_TRUE(WaitForLog("UI e2e: during the install:", Clock::now() + 60s, "UI e2e: failed")) << Report();
  // The image arrived whole before its held acknowledgement is let go.
  for (auto end = Clock::now() + 10s; sim_.Uploads().empty() && Clock::now() < end;) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(sim_.Uploads().size(), 1u) << Report();
  bool changed = false;
  sim_.Release();
  ASSERT_TRUE(WaitForLog("UI e2e: toast Settings restored", Clock::now() + 90s, "UI e2e: failed", [&] {
    if (!changed && !sim_.Plugged()) {
      sim_.Edit([&](sim::Model& m) { m.stored.values["GOBT"] = obstacle + 100; });
      changed = true;
    }
    FollowRestarts();
  })) << Report();

  // Taken by that page, the result does not come back with the next one.
  ASSERT_TRUE(KillThePage()) << "no web process" << Report();
  ASSERT_TRUE(WaitForLog("UI e2e: after the install:", Clock::now() + 60s, "UI e2e: failed")) << Report();

  const std::string log = Log();
  for (const std::string step : {
           "UI e2e: again: KR4 (USB), STOP shown\n",
           "UI e2e: during the install: KR4 (Firmware update…), backup=ok panel=active verify=\n",
           "UI e2e: result Firmware installed | Panel: Installed and verified | backup=ok panel=ok verify=ok\n",
           "UI e2e: offer Settings changed during the update. ",
           "UI e2e: toast Settings restored\n",
           "UI e2e: after the install: KR4 (USB), run none\n",
       }) {
    EXPECT_NE(log.find(step), std::string::npos) << "missing: " << step << Report();
  }
  EXPECT_NE(log.find("ERROR the page's web process"), std::string::npos);
  EXPECT_EQ(replugs_, 1);
  // The offer put the panel's setting back as it was before the install.
  sim_.Edit([&](sim::Model& m) {
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_EQ(m.stored.values["GOBT"], obstacle);
  });

  CloseWindow();
}

}  // namespace
