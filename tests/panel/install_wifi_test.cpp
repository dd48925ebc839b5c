// The combined install over Wi-Fi: the verdict rules as tables, and whole
// installs of a generated package on the simulated module on loopback,
// which takes the upload, installs both images and restarts (refusing
// connections meanwhile), one case per way an install can go wrong. The
// waits run on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "panel/network_verdict.h"
#include "panel/support.h"
#include "sim/wifi_jobs.h"
#include "sim/wifi_module.h"
#include "sim/wifi_update.h"
#include "support/clock_pump.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// --- the rules ---

TEST(NetworkInstallRules, ReinstallValueFromTheOptions) {
  struct Row {
    bool panel, module;
    const char* value;
  };
  for (const Row& row : {Row{true, true, "true"}, Row{true, false, "kr4"}, Row{false, true, "esp"},
                         Row{false, false, ""}}) {
    EXPECT_EQ(panel::networkReinstall({.ReinstallPanel = row.panel, .ReinstallModule = row.module}), row.value)
        << row.panel << row.module;
  }
}

TEST(NetworkInstallRules, PanelVerdict) {
  struct Row {
    const char* firmware;
    const char* bootBefore;
    const char* bootAfter;
    const char* kr4Result;
    const char* verdict;
  };
  const Row rows[] = {
      {"2.1.0", "700", "701", "Installed 2.1.0", "Installed and verified"},
      {"2.1.0", "", "701", "", "Unknown: a panel restart cannot be proven (boot id unknown)"},
      {"2.1.0", "700", "", "ok", "Unknown: a panel restart cannot be proven (boot id unknown) (ok)"},
      {"2.1.0", "700", "700", "ok", "Unknown: the panel runs 2.1.0 but did not restart (ok)"},
      {"2.0.1", "700", "701", "", "Not installed: the panel runs 2.0.1"},
      {"2.0.1", "700", "700", "failed", "Not installed: the panel runs 2.0.1 (failed)"},
  };
  for (const Row& row : rows) {
    core::DeviceInfo after;
    after.Firmware = row.firmware;
    after.BootID = row.bootAfter;
    EXPECT_EQ(panel::networkPanelVerdict(after, "2.1.0", row.bootBefore, row.kr4Result), row.verdict);
  }
}

TEST(NetworkInstallRules, ModuleVerdict) {
  // The evidence of a good install; each row changes what it names.
  const panel::moduleEvidence good{.version = "1.4.0",
                                   .offered = "1.4.0",
                                   .bootBefore = "11",
                                   .infoBoot = "12",
                                   .bootAfter = "12",
                                   .bootResult = "Installed version running",
                                   .slotBefore = "ota_0",
                                   .slotAfter = "ota_1",
                                   .espResult = "Installed"};
  struct Row {
    const char* name;
    std::function<void(panel::moduleEvidence&)> change;
    const char* verdict;
  };
  const Row rows[] = {
      {"good", [](auto&) {}, "Installed and verified"},
      {"a reinstall on the other slot", [](auto& e) { e.reinstall = true; }, "Installed and verified"},
      {"state unreadable", [](auto& e) { e.readError = "not connected"; e.bootAfter = e.bootResult = e.slotAfter = ""; },
       "Unknown: the module boot result could not be read (not connected)"},
      {"boot id before unknown", [](auto& e) { e.bootBefore = ""; },
       "Unknown: a module restart cannot be proven (boot id before unknown, after 12)"},
      {"malformed boot id after", [](auto& e) { e.bootAfter = ""; },
       "Unknown: a module restart cannot be proven (boot id before 11, after unknown)"},
      {"same boot id", [](auto& e) { e.infoBoot = e.bootAfter = "11"; },
       "Unknown: the module runs 1.4.0 but did not restart (Installed)"},
      {"state boot id unchanged", [](auto& e) { e.bootAfter = "11"; },
       "Unknown: the module runs 1.4.0 but did not restart (Installed)"},
      {"another boot result", [](auto& e) { e.bootResult = "Rolled back"; }, "Unknown: Rolled back"},
      {"no boot result", [](auto& e) { e.bootResult = ""; }, "Unknown: the module reported no boot result"},
      {"reinstall on the same slot", [](auto& e) { e.reinstall = true; e.slotAfter = "ota_0"; },
       "Unknown: the reinstall cannot be confirmed (firmware slot before ota_0, after ota_0)"},
      {"reinstall without slots", [](auto& e) { e.reinstall = true; e.slotBefore = e.slotAfter = ""; },
       "Unknown: the reinstall cannot be confirmed (firmware slot before unknown, after unknown)"},
      {"same slot without a reinstall", [](auto& e) { e.slotAfter = "ota_0"; }, "Installed and verified"},
      {"info boot id unchanged", [](auto& e) { e.infoBoot = "11"; },
       "Unknown: the module runs 1.4.0 but did not restart (Installed)"},
      {"old version", [](auto& e) { e.version = "1.3.0"; }, "Not installed: the module runs 1.3.0 (Installed)"},
      {"old version, unreadable", [](auto& e) { e.version = "1.3.0"; e.readError = "x"; e.espResult = ""; },
       "Not installed: the module runs 1.3.0"},
  };
  for (const Row& row : rows) {
    panel::moduleEvidence e = good;
    row.change(e);
    EXPECT_EQ(panel::networkModuleVerdict(e), row.verdict) << row.name;
  }
}

