// The update plan: each board's decision and the sentence that blocks an
// install, over package, panel and module versions and both routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "panel/plan.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/package/package_gen.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// A connection whose information and status the test sets.
class PlanDevice : public panel::Device {
 public:
  void Close() override {}
  base::Status CloseCover() override { return base::Ok(); }
  // Info and Status return the public fields, so each table row fills them in directly.
  core::DeviceInfo Info() const override { return info; }
  base::Status LightOff() override { return base::Ok(); }
  base::Status LightOn(int, bool) override { return base::Ok(); }
  base::Status OpenCover() override { return base::Ok(); }
  void Refresh() override {}
  base::Status SetBrightness(int) override { return base::Ok(); }
  base::Status SetHeater(int) override { return base::Ok(); }
  core::Status Status() const override { return status; }
  base::Status Stop() override { return base::Ok(); }

  core::DeviceInfo info;
  core::Status status = core::InitialStatus();
};

// Parses a capability reply and keeps only its Caps part.
kr4::DeviceCaps Caps(const std::string& reply) { return kr4::ParseCaps(reply).Caps; }
// The rows without a bulk transfer use the same reply without the bulk fields, such as
// v=2,bridge=1.
const std::string kBulkCaps = "v=2,bridge=1,bulk=2,bulk_window=4,component_stream=1";

// The package: panel 2.1.0, module 1.4.0.
std::shared_ptr<fwpkg::Package> Pkg(const std::string& minPanel = "", const std::string& minModule = "") {
  // An empty minimum sets no requirement, so rows without minPanel or minModule get no version
  // block from them. Sys holds an empty bundle, and every row expects System to be true.
  auto p = std::make_shared<fwpkg::Package>();
  p->Format = "vjk-kr4-system";
  p->Version = "2.1.0";
  p->ESPVersion = "1.4.0";
  p->MinPanel = minPanel;
  p->MinModule = minModule;
  p->Sys = sysbundle::Bundle{};
  return p;
}

struct Row {
  std::string name;
  // The connected panel.
  std::string firmware;
  std::string module;                    // the module version its information reports
  core::ConnKind conn = core::ConnKind::USB;
  std::optional<std::string> caps = kBulkCaps;  // null: legacy firmware
  // With accessory WIFI, the not_fitted expectation gives unavailable instead of not_fitted.
  std::string accessory;
  // The rows use unknown, expected and not_fitted.
  std::string expectation = "unknown";
  bool reinstallPanel = false, reinstallModule = false;
  std::string minPanel, minModule;
  bool moving = false, light = false;
  // What the plan says.
  std::string panelAction, moduleAction, moduleReason, blocked;
};

// The sentence used when both boards are already current and nothing else blocks the install.
const std::string kAlreadyBoth =
    "Nothing to install \u2014 panel: already current; Wi-Fi module: already current. Choose Reinstall to install "
    "the same version again.";

