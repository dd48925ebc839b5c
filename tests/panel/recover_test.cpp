// Panel recovery through the boot drive, against a host whose panel goes
// into update mode at the 1200-baud touch and whose boot drive checks the
// image and brings the simulated panel back.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "fwpkg/package.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/package/package_gen.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// The panel, its boot drives and the port list as the host shows them.
class BootHost : public testing_support::FakeBackend {
 public:
  explicit BootHost(sim::Panel& panel) : panel_(panel) {}

  // Lists the panel's USB port only while plugged, with usbSerial as its serial, then one "boot"
  // entry per mounted drive in mount order, so front() is the panel whenever it is plugged; mu
  // guards the same fields that Touch1200 and CopyUF2 change.
  base::Result<std::vector<core::PortInfo>> Ports() override {
    std::lock_guard lock(mu);
    std::vector<core::PortInfo> out;
    if (plugged) out.push_back(core::PortInfo{.Name = panel_.path(), .Conn = "usb", .KR4 = true, .Serial = usbSerial});
    for (const auto& d : drives) out.push_back(core::PortInfo{.Name = d, .Conn = "boot"});
    return out;
  }
  // Records the port and unplugs the panel only if it is plugged, then mounts every drive in
  // drivesOnTouch. The drives are mounted before touchFails is checked, so a failed touch still
  // brings the drive up.
  base::Status Touch1200(const std::string& port) override {
    std::lock_guard lock(mu);
    touched.push_back(port);
    if (plugged) {
      panel_.Unplug();
      plugged = false;
    }
    for (const auto& d : drivesOnTouch) drives.push_back(d);
    if (touchFails) return base::Error("open " + port + ": no such file or directory");
    return base::Ok();
  }
  // Checks every block of the image as the boot loader would, then starts
  // the panel again with returnVersion (unless it never returns).
  base::Status CopyUF2(const std::string& drive, std::string_view image) override {
    // The drive and image are recorded before any check, so tests see every attempted write,
    // including failed ones. copyError returns before the image is parsed, and an image UF2Image
    // rejects returns its error; in both cases the drive stays mounted and the panel stays away.
    std::lock_guard lock(mu);
    written.push_back(drive);
    images.emplace_back(image);
    if (copyError) return *copyError;
    if (auto flat = fwpkg::UF2Image(image); !flat) return flat.error();
    // A good image unmounts the drive. The panel comes back with returnVersion and a new path only
    // when that is non-empty; an empty returnVersion leaves it unplugged for good.
    std::erase(drives, drive);
    if (!returnVersion.empty()) {
      panel_.Edit([&](sim::Model& m) { m.version = returnVersion; });
      panel_.Replug();
      plugged = true;
    }
    return base::Ok();
  }

  bool plugged = true;
  std::string usbSerial = "E6614104";  // the USB descriptor's serial, not the one the firmware reports
  std::vector<std::string> drives;
  // By default exactly one new drive appears at the touch; an empty list means none appears.
  std::vector<std::string> drivesOnTouch = {"/media/u/RPI-RP2"};
  bool touchFails = false;
  std::optional<base::Error> copyError;
  // Matches the version of the package SetUp loads, so the verify stage passes unless a case
  // changes this.
  std::string returnVersion = "2.1.0";
  std::vector<std::string> touched, written;
  std::vector<std::string> images;  // what each copy wrote

 private:
  sim::Panel& panel_;
};

class Recover : public ::testing::Test {
 protected:
  // Every Recover test starts with the 2.1.0 package loaded; its UF2 is the image expected on the
  // drive.
  void SetUp() override { ASSERT_TRUE(p->LoadPackage("KR4-2.1.0.vjk", pkggen::Package().bytes())); }
  void TearDown() override { p->Close(); }

  void Connect() {
    auto ports = host->Ports();
    ASSERT_TRUE(ports);
    // While the panel is plugged, front() is its USB port, because Ports lists that before any
    // boot drive.
    auto opened = PanelTestAccess::openUSB(*p, "panel:E6614104", ports->front());
    ASSERT_TRUE(opened) << opened.error().text();
  }
  // Runs the recovery while moving the manual clock on 100 ms at a time
  // whenever something waits on it, each step once the recovery has read it.
  base::Result<std::optional<core::FlashResult>> Run() {
    return testing_support::Pump(clock, 1, [&] { return p->Recover(); }, nullptr, 100ms);
  }
  // Flattens each flash event to "stage state message", so the whole sequence compares as a list
  // of strings.
  std::vector<std::string> Events() {
    return events->Read([&] {
      std::vector<std::string> out;
      for (const auto& e : events->flashes) out.push_back(e.Stage + " " + e.State + " " + e.Message);
      return out;
    });
  }