// --- whole installs on the simulated module ---

using testing_support::kCard;
const char* const kVerified = "Installed and verified";

class InstallWifi : public ::testing::Test {
 protected:
  void SetUp() override {
    module.Edit([](sim::Model& m, sim::ModuleState& s) {
      m.capabilities = "v=2,presets=1,heater=0|2";
      s.version = "1.3.0";  // the package offers 1.4.0
      m.mailbox.module.update.slot = "ota_0";
    });
  }

  void Start() {
    PanelTestAccess::setNet(*p, {testing_support::SimModuleFound(module.host())});
    auto info = p->ConnectRoute(kCard, "wifi");
    ASSERT_TRUE(info) << info.error().text();
    ASSERT_TRUE(p->LoadPackage("KR4-System.vjk", pkg.bytes()));
  }

  // The install on a thread of its own; the clock moves on 250 ms at a time
  // while something waits on it, each step once the install has read the
  // clock and while no request is on its way to the module or back.
  // Meanwhile the busy label is watched: it must say "firmware update" from
  // the first event to the last.
  core::FlashResult Install(core::FlashOptions options = {}) {
    auto flashes = [&] { return events->Read([&] { return events->flashes.size(); }); };
    auto run = std::async(std::launch::async, [&] {
      clock.Follow();
      return p->FlashSystem(options);
    });
    testing_support::Lockstep lockstep(clock);
    std::size_t unheldAt = 0;  // the events seen when the label was first found clear
    while (run.wait_for(2ms) != std::future_status::ready) {
      const std::size_t before = flashes();
      const core::BusyLabel label = p->Busy();
      if (unheldAt == 0 && before > 0 && label != core::BusyLabel::FirmwareUpdate) unheldAt = flashes();
      if (lockstep.Due() && clock.Sleepers() >= 1 && module.Idle()) lockstep.Step(250ms);
    }
    // A clear label is fine only once the install has sent its last event.
    if (unheldAt > 0) {
      EXPECT_EQ(unheldAt, flashes()) << "the busy label was clear while the install ran";
    }
    auto r = run.get();
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(p->Busy(), core::BusyLabel::None);
    return r && *r ? **r : core::FlashResult{};
  }

  std::vector<std::string> Steps() const {
    return events->Read([&] {
      std::vector<std::string> out;
      for (const auto& e : events->flashes) out.push_back(e.Stage + " " + e.State + " " + e.Message);
      return out;
    });
  }

  void TearDown() override { p->Close(); }

  testing_support::FollowedClock clock;  // outlives the module, whose restarts and answers wait on it
  sim::WifiModule module;
  sim::ModuleJobs jobs{module};
  sim::ModuleUpload upload{module, clock};
  testing_support::TempDir dir;
  pkggen::Package pkg;
  std::shared_ptr<testing_support::FakeBackend> be = std::make_shared<testing_support::FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(be, events, dir.str(), "VJK-KR4-ControlPanel/2.0.0", clock);
};