// Reading the blocked sentences: each board's reason follows its name in lower case ("No Wi-Fi
// module answered" becomes "no wi-fi module answered"), and the Reinstall hint is left out when
// both boards keep a newer version. With minModule 1.5.0 the module would run the offered 1.4.0,
// so the install is blocked. When both minimums fail, the panel's sentence wins. Moving beats the
// light, and with no board selected neither one blocks.
const std::vector<Row> kRows = {
    {.name = "both older", .firmware = "2.0.1", .module = "1.3.0", .panelAction = "install",
     .moduleAction = "install", .moduleReason = "Will be installed"},
    {.name = "both current", .firmware = "2.1.0", .module = "1.4.0", .panelAction = "skip", .moduleAction = "skip",
     .moduleReason = "Already current", .blocked = kAlreadyBoth},
    {.name = "both current, reinstall both", .firmware = "2.1.0", .module = "1.4.0", .reinstallPanel = true,
     .reinstallModule = true, .panelAction = "install", .moduleAction = "install",
     .moduleReason = "Will be reinstalled"},
    {.name = "panel newer, module current", .firmware = "2.2.0", .module = "1.4.0", .reinstallPanel = true,
     .panelAction = "keep_newer", .moduleAction = "skip", .moduleReason = "Already current",
     .blocked = "Nothing to install \u2014 panel: a newer version is installed; it is kept (no downgrade); Wi-Fi "
                "module: already current. Choose Reinstall to install the same version again."},
    {.name = "module newer, panel newer: no reinstall hint", .firmware = "3.0", .module = "1.9.0",
     .panelAction = "keep_newer", .moduleAction = "keep_newer",
     .moduleReason = "A newer version is installed; it is kept (no downgrade)",
     .blocked = "Nothing to install \u2014 panel: a newer version is installed; it is kept (no downgrade); Wi-Fi "
                "module: a newer version is installed; it is kept (no downgrade)."},
    {.name = "panel version unreadable", .firmware = "nightly", .module = "1.3.0", .panelAction = "unknown",
     .moduleAction = "install", .moduleReason = "Will be installed"},
    {.name = "legacy panel selected: module later", .firmware = "1.9.0", .caps = std::nullopt,
     .panelAction = "install", .moduleAction = "later",
     .moduleReason = "Checked after the panel update (this panel firmware cannot reach the module)"},
    {.name = "legacy panel current: no module", .firmware = "2.1.0", .caps = std::nullopt, .panelAction = "skip",
     .moduleAction = "none", .moduleReason = "No Wi-Fi module answered; only the panel is updated",
     .blocked = "Nothing to install \u2014 panel: already current; Wi-Fi module: no wi-fi module answered; only the "
                "panel is updated. Choose Reinstall to install the same version again."},
    {.name = "legacy panel current, module expected", .firmware = "2.1.0", .caps = std::nullopt,
     .expectation = "expected", .panelAction = "skip", .moduleAction = "unavailable",
     .moduleReason = "The Wi-Fi module is not reachable now \u2014 its update stays unresolved",
     .blocked = "Nothing to install \u2014 panel: already current; Wi-Fi module: the wi-fi module is not reachable "
                "now \u2014 its update stays unresolved. Choose Reinstall to install the same version again."},
    {.name = "not fitted", .firmware = "2.0.1", .expectation = "not_fitted", .panelAction = "install",
     .moduleAction = "not_fitted", .moduleReason = "Wi-Fi module not fitted \u2014 the panel is updated on its own"},
    {.name = "not fitted but the panel reports the module", .firmware = "2.0.1", .accessory = "WIFI",
     .expectation = "not_fitted", .panelAction = "install", .moduleAction = "unavailable",
     .moduleReason = "The Wi-Fi module is not reachable now \u2014 its update stays unresolved"},
    {.name = "USB without the bulk transfer", .firmware = "2.1.0", .module = "1.3.0", .caps = "v=2,bridge=1",
     .panelAction = "skip", .moduleAction = "unavailable",
     .moduleReason = "This panel firmware cannot forward module updates over USB",
     .blocked = "Nothing to install \u2014 panel: already current; Wi-Fi module: this panel firmware cannot forward "
                "module updates over usb. Choose Reinstall to install the same version again."},
    {.name = "USB without the bulk transfer, panel installed too", .firmware = "2.0.1", .module = "1.3.0",
     .caps = "v=2,bridge=1", .panelAction = "install", .moduleAction = "install",
     .moduleReason = "Will be installed"},
    {.name = "Wi-Fi needs no bulk transfer", .firmware = "2.1.0", .module = "1.3.0", .conn = core::ConnKind::WiFi,
     .caps = "v=2", .panelAction = "skip", .moduleAction = "install", .moduleReason = "Will be installed"},
    {.name = "minimum module", .firmware = "2.0.1", .module = "1.3.0", .minModule = "1.5.0",
     .panelAction = "install", .moduleAction = "install", .moduleReason = "Will be installed",
     .blocked = "The panel firmware needs Wi-Fi module 1.5.0 or newer; the module would run 1.4.0."},
    {.name = "minimum panel wins over minimum module", .firmware = "2.1.0", .module = "1.4.0",
     .minPanel = "2.2.0", .minModule = "1.5.0", .panelAction = "skip", .moduleAction = "skip",
     .moduleReason = "Already current",
     .blocked = "The Wi-Fi module needs panel firmware 2.2.0 or newer; the panel would run 2.1.0."},
    {.name = "minimum panel against an unreadable panel version", .firmware = "", .module = "1.3.0",
     .minPanel = "2.0.0", .panelAction = "unknown", .moduleAction = "install", .moduleReason = "Will be installed",
     .blocked = "The Wi-Fi module needs panel firmware 2.0.0 or newer; the panel would run ."},
    {.name = "unknown module: no minimum checked", .firmware = "2.0.1", .minModule = "9.0", .panelAction = "install",
     .moduleAction = "none", .moduleReason = "No Wi-Fi module answered; only the panel is updated"},
    {.name = "moving wins over the light", .firmware = "2.0.1", .module = "1.4.0", .moving = true, .light = true,
     .panelAction = "install", .moduleAction = "skip", .moduleReason = "Already current",
     .blocked = "Wait until the cover has stopped."},
    {.name = "light on", .firmware = "2.0.1", .module = "1.4.0", .light = true, .panelAction = "install",
     .moduleAction = "skip", .moduleReason = "Already current", .blocked = "Turn the flat light off first."},
    {.name = "nothing selected ignores the light", .firmware = "2.1.0", .module = "1.4.0", .moving = true,
     .light = true, .panelAction = "skip", .moduleAction = "skip", .moduleReason = "Already current",
     .blocked = kAlreadyBoth},
};