  sim::Panel sim;
  testing_support::FollowedClock clock;
  std::shared_ptr<BootHost> host = std::make_shared<BootHost>(sim);
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(host, events, "", "ua", clock);
};

// A package loaded as the recovery starts is either refused or written: the drive gets the image of
// the package the page shows.
TEST_F(Recover, WritesThePackageShownWhenOneIsLoadedAsItStarts) {
  Connect();
  pkggen::Package newer;
  newer.release = newer.kr4Version = "2.2.0";
  newer.img.rpApp = pkggen::RPApp(2048);
  newer.img.uf2 = pkggen::UF2(newer.img.rpApp);
  std::optional<base::Result<core::PackageView>> loaded;
  // The hook loads the newer package at the moment the recovery takes its label, so the test hits
  // that exact interleaving rather than a timing-dependent one.
  PanelTestAccess::onRecoverLabelled(*p, [&] { loaded = p->LoadPackage("KR4-2.2.0.vjk", newer.bytes()); });
  auto r = Run();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(loaded.has_value());
  const auto shown = p->Package();
  ASSERT_TRUE(shown);
  // The expected image follows the package the page shows afterwards: 2.2.0 means the load won,
  // otherwise the original 2.1.0 image must have been written.
  const std::string& image = shown->Version == "2.2.0" ? newer.img.uf2 : pkggen::Package().img.uf2;
  ASSERT_EQ(host->images.size(), 1u);
  EXPECT_TRUE(host->images.front() == image) << "not the image of " << shown->Version;
  // A load that lost the race must be refused with the recovery's own message, not any other
  // error.
  if (!*loaded) {
    EXPECT_EQ(loaded->error().text(), "wait \u2014 recovery install in progress; the package cannot change now");
  }
}

TEST_F(Recover, ReinstallsAConnectedPanelAndReconnectsIt) {
  EXPECT_EQ(p->RecoveryImage(), "2.1.0 (KR4-2.1.0.vjk)");
  Connect();
  const std::string oldPort = sim.path();
  auto r = Run();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->Ok);
  EXPECT_EQ((*r)->Version, "2.1.0");
  EXPECT_EQ((*r)->Message, "Recovery finished: firmware 2.1.0 is running.");
  // Exactly one touch, on the port that was open.
  EXPECT_EQ(host->touched, std::vector<std::string>{oldPort});
  // The size in KiB is the image size divided by 1024 with integer division, so it rounds down.
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          "boot active Restarting the panel into update mode…",
                          "boot ok RPI-RP2 drive /media/u/RPI-RP2",
                          "write active Writing " + std::to_string(pkggen::Package().img.uf2.size() / 1024) +
                              " KiB to /media/u/RPI-RP2…",
                          "write ok Image written; the bootloader installs it",
                          "restart active Waiting for the KR4…",
                          "restart ok KR4 started",
                          "verify ok Firmware 2.1.0 is running",
                      }));
  // Connected again, on the panel's new port, and the label is released.
  EXPECT_TRUE(p->Status().Connected);
  EXPECT_NE(sim.path(), oldPort);
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
}