TEST_F(InstallWifi, UploadsOnceReconnectsAndVerifiesBothBoards) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.PanelResult, kVerified);
  EXPECT_EQ(r.ModuleResult, kVerified);
  EXPECT_EQ(r.Version, "2.1.0");
  EXPECT_EQ(r.Message, "Panel: Installed and verified · Wi-Fi module: Installed and verified");
  EXPECT_EQ(r.SettingsCheck, "Settings unchanged (read back)");

  // One signed envelope with both images, no reinstall header.
  auto uploads = upload.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].format, "components-v2");
  EXPECT_EQ(uploads[0].selection, 3);
  EXPECT_FALSE(uploads[0].hasReinstall);
  EXPECT_EQ(uploads[0].panelVersion, "2.1.0");
  EXPECT_EQ(uploads[0].moduleVersion, "1.4.0");

  EXPECT_EQ(Steps(), (std::vector<std::string>{
                         "backup active Reading settings…",
                         "backup ok Settings backed up",
                         "panel active Sending " + std::to_string(uploads[0].size / 1024) +
                             " KiB to the Wi-Fi module (receiving, verifying, installing)…",
                         "panel active Panel: Installed 2.1.0",
                         "module active Wi-Fi module: Installed; restarting — waiting for it to restart…",
                         "verify active Checking versions and restarts…",
                         "panel ok Panel: Installed and verified",
                         "module ok Wi-Fi module: Installed and verified",
                         "verify ok Settings unchanged (read back)",
                     }));
  // The module was away while it restarted: the reopen tried more than once.
  int opens = 0;
  for (const auto& line : events->LogTexts()) opens += line == "info Connecting to " + module.host() + " over WiFi…";
  EXPECT_GE(opens, 3);
  EXPECT_TRUE(events->Read([&] { return events->losses.empty(); }));

  // The panel stays connected through the last reopen.
  auto info = p->Device();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Firmware, "2.1.0");
  EXPECT_EQ(info->ModuleVersion, "1.4.0");
  EXPECT_EQ(info->ModuleBootID, "12");

  // The snapshot over the network captures no brightness or heater.
  ASSERT_TRUE(std::filesystem::exists(r.Snapshot)) << r.Snapshot;
  std::ifstream in(r.Snapshot);
  base::Json snap = base::ParseOrDiscarded(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(snap["brightness"], -1);
  EXPECT_EQ(snap["heater"], -1);
  EXPECT_EQ(snap["serial"], "KR4-000123");
  EXPECT_EQ(snap["firmware"], "2.0.1");
  EXPECT_EQ(snap["id"], kCard);
  EXPECT_TRUE(snap["settings"].is_object());
}

// The settings read back after the install are slow to come: the clock
// stands still while the answer is on its way, so the request's 4 s limit
// holds however long that takes in real time.
TEST_F(InstallWifi, ASlowAnswerRunsOutNoLimit) {
  jobs.Plan({.operation = "settings.read"});  // the backup before the install
  jobs.Plan({.operation = "settings.read", .answerAfter = 300ms});
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.SettingsCheck, "Settings unchanged (read back)");
  EXPECT_EQ(jobs.Operations(), (std::vector<std::string>{"settings.read", "settings.read"}));
}

TEST_F(InstallWifi, OnlyTheModuleSelectedIsSentUnderTheModuleStage) {
  module.Edit([&](sim::Model& m, sim::ModuleState&) { m.version = pkg.kr4Version; });
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.PanelResult, "Already current");
  EXPECT_EQ(r.ModuleResult, kVerified);
  ASSERT_EQ(upload.Uploads().size(), 1u);
  EXPECT_EQ(upload.Uploads()[0].selection, 2);
  auto steps = Steps();
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[2], "panel ok Panel: Already current");
  EXPECT_TRUE(steps[3].starts_with("module active Sending ")) << steps[3];
}

// Installs that end verified although something went its own way.
struct GoodCase {
  const char* name;
  std::function<void(sim::WifiModule&, sim::ModuleUpload&, pkggen::Package&)> arrange;
  core::FlashOptions options;
  bool hasReinstall;
  const char* reinstall;
  const char* step = "";  // a text one of the events holds, when the row names one
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class InstallWifiGood : public InstallWifi, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(InstallWifiGood, EndsVerified) {
  const GoodCase& c = GetParam();
  c.arrange(module, upload, pkg);
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install(c.options);
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.PanelResult, kVerified);
  EXPECT_EQ(r.ModuleResult, kVerified);
  ASSERT_EQ(upload.Uploads().size(), 1u);
  EXPECT_EQ(upload.Uploads()[0].hasReinstall, c.hasReinstall);
  EXPECT_EQ(upload.Uploads()[0].reinstall, c.reinstall);
  if (*c.step != '\0') {
    const auto steps = Steps();
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const auto& s) { return s.find(c.step) != s.npos; }))
        << c.step;
  }
}

