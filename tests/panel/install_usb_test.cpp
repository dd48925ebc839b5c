// The combined install over USB on the simulated panel: backup, staging or
// upload, the wait for the restart, the reopen and the verdicts, one case
// per way the panel can fail the install.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "panel/device_list.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// Start builds the card id from this serial and the port name; the panel keeps the same serial
// across its restart.
const std::string kUsbSerial = "E6614103E7A1";
// SetUp gives every install this staging-capable set, so the panel is staged and committed (USTG,
// UCMT) instead of sent a full UFRM upload. A fault row may replace it before Start.
const std::string kStagingCaps = "v=2,staging=1,brightness_min=0,brightness_max=4096,heater=0|2";

// A host whose one port is the simulated panel while it is plugged in. A
// panel that restarts is plugged in again once its absence was seen, unless
// it never returns.
class PanelPorts : public testing_support::FakeBackend {
 public:
  // Only a reference is kept, so the simulator must outlive the backend; the fixture declares sim
  // first.
  explicit PanelPorts(sim::Panel& sim) : sim_(sim) {}

  base::Result<std::vector<core::PortInfo>> Ports() override {
    std::lock_guard lock(portMu_);
    if (!sim_.Plugged()) {
      bool restarting = false;
      sim_.Edit([&](sim::Model& m) { restarting = m.firmware.restarting; });
      // A panel that is unplugged without restarting, or flagged never to return, stays absent.
      // absentLooks makes one empty listing come before the replug, so a wait that needs the port
      // to vanish first can see it gone.
      if (!restarting || neverReturns || ++absentLooks < 2) return std::vector<core::PortInfo>{};
      absentLooks = 0;
      // GBID becomes unknown before the replug, so the restarted panel can no longer report its
      // boot id.
      if (noBootIdOnReturn) sim_.Unknown("GBID");
      sim_.Replug();
      // From the replug on, the port is listed under the simulator's real path instead of its
      // link, so only the USB serial ties it to the card.
      if (newNameOnReturn) name_ = sim_.path();
    }
    return std::vector<core::PortInfo>{port()};
  }

  core::PortInfo port() const {
    return core::PortInfo{name_.empty() ? sim_.link() : name_, "usb", true, false, "2e8a", "000a", "KR4", serial};
  }

  // An empty serial leaves the card keyed by the port name alone.
  std::string serial = kUsbSerial;
  bool neverReturns = false;
  bool newNameOnReturn = false;
  bool noBootIdOnReturn = false;  // the restarted panel no longer tells its boot id

 private:
  sim::Panel& sim_;
  std::mutex portMu_;
  int absentLooks = 0;
  std::string name_;
};

class InstallUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.Edit([](sim::Model& m) { m.capabilities = kStagingCaps; });
  }

  // Must run after any arrange step, because the panel is created here from the backend's current
  // settings.
  void Start(const std::string& usbSerial = kUsbSerial) {
    be->serial = usbSerial;
    p = panel::New(be, events, dir.str(), "ua", clock);
    const core::PortInfo port = be->port();
    // The card id comes from the port name and serial by the same rule the device list uses.
    auto opened = PanelTestAccess::openUSB(*p, panel::portCardID(port.Name, port.Serial), port);
    ASSERT_TRUE(opened) << opened.error().text();
    // The generated package must be loaded first; without it Flash refuses.
    ASSERT_TRUE(p->LoadPackage("KR4-System.vjk", pkg.bytes()));
  }

  // The install on a thread of its own while the manual clock moves on
  // 50 ms at a time, each step once the install has read it.
  core::FlashResult Install(core::FlashOptions options = {}) {
    // The outer and inner results are unwrapped below, with an empty FlashResult as fallback so
    // field checks fail instead of dereferencing nothing.
    auto r = testing_support::Pump(clock, 0, [&] { return p->FlashSystem(options); }, nullptr, 50ms);
    EXPECT_TRUE(r) << r.error().text();
    // The install releases the busy label whatever its outcome.
    EXPECT_EQ(p->Busy(), core::BusyLabel::None);
    return r && *r ? **r : core::FlashResult{};
  }

  // Returns the first four characters of every sent command that starts with one of the codes, in
  // send order. A command matching two codes would appear twice.
  std::vector<std::string> Sent(std::initializer_list<const char*> codes) const {
    std::vector<std::string> out;
    for (const auto& c : sim.Commands()) {
      for (const char* code : codes) {
        if (c.command.starts_with(code)) out.push_back(c.command.substr(0, 4));
      }
    }
    return out;
  }

  void TearDown() override {
    // p stays null when a test fails before Start creates the panel.
    if (p) p->Close();
  }

  sim::Panel sim;
  testing_support::FollowedClock clock;
  testing_support::TempDir dir;
  std::shared_ptr<PanelPorts> be = std::make_shared<PanelPorts>(sim);
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  pkggen::Package pkg;
  std::shared_ptr<panel::Panel> p;
};