TEST_F(Recover, FailuresEndInTheirSentencesAndNeverInSuccess) {
  struct Case {
    const char* name;
    bool connected;
    std::function<void(BootHost&)> setup;
    std::string lastEvent;
    std::string message;
  };
  // Each case names the stage it fails at and the result message; none may end with Ok.
  const std::vector<Case> cases = {
      {"two drives already mounted, nothing connected", false,
       [](BootHost& h) {
         // Nothing is plugged and two drives are already mounted, so recovery must stop at the
         // boot stage without touching anything new.
         h.plugged = false;
         h.drives = {"/media/u/A", "/media/u/B"};
       },
       "boot fail Several RPI-RP2 drives",
       "Several RP2040 boards are in update mode (/media/u/A, /media/u/B). Leave only the KR4 connected and try "
       "again."},
      {"two new drives at once", true, [](BootHost& h) { h.drivesOnTouch = {"/media/u/A", "/media/u/B"}; },
       "boot fail Several new RPI-RP2 drives",
       "Several RP2040 drives appeared at once; nothing was written. Leave only the KR4 connected and try again."},
      {"a drive mounted before the touch is not the new one", true,
       [](BootHost& h) {
         // A drive that was mounted before the touch does not count as the new one, and none
         // appears at the touch, so the result is "No RPI-RP2 drive".
         h.drives = {"/media/u/OLD"};
         h.drivesOnTouch = {};
       },
       "boot fail No RPI-RP2 drive",
       "The RPI-RP2 drive did not appear. Hold the panel's BOOT button while connecting USB, then try again."},
      {"the copy fails", true, [](BootHost& h) { h.copyError = base::Error("write RPI-RP2: no space left"); },
       "write fail write RPI-RP2: no space left", "write RPI-RP2: no space left"},
      {"the panel never returns", true, [](BootHost& h) { h.returnVersion.clear(); },
       "restart fail The KR4 did not start",
       "The image was written but the KR4 did not appear. Reconnect its USB cable."},
      {"the panel returns with another version", true, [](BootHost& h) { h.returnVersion = "2.0.1"; },
       "verify fail Version 2.0.1", "The KR4 runs 2.0.1 instead of 2.1.0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own panel, clock, host and events, so one case's setup never leaks into
    // the next; panel is declared before h, so it outlives the host that refers to it.
    sim::Panel panel;
    testing_support::FollowedClock clk;
    auto h = std::make_shared<BootHost>(panel);
    c.setup(*h);
    auto ev = std::make_shared<RecordingEvents>();
    auto pan = panel::New(h, ev, "", "ua", clk);
    ASSERT_TRUE(pan->LoadPackage("KR4-2.1.0.vjk", pkggen::Package().bytes()));
    if (c.connected) {
      auto opened = PanelTestAccess::openUSB(*pan, "panel:E6614104", h->Ports()->front());
      ASSERT_TRUE(opened) << opened.error().text();
    }
    // Same stepping as Run: 100 ms at a time, once one thread waits on clk.
    auto r = testing_support::Pump(clk, 1, [&] { return pan->Recover(); }, nullptr, 100ms);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(*r);
    EXPECT_FALSE((*r)->Ok);
    EXPECT_EQ((*r)->Message, c.message);
    auto last = ev->Read([&] { return ev->flashes.back(); });
    EXPECT_EQ(last.Stage + " " + last.State + " " + last.Message, c.lastEvent);
    EXPECT_EQ(pan->Busy(), core::BusyLabel::None);
    // A failure at the boot stage must happen before anything is written to a drive.
    if (c.lastEvent.starts_with("boot")) {
      EXPECT_TRUE(h->written.empty());
    }
    // Closed inside the loop, before this case's panel and clock go out of scope.
    pan->Close();
  }
}

TEST_F(Recover, AFailedTouchIsOnlyAWarningWhenTheDriveAppears) {
  host->touchFails = true;
  Connect();
  auto r = Run();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->Ok);
  auto logs = events->LogTexts();
  EXPECT_TRUE(std::ranges::any_of(logs, [](const std::string& l) { return l.starts_with("warn 1200-baud touch: open "); }));
}

TEST_F(Recover, RefusalsBeforeAnythingIsTouched) {
  // A moving cover: refused, the connection stays open.
  Connect();
  // With speed 0 the cover keeps moving, so Moving stays true while Recover is asked.
  sim.Edit([](sim::Model& m) { m.speed = 0; });  // the cover never arrives
  ASSERT_TRUE(p->OpenCover());
  ASSERT_TRUE(events->WaitUntil([&] { return !events->statuses.empty() && events->statuses.back().Moving; }));
  auto r = p->Recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "wait until the cover has stopped");
  // The refusal comes before the 1200-baud touch, so the panel is never restarted and stays
  // connected.
  EXPECT_TRUE(host->touched.empty());
  EXPECT_TRUE(p->Status().Connected);
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);

  // Another install holds the label.
  auto lease = PanelTestAccess::acquire(*p, core::BusyLabel::FirmwareUpdate);
  ASSERT_TRUE(lease);
  r = p->Recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "wait — firmware update in progress");
}

TEST(RecoverWithoutPackage, IsRefusedBeforeTheLabel) {
  base::ManualClock clock;
  auto p = panel::New(std::make_shared<testing_support::FakeBackend>(), std::make_shared<RecordingEvents>(), "", "ua",
                      clock);
  // With no package loaded there is no recovery image, and the description is empty.
  EXPECT_EQ(p->RecoveryImage(), "");
  auto r = p->Recover();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "choose a .vjk file with a recovery image first (packages from firmware 1.0.15 on; older .vjk files have "
            "none)");
  // The missing package is caught before the label is taken, so Busy stays None.
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
  p->Close();
}

}  // namespace
