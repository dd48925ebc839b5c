// The page's error banner as a screen reader meets it: in the real window,
// through the accessibility tree (AT-SPI), the alert carries its message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "e2e/program_run.h"

namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using testing_support::Child;
using testing_support::ReadText;

constexpr const char* kPython = "/usr/bin/python3";

// The program's accessibility tree, one node a line; empty when the tree
// could not be read.
std::vector<base::Json> Tree(e2e::ProgramRun& run, const std::vector<std::string>& env) {
  Child dump({{kPython, KR4_ATSPI_TREE, "kr4-control-panel"}, env, "", (run.desktop().dir() / "atspi.log").string()});
  std::vector<base::Json> nodes;
  while (auto line = dump.ReadLine(20s)) nodes.push_back(base::ParseOrDiscarded(*line));
  if (dump.Wait(5s) != 0) return {};
  return nodes;
}

struct Alert {
  bool found = false;
  std::vector<std::string> texts;  // names and texts of the alert and what it holds
};

// The first showing alert of the tree ("notification" in AT-SPI's words).
Alert ShownAlert(const std::vector<base::Json>& nodes) {
  Alert alert;
  int depth = -1;
  for (const auto& n : nodes) {
    if (!n.is_object()) continue;
    int d = n.value("depth", 0);
    if (depth >= 0 && d <= depth) break;
    if (depth < 0) {
      if (n.value("role", "") != "notification" || !n.value("showing", false)) continue;
      depth = d;
      alert.found = true;
    }
    for (const char* key : {"name", "text"}) {
      if (n.contains(key) && n[key].is_string() && !n[key].get<std::string>().empty()) {
        alert.texts.push_back(n[key].get<std::string>());
      }
    }
  }
  return alert;
}

TEST(BannerAccessibility, TheShownAlertCarriesItsMessage) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  e2e::ProgramRun run;
  KR4_REQUIRE_DESKTOP(run);
  // The page's own banner helpers: one message, hidden, then another.
  std::string script = (run.desktop().dir() / "banner.js").string();
  std::ofstream(script) << R"(import("kr4://app/js/helpers.js").then((m) => {
  m.showBanner("Internal error: first");
  m.hideBanner();
  m.showBanner("Connection lost: cable pulled");
  window.kr4bridge.call("UILog", "probe: banner shown");
}).catch((e) => window.kr4bridge.call("UILog", "probe: failed " + e));
)";
  // The toolkit's accessibility bridge is on, as on a user's desktop.
  std::vector<std::string> env = {"NO_AT_BRIDGE"};
  run.Start(script, env);
  ASSERT_TRUE(run.WaitForLog("UI probe: banner shown", Clock::now() + 60s, "UI probe: failed"))
      << run.Log() << ReadText(run.stderrPath(), 6000);

  // The tree follows the page a moment later.
  Alert alert;
  std::vector<base::Json> nodes;
  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    nodes = Tree(run, run.desktop().Env(env));
    alert = ShownAlert(nodes);
    if (alert.found && alert.texts.size() > 1) break;
  }
  std::string dump;
  for (const auto& n : nodes) dump += base::Dump(n) + "\n";
  ASSERT_TRUE(alert.found) << dump << ReadText(run.desktop().dir() / "atspi.log", 4000);
  EXPECT_EQ(alert.texts, (std::vector<std::string>{"Connection lost: cable pulled", "Dismiss"})) << dump;
}

}  // namespace