TEST_F(InstallUsb, StagesCommitsAndVerifiesTheRestartedPanel) {
  // The panel comes back on another port name; its USB serial finds it.
  be->newNameOnReturn = true;
  // Stops the test when an assertion inside Start has failed, since p would be unusable.
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.PanelResult, "Installed and verified");
  EXPECT_EQ(r.Version, "2.1.0");
  EXPECT_EQ(r.SettingsCheck, "Settings unchanged (read back)");
  EXPECT_TRUE(std::filesystem::exists(r.Snapshot)) << r.Snapshot;
  EXPECT_EQ(std::filesystem::path(r.Snapshot).parent_path(), dir.path() / "backups");
  // The staging panel gets USTG and UCMT and never a full UFRM upload.
  EXPECT_EQ(Sent({"USTG", "UCMT", "UFRM"}), (std::vector<std::string>{"USTG", "UCMT"}));
  auto info = p->Device();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Firmware, "2.1.0");
  // The device info is read again from the restarted panel, so it shows the new firmware and its
  // boot id.
  EXPECT_EQ(info->BootID, "5e1d7a02-1");

  // The events in order, the transfer's percentages rising to 100.
  std::vector<std::string> steps;
  int lastPercent = -1;
  events->Read([&] {
    for (const auto& e : events->flashes) {
      // The panel stage's percentages must never fall. Those strictly between 0 and 100 are then
      // left out of the step list, so the list does not depend on how many progress events the
      // transfer emits.
      if (e.Stage == "panel" && e.State == "active" && e.Percent >= 0) {
        EXPECT_GE(e.Percent, lastPercent);
        lastPercent = e.Percent;
        if (e.Percent > 0 && e.Percent < 100) continue;
      }
      steps.push_back(e.Stage + " " + e.State + " " + e.Message);
    }
  });
  // The transfer ends by reporting 100.
  EXPECT_EQ(lastPercent, 100);
  // With no module set up here, the module step's message is whatever result the install chose.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "backup active Reading settings…",
                       "backup ok Settings backed up",
                       "panel active Receiving panel firmware 2.1.0…",
                       "panel active Sent 1 of 1 KiB",
                       "panel active Verifying and restarting the panel…",
                       "panel active Restarting…",
                       "panel active Checking version…",
                       "panel ok Panel firmware 2.1.0 is running",
                       "module ok Wi-Fi module: " + r.ModuleResult,
                       "verify active Comparing settings…",
                       "verify ok Settings unchanged (read back)",
                   }));

  // The snapshot is the update's: written back on request.
  sim.Edit([](sim::Model& m) { m.brightness = 17; });
  // The install stored its snapshot as the last update's, so a restore on this connection is
  // accepted.
  auto restored = p->RestoreSettings();
  EXPECT_TRUE(restored.ok()) << (restored.error ? "" : restored.error.error().text());
}