struct PlanFixture {
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua");
};

// One panel with no package serves every row, because planFor takes the package and the device
// directly.
TEST(PlanTest, TableOverVersionsRoutesAndBlocks) {
  PlanFixture f;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    auto dev = std::make_shared<PlanDevice>();
    dev->info.Conn = r.conn;
    dev->info.Firmware = r.firmware;
    dev->info.ModuleVersion = r.module;
    dev->info.Accessory = r.accessory;
    if (r.caps) dev->info.DevCaps = Caps(*r.caps);
    dev->status.Moving = r.moving;
    dev->status.Light = r.light;
    auto t = f.p->planFor(Pkg(r.minPanel, r.minModule), dev, r.expectation, r.reinstallPanel, r.reinstallModule);
    EXPECT_EQ(t.Panel.Action, r.panelAction);
    // Selected is true exactly when the action is install, for both boards.
    EXPECT_EQ(t.Panel.Selected, r.panelAction == "install");
    EXPECT_EQ(t.Module.Action, r.moduleAction);
    EXPECT_EQ(t.Module.Reason, r.moduleReason);
    EXPECT_EQ(t.Module.Selected, r.moduleAction == "install");
    EXPECT_EQ(t.Module.Installed, r.module);
    // Offered is always the package's module version, even when no module answered.
    EXPECT_EQ(t.Module.Offered, "1.4.0");
    EXPECT_EQ(t.Blocked, r.blocked);
    // The route follows the connection kind alone: WiFi gives wifi, anything else gives usb.
    EXPECT_EQ(t.Route, r.conn == core::ConnKind::WiFi ? "wifi" : "usb");
    EXPECT_EQ(t.Current, r.firmware);
    EXPECT_EQ(t.Available, "2.1.0");
    EXPECT_TRUE(t.System);
    EXPECT_EQ(t.Stages, panel::systemStages());
  }
}

