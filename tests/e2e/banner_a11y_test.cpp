// The page as a screen reader meets it: in the real window, through the
// accessibility tree (AT-SPI), the error banner's alert carries its message,
// and the rows that carry results (the firmware plan's boards, the Wi-Fi
// details, the search line, the header's badge and the brightness scale, the
// presets, the cable's stored steps, the ASIAIR devices found) carry their
// texts; each update offer is a group named by its message, in a polite live
// region, holding its own buttons; a question asked over a dialog leaves that
// dialog out of the tree; and a device card's name separates its texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "e2e/panel_run.h"
#include "support/package/package_gen.h"
#include "support/release/release_server.h"

namespace {

namespace fs = std::filesystem;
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

namespace {

// The names and texts of the showing nodes of the tree.
std::vector<std::string> ShownTexts(const std::vector<base::Json>& nodes) {
  std::vector<std::string> texts;
  for (const auto& n : nodes) {
    if (!n.is_object() || !n.value("showing", false)) continue;
    for (const char* key : {"name", "text"}) {
      if (n.contains(key) && n[key].is_string() && !n[key].get<std::string>().empty()) {
        texts.push_back(n[key].get<std::string>());
      }
    }
  }
  return texts;
}

// The panel on USB with its Wi-Fi module behind the mailbox, joined to a
// network; the page shows one view of results and the tree is read.
class ResultRows : public e2e::PanelOnUsb {
 protected:
  void SetUp() override {
    PanelOnUsb::SetUp();
    FitModuleOnTheBridge();
    sim_.Edit([](sim::Model& m) {
      m.mailbox.module.sections["network"] = {{"connected", true},
                                              {"ssid", "Observatory"},
                                              {"rssi", -52},
                                              {"bssid", "aa:bb:cc:00:11:22"},
                                              {"station_ip", "192.168.1.40"},
                                              {"mask", "255.255.255.0"},
                                              {"gateway", "192.168.1.1"},
                                              {"dns", "192.168.1.2"}};
    });
  }

  // Shows the view and answers the texts a screen reader reaches once all
  // of `wanted` are among them (or the last ones read).
  std::vector<std::string> Reachable(const std::string& view, const std::vector<std::string>& args,
                                     const std::vector<std::string>& wanted) {
    std::vector<std::string> env = {"NO_AT_BRIDGE"};
    Start(DriveScript("drive_a11y.js", "const VIEW = \"" + view + "\";"), env, args);
    if (!WaitForLog("UI e2e: done", Clock::now() + 90s, "UI e2e: failed")) {
      ADD_FAILURE() << Report();
      return {};
    }
    std::vector<std::string> texts;
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
      texts = ShownTexts(Tree(*this, desktop().Env(env)));
      bool all = true;
      for (const auto& w : wanted) all = all && std::find(texts.begin(), texts.end(), w) != texts.end();
      if (all) break;
    }
    return texts;
  }

  // Shows the view and answers the tree once `ready` holds for it (or the
  // last one read).
  std::vector<base::Json> ShownTree(const std::string& view, const std::vector<std::string>& extraEnv,
                                    const std::function<bool(const std::vector<base::Json>&)>& ready) {
    std::vector<std::string> env = {"NO_AT_BRIDGE"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    Start(DriveScript("drive_a11y.js", "const VIEW = \"" + view + "\";"), env);
    if (!WaitForLog("UI e2e: done", Clock::now() + 90s, "UI e2e: failed")) {
      ADD_FAILURE() << Report();
      return {};
    }
    std::vector<base::Json> nodes;
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
      nodes = Tree(*this, desktop().Env(env));
      if (ready(nodes)) break;
    }
    return nodes;
  }

  std::string ShownList(const std::vector<std::string>& texts) {
    std::string out = "the showing texts:\n";
    for (const auto& t : texts) out += "  " + t + "\n";
    return out;
  }
};

TEST_F(ResultRows, TheFirmwareBoardsCarryTheirVersionsPlanAndResult) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  // A combined package: the panel is installed, the module already current.
  pkggen::Package pkg;
  pkg.espVersion = "1.4.2";
  pkg.img.espApp = pkggen::EspApp(pkg.espVersion);
  fs::path package = desktop().dir() / "KR4-System-2.1.0.vjk";
  std::ofstream(package, std::ios::binary) << pkg.bytes();

  const std::vector<std::string> wanted = {"Panel",        "2.0.1 → 2.1.0 · Will be installed", "Install",
                                           "Wi-Fi module", "1.4.2 → 1.4.2 · Already current",   "Already current"};
  auto texts = Reachable("firmware", {package.string()}, wanted);
  for (const auto& w : wanted) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), w), texts.end()) << w << "\n" << ShownList(texts);
  }
  CloseWindow();
}

