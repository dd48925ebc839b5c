// The module recovery through the module's own USB port, against the simulated ROM loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "panel/support.h"
#include "sim/esp_rom.h"
#include "support/esp_host.h"
#include "support/fake_sysfs.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panel::PanelTestAccess;
using sim::EspRom;
using testing::ElementsAre;
using testing_support::RecordingEvents;

// Builds the default partition table and pads it with 0xFF, the value of erased flash, up to
// 0x1000 bytes; resize would also cut a longer table down to that size.
std::string OtaTable() {
  std::string t = pkggen::PartitionTable(pkggen::DefaultPartitions());
  t.resize(0x1000, '\xFF');
  return t;
}

// A controller whose host lists the simulated module as /dev/ttyACM1 (Espressif's vendor id) next to a
// panel port, with the module recovery's waits on a manual clock.
struct Rig {
  // The ROM is built from the options in the initializer list, while sys, dev, data, clock and
  // events are default-built before the body runs, so the body can use them all. ttyACM1 inside
  // the temp dev folder is a symlink to the ROM's path, so opening the listed port reaches the
  // simulator.
  explicit Rig(EspRom::Options o = {}) : rom(std::move(o)) {
    rom.SetFlash(0x8000, OtaTable());
    // The 0x6000 bytes of 'S' at 0x9000 are what the recovery test reads back unchanged to show
    // that the settings were preserved.
    rom.SetFlash(0x9000, std::string(0x6000, 'S'));
    sys.Tty("ttyACM0", sys.UsbDevice("1-1", "2E8A", "000A", "Orvenic KR4", "E6614103"));
    // Only this tty carries vendor 303A, so it is the one module port; ttyACM0, with vendor 2E8A,
    // is the panel port that RecoverModule refuses.
    sys.Tty("ttyACM1", sys.UsbDevice("1-2", "303A", "1001", "USB JTAG/serial debug unit", "34:85:18:0A:BC:DE"));
    fs::create_symlink(rom.path(), dev.path() / "ttyACM1");
    // The panel gets the data folder, so backups land under it; WithoutADataFolderNothingIsWritten
    // builds its own panel with an empty path instead.
    p = panel::New(testing_support::QuietReal(testing_support::EspHostOptions(sys, dev, clock)), events, data.str(),
                   "ua");
  }

  std::string port() const { return (dev.path() / "ttyACM1").string(); }
  // ASSERT_TRUE in a void helper only returns from Load, so after a failed load the calling test
  // carries on.
  void Load() { ASSERT_TRUE(p->LoadPackage("kr4.vjk", pkggen::Package().bytes())); }

  // The recovery with the manual clock moved in step with the wait for the module to start.
  base::Result<std::optional<core::FlashResult>> Recover(bool manual = true) {
    // StepReadyWait runs the recovery and hands back its result unchanged; every caller of this
    // helper keeps the default manual = true.
    return testing_support::StepReadyWait(clock, rom, [&] { return p->RecoverModule(port(), manual); });
  }

  // The stages in the order the events show them. The flasher's own lines keep coming as "connect"
  // "active" events while it writes; they are left out here.
  std::vector<std::string> Stages() const {
    return events->Read([&] {
      std::vector<std::string> out;
      bool connected = false;
      // Worked example: connect active, connect active, connect ok, connect active, write active
      // gives connect active, connect ok, write active. Repeats next to each other collapse, and
      // connect active after connect ok is dropped.
      for (const auto& e : events->flashes) {
        if (connected && e.Stage == "connect" && e.State == "active") continue;
        // Once set, connected stays true for the rest of the events.
        connected = connected || (e.Stage == "connect" && e.State == "ok");
        std::string s = e.Stage + " " + e.State;
        if (out.empty() || out.back() != s) out.push_back(s);
      }
      return out;
    });
  }

  EspRom rom;
  testing_support::FakeSysfs sys;
  testing_support::TempDir dev{"kr4-dev"};
  testing_support::TempDir data{"kr4-data"};
  testing_support::FollowedClock clock;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // p is declared last, so it is destroyed first, before the events, the temp folders and the ROM
  // it talks to.
  std::shared_ptr<panel::Panel> p;
};

// Only ttyACM1 has vendor 303A, so exactly one port comes back, named by its full path under the
// temp dev folder and carrying the USB serial string.
TEST(ModulePortsTest, OnlyEspressifPorts) {
  Rig rig;
  auto ports = rig.p->ModulePorts();
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].Name, rig.port());
  EXPECT_EQ((*ports)[0].Serial, "34:85:18:0A:BC:DE");
}