const GoodCase kGood[] = {
    {"UploadNeverAnswersButBothBoardsInstall",
     [](sim::WifiModule&, sim::ModuleUpload& u, pkggen::Package&) { u.Plan({.answer = false}); }, {}, false, ""},
    {"ReinstallOfBothRunningVersions",
     [](sim::WifiModule& m, sim::ModuleUpload&, pkggen::Package& pkg) {
       m.Edit([&](sim::Model& panel, sim::ModuleState& s) {
         panel.version = pkg.kr4Version;
         s.version = pkg.espVersion;
       });
     },
     {.ReinstallPanel = true, .ReinstallModule = true}, true, "true"},
    // The device gives itself up after six unanswered state reads, about
    // 33 s in; the upload it had sent goes on and brings the module's answer.
    {"ModuleBusyReceivingAnswersNoStateRead",
     [](sim::WifiModule&, sim::ModuleUpload& u, pkggen::Package&) { u.Plan({.receiving = 45s}); }, {}, false, "",
     "panel active Panel: Installed 2.1.0"},
    {"UnsignedEnvelopeForAModuleWithoutTheSignedStream",
     [](sim::WifiModule& m, sim::ModuleUpload&, pkggen::Package&) {
       m.Edit([](sim::Model& panel, sim::ModuleState&) { panel.mailbox.module.update.signedStream = false; });
     },
     {}, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, InstallWifiGood, ::testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.name); });

// One row per way the install can fail; none ends in success.
struct WifiFaultCase {
  const char* name;
  std::function<void(sim::WifiModule&, sim::ModuleUpload&, pkggen::Package&)> arrange;
  const char* panelResult;
  const char* moduleResult;
  bool sent = true;  // the module received the upload
  core::FlashOptions options = {};
  const char* message = "";  // the result's message, when the row names one
  const char* step = "";     // a text one of the events holds, when the row names one
};

void PrintTo(const WifiFaultCase& c, std::ostream* os) { *os << c.name; }

class InstallWifiFaults : public InstallWifi, public ::testing::WithParamInterface<WifiFaultCase> {};

TEST_P(InstallWifiFaults, EndsInAnHonestResult) {
  const WifiFaultCase& c = GetParam();
  c.arrange(module, upload, pkg);
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install(c.options);
  EXPECT_FALSE(r.Ok) << r.Message;
  EXPECT_FALSE(r.PanelResult == kVerified && r.ModuleResult == kVerified);
  EXPECT_EQ(r.PanelResult, c.panelResult);
  EXPECT_EQ(r.ModuleResult, c.moduleResult);
  if (*c.message != '\0') {
    EXPECT_EQ(r.Message, c.message);
  }
  EXPECT_EQ(module.Count("POST", "/api/update") > 0, c.sent);
  if (*c.step != '\0') {
    const auto steps = Steps();
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const auto& s) { return s.find(c.step) != s.npos; }))
        << c.step;
  }
  // Losing the device while the module restarts is part of the install.
  EXPECT_TRUE(events->Read([&] { return events->losses.empty(); }));
  if (r.PanelResult == "Unknown: a different panel answered") {
    for (const auto& step : Steps()) {
      EXPECT_FALSE(step.starts_with("panel ok") || step.starts_with("panel fail") ||
                   step.starts_with("module ok") || step.starts_with("module fail"))
          << "no verdict events: " << step;
    }
  }
}

using Arrange = std::function<void(sim::WifiModule&, sim::ModuleUpload&, pkggen::Package&)>;
Arrange Plan(sim::UploadPlan plan) {
  return [plan](sim::WifiModule&, sim::ModuleUpload& u, pkggen::Package&) { u.Plan(plan); };
}