TEST_F(ResultRows, TheWifiDetailsCarryTheNetworkSignalAndAddresses) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  const std::vector<std::string> wanted = {"Observatory", "2.4 GHz · -52 dBm · BSSID: aa:bb:cc:00:11:22",
                                           "IP address",  "192.168.1.40",
                                           "Gateway",     "192.168.1.1"};
  auto texts = Reachable("wifi", {}, wanted);
  for (const auto& w : wanted) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), w), texts.end()) << w << "\n" << ShownList(texts);
  }
  CloseWindow();
}

// A view of the page and texts of its rows a screen reader must reach.
struct RowCase {
  const char* name;
  const char* view;
  std::vector<std::string> wanted;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// The panel also holds named presets, and the module has found an ASIAIR.
class RowTexts : public ResultRows, public ::testing::WithParamInterface<RowCase> {
 protected:
  void SetUp() override {
    ResultRows::SetUp();
    sim_.Edit([](sim::Model& m) {
      m.capabilities += ",presets=1";
      m.mailbox.module.sections["asiair"] = {
          {"connection", "Disconnected"},
          {"scan_id", 3},
          {"scan_finished", true},
          {"devices", base::Json::array({{{"name", "ASIAIR Plus"},
                                          {"ip", "192.168.1.70"},
                                          {"mac", "AA:BB:CC:DD:EE:01"},
                                          {"firmware", "2.3"},
                                          {"status", "verified"}}})}};
    });
  }
};

TEST_P(RowTexts, AreReachable) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  const RowCase& c = GetParam();
  auto texts = Reachable(c.view, {}, c.wanted);
  for (const auto& w : c.wanted) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), w), texts.end()) << w << "\n" << ShownList(texts);
  }
  CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Page, RowTexts,
    ::testing::Values(RowCase{"HomeSearchLine", "home", {"No WiFi panel found"}},
                      RowCase{"HeaderBadgeAndBrightnessScale", "control", {"USB", "1 · Minimum", "4096 · Maximum"}},
                      RowCase{"PresetRows", "presets", {"3 / 7 slots", "Low", "512 / 4096"}},
                      RowCase{"CableStoredStep", "cable", {"90 %", "Open (stored)"}},
                      RowCase{"AsiairFoundDevice", "asiair", {"ASIAIR Plus", "192.168.1.70 · Firmware 2.3 · Available"}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string Field(const base::Json& n, const char* key) {
  return n.contains(key) && n[key].is_string() ? n[key].get<std::string>() : "";
}

// A showing node of the tree and the nodes it holds.
struct Subtree {
  bool found = false;
  base::Json node;
  std::vector<base::Json> inside;

  // "role name" of each node it holds that has a name, and "text" of each
  // that has a text.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& n : inside) {
      if (!Field(n, "name").empty()) lines.push_back(Field(n, "role") + " " + Field(n, "name"));
      if (!Field(n, "text").empty()) lines.push_back("text " + Field(n, "text"));
    }
    return lines;
  }
};

// The first showing node named `name`.
Subtree Named(const std::vector<base::Json>& nodes, const std::string& name) {
  Subtree sub;
  int depth = -1;
  for (const auto& n : nodes) {
    if (!n.is_object()) continue;
    int d = n.value("depth", 0);
    if (depth >= 0) {
      if (d <= depth) break;
      sub.inside.push_back(n);
      continue;
    }
    if (n.value("showing", false) && Field(n, "name") == name) {
      sub.found = true;
      sub.node = n;
      depth = d;
    }
  }
  return sub;
}

std::string Dump(const std::vector<base::Json>& nodes) {
  std::string out = "the tree:\n";
  for (const auto& n : nodes) out += base::Dump(n) + "\n";
  return out;
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The program offer and the firmware offer, shown because the release
// server the program checks offers a newer program and newer panel firmware.
class Offers : public ResultRows {
 protected:
  void SetUp() override {
    ResultRows::SetUp();
    const std::string image = "new program image";
    release_.publish("control-panel", "production",
                     testing_support::ProgramCatalog("2.1.0", "KR4-2.1.0.AppImage", image));
    release_.put("/kr4/control-panel/production/KR4-2.1.0.AppImage", image);
    pkggen::Package pkg;
    const std::string bytes = pkg.bytes();
    release_.publish("firmware", "production", testing_support::FirmwareCatalog("KR4-System-2.1.0.vjk", bytes));
    release_.put("/kr4/firmware/production/KR4-System-2.1.0.vjk", bytes);
    std::ofstream(dataDir() / "update-source.json")
        << R"({"repository":")" << release_.root() << R"(","channel":"production"})";
  }

  testing_support::ReleaseServer release_;
};

TEST_F(Offers, EachIsAPoliteGroupNamedByItsMessageHoldingItsButtons) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  const std::vector<std::string> messages = {"Control Panel 2.1.0 is available.",
                                             "Panel firmware 2.1.0 is available (installed 2.0.1)."};
  auto nodes = ShownTree("offers", {"KR4_TEST_UPDATE_CA=" + release_.caFile()}, [&](const auto& tree) {
    return std::all_of(messages.begin(), messages.end(), [&](const auto& m) { return Named(tree, m).found; });
  });
  for (const auto& message : messages) {
    SCOPED_TRACE(message);
    Subtree offer = Named(nodes, message);
    ASSERT_TRUE(offer.found) << Dump(nodes);
    EXPECT_EQ(Field(offer.node, "container-live"), "polite") << base::Dump(offer.node);
    auto lines = offer.Lines();
    EXPECT_TRUE(Holds(lines, "text " + message)) << Dump(offer.inside);
    EXPECT_TRUE(Holds(lines, "push button Review update")) << Dump(offer.inside);
    EXPECT_TRUE(Holds(lines, "push button Dismiss for this session")) << Dump(offer.inside);
    EXPECT_EQ(lines.size(), 3u) << Dump(offer.inside);
  }
  CloseWindow();
}