TEST(RecoverModuleTest, InstallsVerifiesAndReportsEachStage) {
  Rig rig;
  rig.Load();
  auto usb = std::make_shared<testing_support::FakeDevice>();
  // A USB panel connection is attached before the run, so the test can show that the recovery
  // leaves it alone.
  PanelTestAccess::attach(*rig.p, usb, "usb:test", "usb");
  auto got = rig.Recover();
  // Both the Result and the optional inside it must hold; the message prints "none" for an empty
  // optional and the error text otherwise.
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().text());
  auto r = &**got;
  EXPECT_TRUE(r->Ok) << r->Message;
  EXPECT_EQ(r->Version, "1.4.0");
  EXPECT_EQ(r->ModuleResult, "Installed and verified");
  EXPECT_EQ(r->Message, "Wi-Fi module 1.4.0 installed through its USB port; its settings were preserved.");
  EXPECT_THAT(rig.Stages(), ElementsAre("connect active", "connect ok", "write active", "write ok", "restart active",
                                        "restart ok", "verify ok"));
  auto flashes = rig.events->Read([&] { return rig.events->flashes; });
  EXPECT_EQ(flashes.front().Message, "Connecting to the module's ROM loader on " + rig.port() + "\u2026");
  // The MAC in the connect message is lower case, while the sysfs serial is upper case.
  EXPECT_THAT(flashes, testing::Contains(core::FlashEvent{
                           "connect", "ok", -1, "ESP32-C3 34:85:18:0a:bc:de \u00b7 Recover / reinstall production firmware"}));
  EXPECT_THAT(flashes, testing::Contains(core::FlashEvent{"verify", "ok", -1, "Wi-Fi module 1.4.0 is running"}));
  EXPECT_THAT(flashes, testing::Contains(testing::Field(&core::FlashEvent::Message,
                                                        testing::MatchesRegex("Writing [0-9]+ bytes \\([0-9]+ compressed\\) at 0x00020000"))));

  // The backup lies in the data folder's private backups folder; the module keeps its settings.
  fs::path backup(r->Snapshot);
  EXPECT_EQ(backup.parent_path(), rig.data.path() / "backups" / "module");
  EXPECT_THAT(flashes, testing::Contains(core::FlashEvent{
                           "write", "ok", 100,
                           "Written and verified; settings preserved (backup " + backup.filename().string() + ")"}));
  struct stat st {};
  ASSERT_EQ(::stat(backup.parent_path().c_str(), &st), 0);
  // Only the permission bits are compared; 0700 lets no one but the owner into the backup folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(rig.rom.Flash(0x9000, 0x6000), std::string(0x6000, 'S'));
  // A USB connection to the panel stays; the label is gone.
  EXPECT_TRUE(rig.events->Read([&] { return usb->Calls().empty(); }));
  EXPECT_EQ(rig.p->Busy(), core::BusyLabel::None);
}

// The refusals are checked in turn: no package, then the panel's port, then a busy label. All of
// them must return before any ROM command or flash event.
TEST(RecoverModuleTest, RefusalsComeBeforeTheRun) {
  Rig rig;
  auto none = rig.p->RecoverModule(rig.port(), true);
  EXPECT_EQ(testing_support::ErrorText(none), "choose a combined firmware package (.vjk with panel and Wi-Fi module firmware) first");
  rig.Load();
  auto panelPort = rig.p->RecoverModule(rig.dev.str() + "/ttyACM0", true);
  EXPECT_EQ(testing_support::ErrorText(panelPort), "connect the Wi-Fi module's own USB port and choose it");
  {
    // The lease holds the Calibration label only until this block ends, so the checks after it run
    // with the panel idle.
    auto lease = PanelTestAccess::acquire(*rig.p, core::BusyLabel::Calibration);
    auto busy = rig.p->RecoverModule(rig.port(), true);
    EXPECT_EQ(testing_support::ErrorText(busy), "wait \u2014 calibration in progress");
  }
  EXPECT_TRUE(rig.rom.Commands().empty());
  EXPECT_TRUE(rig.events->Read([&] { return rig.events->flashes.empty(); }));
}

// The Rig's host, whose port listing runs a step of the test before it answers.
class ListingHost : public testing_support::FakeBackend {
 public:
  base::Result<std::vector<core::PortInfo>> Ports() override {
    // std::exchange empties onList before calling it, so the step runs once, on the first listing;
    // later listings go straight to esp.
    if (onList) std::exchange(onList, nullptr)();
    return esp->Ports();
  }
  std::function<void()> onList;  // set before the run starts, then used only by it
};