const WifiFaultCase kWifiFaults[] = {
    {"StateUnreadableBeforeTheUpload",
     [](sim::WifiModule& m, sim::ModuleUpload&, pkggen::Package&) {
       m.Script("POST", "/api/v2/module", {.status = 500, .body = R"({"ok":false,"error":"busy"})"}, 1);
     },
     "Will be installed", "Will be installed", false, {},
     "Nothing was sent: the Wi-Fi module did not report its update capabilities"},
    {"SignedUpdatesRequiredWithoutASignedStream",
     [](sim::WifiModule& m, sim::ModuleUpload&, pkggen::Package&) {
       m.Edit([](sim::Model& panel, sim::ModuleState&) {
         panel.mailbox.module.update.signedStream = false;
         panel.mailbox.module.update.signedRequired = true;
       });
     },
     "Will be installed", "Will be installed", false, {},
     "Nothing was sent: the Wi-Fi module requires signed updates but offers no signed transport"},
    {"UploadRefused",
     [](sim::WifiModule& m, sim::ModuleUpload&, pkggen::Package&) {
       m.Script("POST", "/api/update", {.status = 400, .body = R"({"ok":false,"error":"signature invalid"})"}, 1);
     },
     "Not installed: the panel runs 2.0.1", "Not installed: the module runs 1.3.0"},
    {"OnlyThePanelUpdated", Plan({.installModule = false}), kVerified,
     "Not installed: the module runs 1.3.0 (Installed; restarting)"},
    {"OnlyTheModuleUpdated", Plan({.installPanel = false}), "Not installed: the panel runs 2.0.1 (Installed 2.1.0)",
     kVerified},
    {"AnotherPanelSerial", Plan({.otherSerial = "KR4-000999"}), "Unknown: a different panel answered",
     "Unknown: a different panel answered"},
    // The device gives itself up when it sees the other panel; the upload
    // it had sent runs on to its own limit, and the page hears nothing of
    // that loss.
    {"AnotherPanelWhileTheUploadHangs", Plan({.answer = false, .otherSerial = "KR4-000999"}),
     "Unknown: a different panel answered", "Unknown: a different panel answered", true, {},
     "", "failed: deadline exceeded"},
    {"AnotherModule", Plan({.otherModule = "a4:cf:12:0b:3e:99"}), "Unknown: a different panel answered",
     "Unknown: a different panel answered"},
    // The module is up but reports no panel serial: that is no other panel.
    {"ThePanelNeverComesBack", Plan({.panelBack = false}), "Unknown: the module did not come back",
     "Unknown: the module did not come back", true, {},
     "The update was sent but the Wi-Fi module did not come back. Check both versions before trying again."},
    {"NeverComesBack", Plan({.down = base::Clock::Duration::max()}), "Unknown: the module did not come back",
     "Unknown: the module did not come back", true, {},
     "The update was sent but the Wi-Fi module did not come back. Check both versions before trying again."},
    {"NeverComesBackWithOnlyTheModuleSelected",
     [](sim::WifiModule& m, sim::ModuleUpload& u, pkggen::Package& pkg) {
       m.Edit([&](sim::Model& panel, sim::ModuleState&) { panel.version = pkg.kr4Version; });
       u.Plan({.down = base::Clock::Duration::max()});
     },
     "Unknown: the module did not come back", "Unknown: the module did not come back"},
    {"NoRestart", Plan({.restart = false}), "Unknown: the panel runs 2.1.0 but did not restart (Installed 2.1.0)",
     "Unknown: the module runs 1.4.0 but did not restart (Installed; restarting)"},
    {"WrongVersions", Plan({.panelVersion = "2.0.9", .moduleVersion = "1.3.9"}),
     "Not installed: the panel runs 2.0.9 (Installed 2.1.0)",
     "Not installed: the module runs 1.3.9 (Installed; restarting)"},
    {"ModuleReinstallOnTheSameSlot",
     [](sim::WifiModule& m, sim::ModuleUpload& u, pkggen::Package& pkg) {
       m.Edit([&](sim::Model&, sim::ModuleState& s) { s.version = pkg.espVersion; });
       u.Plan({.flipSlot = false});
     },
     kVerified, "Unknown: the reinstall cannot be confirmed (firmware slot before ota_0, after ota_0)", true,
     {.ReinstallModule = true}},
    {"MalformedModuleBootId", Plan({.stateBootId = base::Json(3.5)}), kVerified,
     "Unknown: a module restart cannot be proven (boot id before 11, after unknown)"},
    {"PanelBackWithoutABootId", Plan({.panelBootId = false}),
     "Unknown: a panel restart cannot be proven (boot id unknown) (Installed 2.1.0)", kVerified},
    {"ModuleRolledBack", Plan({.bootResult = "Rolled back to the previous firmware"}), kVerified,
     "Unknown: Rolled back to the previous firmware"},
};

INSTANTIATE_TEST_SUITE_P(Matrix, InstallWifiFaults, ::testing::ValuesIn(kWifiFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