TEST_F(InstallUsb, InstallsThePanelThenTheModuleThroughItsBridge) {
  pkg.espVersion = "1.5.0";
  // The package gains a 16 KiB module image carrying the given version.
  pkg.img.espApp = pkggen::EspApp(pkg.espVersion, true, 16 * 1024);
  sim.Edit([](sim::Model& m) {
    // The panel advertises a bridge and a Wi-Fi accessory, so the install goes on to the module
    // after the panel.
    m.capabilities =
        "v=2,staging=1,bridge=1,bulk=2,bulk_window=4,component_stream=1,brightness_min=0,brightness_max=4096,"
        "heater=0|2";
    m.accessory = "mode=WIFI";
  });
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Message, "Panel: Installed and verified · Wi-Fi module: Installed and verified");
  sim.Edit([](sim::Model& m) {
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_EQ(m.mailbox.module.version, "1.5.0");
    EXPECT_EQ(m.mailbox.module.update.restarts, 1);
  });

  std::vector<std::string> steps;
  events->Read([&] {
    for (const auto& e : events->flashes) {
      if (e.Percent > 0 && e.Percent < 100) continue;
      steps.push_back(e.Stage + " " + e.State + " " + e.Message);
    }
  });
  // Sixteen steps remain once every percentage strictly between 0 and 100 is dropped.
  ASSERT_EQ(steps.size(), 16u) << ::testing::PrintToString(steps);
  steps[9] = steps[9].substr(0, steps[9].find(':') + 1);  // the module's size in KiB
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "backup active Reading settings…",
                       "backup ok Settings backed up",
                       "panel active Receiving panel firmware 2.1.0…",
                       "panel active Sent 1 of 1 KiB",
                       "panel active Verifying and restarting the panel…",
                       "panel active Restarting…",
                       "panel active Checking version…",
                       "panel ok Panel firmware 2.1.0 is running",
                       "module active Starting the module update session…",
                       "module active Receiving:",
                       "module active Verifying…",
                       "module active Restarting the Wi-Fi module…",
                       "module active Checking version…",
                       "module ok Wi-Fi module 1.5.0 is running",
                       "verify active Comparing settings…",
                       "verify ok Settings unchanged (read back)",
                   }));
}

TEST_F(InstallUsb, ALostAcknowledgementIsReconciledByVersionAndBootId) {
  // The panel does not acknowledge the install, so the result has to be proven from the new
  // version and a changed boot id, and it says the acknowledgement was lost.
  sim.Edit([](sim::Model& m) { m.firmware.fault = sim::Firmware::Fault::LostAck; });
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Install();
  EXPECT_EQ(r.PanelResult, "Installed and verified (the acknowledgement was lost)");
  EXPECT_TRUE(r.Ok) << r.Message;
  EXPECT_EQ(r.Version, "2.1.0");
}

// One row per way the panel can fail the install; none ends verified.
struct UsbFaultCase {
  const char* name;
  // Runs before Start on the simulator, the port backend and the package.
  std::function<void(sim::Panel&, PanelPorts&, pkggen::Package&)> arrange;
  const char* panelResult;
  const char* moduleResult;
  bool written;          // the image reached the panel
  bool snapshotRestored;  // the update's snapshot can be written back
  // An empty serial makes the card id depend on the port name only.
  std::string usbSerial = kUsbSerial;
  core::FlashOptions options = {};
};

// Makes gtest print a row by its name instead of its bytes.
void PrintTo(const UsbFaultCase& c, std::ostream* os) { *os << c.name; }

// Reuses the InstallUsb fixture, so each row gets a fresh simulator, clock, folder and backend.
class InstallFaults : public InstallUsb, public ::testing::WithParamInterface<UsbFaultCase> {};

TEST_P(InstallFaults, EndsInAnHonestResult) {
  const UsbFaultCase& c = GetParam();
  // Arranging before Start means backend changes such as the serial are in place when the panel is
  // created.
  c.arrange(sim, *be, pkg);
  ASSERT_NO_FATAL_FAILURE(Start(c.usbSerial));
  auto r = Install(c.options);
  EXPECT_FALSE(r.Ok);
  EXPECT_FALSE(r.PanelResult.starts_with("Installed and verified")) << r.PanelResult;
  // Only the start is compared, since some results end in a detail that varies.
  EXPECT_TRUE(r.PanelResult.starts_with(c.panelResult)) << r.PanelResult;
  EXPECT_EQ(r.ModuleResult, c.moduleResult);
  // An upload is recorded exactly when the row says the image reached the panel.
  EXPECT_EQ(!sim.Uploads().empty(), c.written);
  bool failed = false;
  events->Read([&] {
    for (const auto& e : events->flashes) failed = failed || e.State == "fail";
  });
  EXPECT_TRUE(failed) << "a failing install reports a failed stage";
  // Where the install reached its end the snapshot is kept for a restore;
  // an install that stopped earlier leaves none.
  if (!c.snapshotRestored) {
    auto restored = p->RestoreSettings();
    EXPECT_FALSE(restored.ok());
  }
}