TEST(PlanTest, BoardDecisions) {
  struct Case {
    std::string installed, offered;
    bool reinstall;
    std::string action, reason;
    bool selected, canReinstall;
  };
  const std::string unknownReason =
      "Versions cannot be compared; choose Reinstall to install the packaged version";
  // Worked cases: Reinstall turns skip into install ("Will be reinstalled") and beta-to-rc unknown
  // into install, but an empty installed version stays unknown and keep_newer is never overridden.
  // CanReinstall is true only for equal versions or versions that cannot be compared.
  const std::vector<Case> cases = {
      {"2.1.0", "2.1.0", false, "skip", "Already current", false, true},
      {"2.1.0", "2.1.0", true, "install", "Will be reinstalled", true, true},
      {"2.0.9", "2.1.0", false, "install", "Will be installed", true, false},
      {"2.0.9", "2.1.0", true, "install", "Will be installed", true, false},
      {"2.2.0", "2.1.0", false, "keep_newer", "A newer version is installed; it is kept (no downgrade)", false, false},
      {"2.2.0", "2.1.0", true, "keep_newer", "A newer version is installed; it is kept (no downgrade)", false, false},
      {"", "2.1.0", false, "unknown", unknownReason, false, true},
      {"", "2.1.0", true, "unknown", unknownReason, false, true},
      {"2.1.0-beta", "2.1.0-rc", false, "unknown", unknownReason, false, true},
      // Installed only because Reinstall was chosen: the choice stays on offer.
      {"2.1.0-beta", "2.1.0-rc", true, "install", "Will be installed", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed + " -> " + c.offered + (c.reinstall ? " reinstall" : ""));
    core::BoardPlan b = panel::boardPlan("panel", c.installed, c.offered, c.reinstall);
    EXPECT_EQ(b.Board, "panel");
    EXPECT_EQ(b.Installed, c.installed);
    EXPECT_EQ(b.Offered, c.offered);
    EXPECT_EQ(b.Action, c.action);
    EXPECT_EQ(b.Reason, c.reason);
    EXPECT_EQ(b.Selected, c.selected);
    EXPECT_EQ(b.CanReinstall, c.canReinstall);
  }
}

TEST(PlanTest, NoPackageNoPanelAndTheJsonThePageReads) {
  PlanFixture f;
  auto none = f.p->Plan(false, false);
  // With no package, the package block comes first and Available stays empty.
  EXPECT_EQ(none.Blocked, "Choose a combined firmware package first.");
  EXPECT_EQ(none.Available, "");
  EXPECT_TRUE(none.System);

  pkggen::Package g;
  ASSERT_TRUE(f.p->LoadPackage("KR4-System.vjk", g.bytes()));
  auto t = f.p->Plan(true, false);
  EXPECT_EQ(t.Blocked, "Connect a panel first.");
  EXPECT_EQ(t.Available, "2.1.0");
  // Without a panel, both board plans stay at their default, empty values.
  EXPECT_EQ(t.Panel, core::BoardPlan{});
  EXPECT_EQ(t.Module, core::BoardPlan{});

  // In the JSON the page reads, the stages list their ids and labels, notes is null, route is an
  // empty string, and the empty panel plan still spells out every field in camelCase.
  base::Json j = t;
  EXPECT_EQ(base::Dump(j["stages"]),
            R"([{"id":"backup","label":"Back up settings"},{"id":"panel","label":"Panel firmware"},)"
            R"({"id":"module","label":"Wi-Fi module firmware"},{"id":"verify","label":"Check versions"}])");
  EXPECT_TRUE(j["notes"].is_null());
  EXPECT_EQ(j["system"], true);
  EXPECT_EQ(j["route"], "");
  EXPECT_EQ(base::Dump(j["panel"]),
            R"({"board":"","installed":"","offered":"","action":"","reason":"","selected":false,"canReinstall":false})");
}