TEST(RecoverModuleTest, WritesThePackageShownWhenOneIsLoadedWhileThePortsAreListed) {
  EspRom::Options o;
  o.version = "1.5.0";
  // The ROM reports 1.5.0 after the restart, so the run succeeds only if the newer package is the
  // one written.
  Rig rig(o);
  pkggen::Package newer;
  newer.espVersion = "1.5.0";
  newer.img.espApp = pkggen::EspApp(newer.espVersion);
  auto host = std::make_shared<ListingHost>();
  host->esp = testing_support::QuietReal(testing_support::EspHostOptions(rig.sys, rig.dev, rig.clock));
  auto p = panel::New(host, std::make_shared<RecordingEvents>(), rig.data.str(), "ua");
  ASSERT_TRUE(p->LoadPackage("kr4-1.4.0.vjk", pkggen::Package().bytes()));
  std::optional<bool> loaded;
  // The second load happens in the middle of RecoverModule, from inside its port listing; it may
  // be taken or refused, and loaded records which.
  host->onList = [&] { loaded = p->LoadPackage("kr4-1.5.0.vjk", newer.bytes()).has_value(); };
  auto got = testing_support::StepReadyWait(rig.clock, rig.rom, [&] { return p->RecoverModule(rig.port(), true); });
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().text());
  ASSERT_TRUE(loaded.has_value());
  // Whether the load was taken or refused, the module holds the application of the package shown.
  const std::string shown = p->Package()->ESP;
  // The expected image at 0x20000 follows Package(): if it reports 1.5.0, the newer package's
  // application must be on the flash, otherwise the default package's.
  const std::string app = shown == "1.5.0" ? newer.img.espApp : pkggen::Package().img.espApp;
  EXPECT_TRUE(rig.rom.Flash(0x20000, static_cast<std::uint32_t>(app.size())) == app)
      << "not the application of " << shown;
  // Ok and version 1.5.0 are required only when the load was taken, because the ROM's 1.5.0
  // matches only the newer package.
  if (*loaded) {
    EXPECT_TRUE((*got)->Ok) << (*got)->Message;
    EXPECT_EQ((*got)->Version, "1.5.0");
  }
  p->Close();
}

TEST(RecoverModuleTest, AWiFiConnectionIsClosedFirst) {
  EspRom::Options o;
  // The ROM's sync option is off, so the run need not get far; the only requirement is that
  // Recover returns without an error.
  o.sync = false;
  Rig rig(o);
  rig.Load();
  auto wifi = std::make_shared<testing_support::FakeDevice>(core::ConnKind::WiFi);
  PanelTestAccess::attach(*rig.p, wifi, "wifi:test", "wifi");
  auto r = rig.Recover();
  ASSERT_TRUE(r);
  // Close is the one and only call on the Wi-Fi connection.
  EXPECT_THAT(wifi->Calls(), ElementsAre("Close"));
}

TEST(RecoverModuleTest, FailuresEndInTheirStageAndNeverAsSuccess) {
  struct Case {
    const char* name;
    EspRom::Options o;
    const char* failedStage;
    const char* moduleResult;
    bool backup;
  };
  EspRom::Options notC3;
  notC3.chipId = 13;
  EspRom::Options badDigest;
  badDigest.wrongMD5At = 0x0;
  EspRom::Options powerLoss;
  powerLoss.hangUpAfterBlocks = 2;
  EspRom::Options silent;
  silent.app = EspRom::App::Silent;
  EspRom::Options older;
  older.version = "1.3.0";
  // backup is false only for the connect failure; every case that fails later already has a
  // snapshot, so the backup comes before the write. The two restart failures report written and
  // verified without success.
  const Case cases[] = {
      {"not a C3", notC3, "connect fail", "Not installed", false},
      {"wrong digest", badDigest, "write fail", "Not installed", true},
      {"power loss", powerLoss, "write fail", "Not installed", true},
      {"never starts", silent, "restart fail", "Unknown: written and verified, start not confirmed", true},
      {"wrong version", older, "restart fail", "Unknown: written and verified, start not confirmed", true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Rig, so every ROM and data folder starts clean.
    Rig rig(c.o);
    rig.Load();
    auto got = rig.Recover();
    ASSERT_TRUE(got && *got) << c.name;
    auto r = &**got;
    EXPECT_FALSE(r->Ok) << c.name;
    EXPECT_EQ(r->ModuleResult, c.moduleResult) << c.name;
    // Stages() collapses repeats, so its last entry is the stage where the run stopped.
    EXPECT_EQ(rig.Stages().back(), c.failedStage) << c.name;
    // The last flash event carries the same text as the result's Message.
    EXPECT_EQ(rig.events->Read([&] { return rig.events->flashes.back().Message; }), r->Message) << c.name;
    EXPECT_EQ(!r->Snapshot.empty(), c.backup) << c.name;
    EXPECT_EQ(rig.p->Busy(), core::BusyLabel::None) << c.name;
  }
}

TEST(RecoverModuleTest, WithoutADataFolderNothingIsWritten) {
  Rig rig;
  auto opts = testing_support::EspHostOptions(rig.sys, rig.dev, rig.clock);
  auto events = std::make_shared<RecordingEvents>();
  // An empty data folder leaves nowhere to keep the settings backup, so the run stops with a
  // message in the result rather than an error.
  auto p = panel::New(testing_support::QuietReal(std::move(opts)), events, "", "ua");
  ASSERT_TRUE(p->LoadPackage("kr4.vjk", pkggen::Package().bytes()));
  auto r = p->RecoverModule(rig.port(), true);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->Message, "no data folder to keep the settings backup in");
  EXPECT_FALSE(rig.rom.Received(0x10));
  // The path is relative to the working directory, which is where an empty data folder would put
  // it.
  EXPECT_FALSE(fs::exists("backups"));
}

}  // namespace