// The offers' live region is in the tree before any offer shows (the update
// source of this run cannot be reached): an offer that appears is added to
// a region a screen reader already follows.
TEST_F(ResultRows, TheOffersLiveRegionWaitsInTheTreeWithNoOffer) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  auto withId = [](const std::vector<base::Json>& tree, const std::string& id) {
    std::vector<base::Json> found;
    bool inside = false;
    int depth = 0;
    for (const auto& n : tree) {
      if (!n.is_object()) continue;
      int d = n.value("depth", 0);
      if (inside && d <= depth) break;
      if (inside) found.push_back(n);
      if (!inside && Field(n, "id") == id) {
        inside = true;
        depth = d;
        found.push_back(n);
      }
    }
    return found;
  };
  auto nodes = ShownTree("home", {}, [&](const auto& tree) { return !withId(tree, "offers").empty(); });
  auto region = withId(nodes, "offers");
  ASSERT_FALSE(region.empty()) << Dump(nodes);
  EXPECT_EQ(Field(region[0], "live"), "polite") << base::Dump(region[0]);
  EXPECT_TRUE(ShownTexts(region).empty()) << Dump(region);
  CloseWindow();
}

// The showing nodes of the page (below its document) that lie outside the
// first showing node named `name`.
std::vector<base::Json> ShownOutside(const std::vector<base::Json>& nodes, const std::string& name) {
  std::vector<base::Json> outside;
  int page = -1, skip = -1;
  for (const auto& n : nodes) {
    if (!n.is_object()) continue;
    int d = n.value("depth", 0);
    if (skip >= 0 && d > skip) continue;
    skip = -1;
    if (page >= 0 && d <= page) page = -1;
    if (Field(n, "role") == "document web") {
      page = d;
      continue;
    }
    if (page < 0 || !n.value("showing", false)) continue;
    if (Field(n, "name") == name) {
      skip = d;
      continue;
    }
    outside.push_back(n);
  }
  return outside;
}

// While the page asks "Run calibration?" over the calibration dialog, the
// question is all the page holds: nothing of the dialog behind it (its badge
// "Calibrated" or "Not calibrated", its line) is read with it.
TEST_F(ResultRows, AQuestionOverTheCalibrationDialogIsAllThePageHolds) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  auto nodes = ShownTree("calibration", {}, [](const auto& tree) { return Named(tree, "Run calibration?").found; });
  Subtree question = Named(nodes, "Run calibration?");
  ASSERT_TRUE(question.found) << Dump(nodes);
  EXPECT_EQ(Field(question.node, "role"), "dialog") << base::Dump(question.node);
  EXPECT_TRUE(Holds(question.Lines(), "push button Calibrate")) << Dump(question.inside);
  auto outside = ShownOutside(nodes, "Run calibration?");
  EXPECT_TRUE(outside.empty()) << "outside the question: " << Dump(outside);
  CloseWindow();
}

TEST_F(ResultRows, ADeviceCardsNameSeparatesItsTexts) {
  if (::access(kPython, X_OK) != 0) FAIL() << "no " << kPython << " (scripts/setup.sh installs python3-gi)";
  KR4_REQUIRE_DESKTOP(*this);
  const std::string name = "New device, …4-000123, " + (devDir() / "ttyACM0").string();
  auto nodes = ShownTree("home", {}, [&](const auto& tree) { return Named(tree, name).found; });
  Subtree card = Named(nodes, name);
  EXPECT_TRUE(card.found) << Dump(nodes);
  EXPECT_EQ(Field(card.node, "role"), "push button") << base::Dump(card.node);
  CloseWindow();
}

}  // namespace