const UsbFaultCase kUsbFaults[] = {
    {"RefusedUpload", [](sim::Panel& s, PanelPorts&, pkggen::Package&) { s.Answer("USTG", "!(busy)", 1); },
     "Not installed: device refused: busy (nothing was activated)", "Not attempted after the panel failure", true,
     false},
    {"UnacknowledgedUpload",
     [](sim::Panel& s, PanelPorts&, pkggen::Package&) {
       s.Edit([&](sim::Model& m) { m.capabilities = "v=2,brightness_min=0,brightness_max=4096,heater=0|2"; });  // no staging: a full upload
       // The full upload's command gets a busy reply in place of its acknowledgement.
       s.Answer("UFRM", "(BUSY)", 1);
     },
     "Not installed: the panel still runs 2.0.1 (no restart; verified by read-back)", "Not attempted", true, false},
    {"ChecksumError", [](sim::Panel& s, PanelPorts&, pkggen::Package&) { s.Answer("USTG", "(!200)", 1); },
     "Not installed: firmware upload failed: checksum mismatch (!200) (nothing was activated)",
     "Not attempted after the panel failure", true, false},
    {"PowerLostDuringTransfer",
     [](sim::Panel& s, PanelPorts&, pkggen::Package&) { s.Edit([&](sim::Model& m) { m.firmware.cutAfter = 512; }); },
     "Not installed: ", "Not attempted after the panel failure", false, false},
    {"PowerLostAtCommit",
     [](sim::Panel& s, PanelPorts&, pkggen::Package&) { s.Edit([&](sim::Model& m) { m.firmware.cutAt = "UCMT"; }); },
     "Not installed: the panel restarted and runs 2.0.1", "Not attempted", true, false},
    {"NeverReturns", [](sim::Panel&, PanelPorts& b, pkggen::Package&) { b.neverReturns = true; },
     "Unknown: the panel did not come back", "Not attempted", true, false},
    {"ReturnsWithTheOldVersion",
     [](sim::Panel& s, PanelPorts&, pkggen::Package&) { s.Edit([&](sim::Model& m) { m.firmware.fault = sim::Firmware::Fault::OldVersion; }); },
     "Not installed: the panel restarted and runs 2.0.1", "Not attempted", true, false},
    {"ReturnsOnAnotherPortNameWithoutUsbSerial",
     [](sim::Panel&, PanelPorts& b, pkggen::Package&) { b.newNameOnReturn = true; },
     "Unknown: the panel did not come back", "Not attempted", true, false, ""},
    {"LostAcknowledgementWithoutBootId",
     [](sim::Panel& s, PanelPorts&, pkggen::Package& pkg) {
       s.Unknown("GBID");  // no boot id: a restart cannot be told from none
       s.Edit([&](sim::Model& m) { m.firmware.fault = sim::Firmware::Fault::LostAck; });
       s.Edit([&](sim::Model& m) { m.version = pkg.kr4Version; });  // a reinstall of the running version
     },
     "Unknown: a panel restart cannot be proven (boot id unknown)", "Not attempted", true, false, kUsbSerial,
     core::FlashOptions{.ReinstallPanel = true}},
    {"LostAcknowledgementOfAReinstallWithoutBootIdAfter",
     [](sim::Panel& s, PanelPorts& b, pkggen::Package& pkg) {
       // The boot id is present before the install and missing only after the restart, so the two
       // cannot be compared.
       b.noBootIdOnReturn = true;
       s.Edit([&](sim::Model& m) {
         m.firmware.fault = sim::Firmware::Fault::LostAck;
         m.version = pkg.kr4Version;
       });
     },
     "Unknown: a panel restart cannot be proven (boot id unknown)", "Not attempted", true, false, kUsbSerial,
     core::FlashOptions{.ReinstallPanel = true}},
};

// Each test instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Matrix, InstallFaults, ::testing::ValuesIn(kUsbFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