TEST(PlanTest, TargetWithoutAPackageListsThePanelOnlyStages) {
  PlanFixture f;
  auto t = f.p->Target();
  EXPECT_EQ(t.Blocked, "Connect a panel first.");
  EXPECT_FALSE(t.System);
  // Without a package, the four panel-only stages come back; the middle two are transfer and
  // restart.
  ASSERT_EQ(t.Stages.size(), 4u);
  EXPECT_EQ(t.Stages[1], (core::Stage{"transfer", "Transfer"}));
  EXPECT_EQ(t.Stages[2], (core::Stage{"restart", "Install & restart"}));

  auto dev = std::make_shared<PlanDevice>();
  dev->info.Conn = core::ConnKind::WiFi;
  dev->info.Firmware = "2.0.1";
  // The panel is attached over Wi-Fi without a package, so the plan is blocked by the need for a
  // USB connection.
  PanelTestAccess::attach(*f.p, dev, "panel:KR4-1");
  t = f.p->Target();
  EXPECT_EQ(t.Current, "2.0.1");
  EXPECT_EQ(t.Blocked,
            "KR4 firmware updates need a USB connection for now. Connect the panel's USB cable and open it from the "
            "device list.");

  // With a package loaded the target is the combined plan of the connected
  // panel, its remembered module expectation included.
  ASSERT_TRUE(f.p->LoadPackage("KR4-System.vjk", pkggen::Package().bytes()));
  // Once a package is loaded the Wi-Fi route is no longer blocked; the module action is none
  // because the device reports no module version.
  t = f.p->Target();
  EXPECT_TRUE(t.System);
  EXPECT_EQ(t.Route, "wifi");
  EXPECT_EQ(t.Panel.Action, "install");
  EXPECT_EQ(t.Module.Action, "none");
  EXPECT_EQ(t.Blocked, "");
}

// Over USB the module's version comes from the module itself, through the
// panel's mailbox, and the session learns the module it found.
TEST(PlanTest, ReadsTheModuleThroughThePanelsMailbox) {
  sim::Panel sim;
  sim.Edit([&](sim::Model& m) {
    m.capabilities = kBulkCaps + ",brightness_min=0,brightness_max=4096,heater=0|2";
    m.accessory = "mode=WIFI";
  });
  PlanFixture f;
  auto opened = PanelTestAccess::openUSB(*f.p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
  ASSERT_TRUE(opened) << opened.error().text();
  // The panel reports no module version when it is opened; the plan has to ask for it.
  ASSERT_EQ(opened->ModuleVersion, "");
  ASSERT_TRUE(f.p->LoadPackage("KR4-System.vjk", pkggen::Package().bytes()));

  auto t = f.p->Plan(false, false);
  EXPECT_EQ(t.Route, "usb");
  EXPECT_EQ(t.Panel.Action, "install");
  EXPECT_EQ(t.Module.Installed, "1.4.2");
  // The module reports 1.4.2, which is newer than the packaged 1.4.0, so it is kept rather than
  // downgraded.
  EXPECT_EQ(t.Module.Action, "keep_newer");
  EXPECT_EQ(t.Blocked, "");
  std::vector<std::string> requests;
  sim.Edit([&](sim::Model& m) { requests = m.mailbox.requests; });
  // Planning sent exactly one mailbox request: a state.read with an empty sections list.
  ASSERT_EQ(requests.size(), 1u);
  base::Json req = base::ParseOrDiscarded(requests[0]);
  EXPECT_EQ(req["operation"], "state.read");
  EXPECT_EQ(base::Dump(req["args"]), R"({"sections":[]})");
  auto info = f.p->Device();
  ASSERT_TRUE(info);
  // After the plan, the session's device information holds the module ID and version that the
  // mailbox reply gave.
  EXPECT_EQ(info->ModuleID, "a4:cf:12:0b:3e:91");
  EXPECT_EQ(info->ModuleVersion, "1.4.2");
  // The panel is closed before the simulator is destroyed at the end of the test.
  f.p->Close();
}

}  // namespace
