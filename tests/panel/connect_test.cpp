// Connecting a simulated panel that the host lists through a fake sysfs tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "panel/support.h"
#include "real/real.h"
#include "sim/panel.h"
#include "support/fake_sysfs.h"
#include "support/result_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::FakeSysfs;
using testing_support::RecordingEvents;

class Connect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kr4-connect-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "data");
    // ttyACM0 is the simulator's pseudo-terminal, listed as a panel port.
    auto usb = sys.UsbDevice("1-1", "2e8a", "000a", "Orvenic KR4", serial);
    sys.Tty("ttyACM0", usb / "1-1:1.0");
    fs::create_symlink(sim.path(), dir / "dev" / "ttyACM0");
    real::Real::Options opts;
    opts.sysfsRoot = sys.root().string();
    opts.driveRoot = (dir / "drives").string();
    opts.devRoot = (dir / "dev").string();
    p = panel::New(testing_support::QuietReal(opts), events, (dir / "data").string(), "ua");
  }
  void TearDown() override {
    p->Close();
    fs::remove_all(dir);
  }
  std::string Port() const { return (dir / "dev" / "ttyACM0").string(); }
  std::string DevicesJson() const {
    std::ifstream in(dir / "data" / "devices.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string serial = "";  // the port's USB serial
  sim::Panel sim;
  FakeSysfs sys;
  fs::path dir;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p;
};

class ConnectWithSerial : public Connect {
 protected:
  ConnectWithSerial() { serial = "kr4-000123"; }
};

TEST_F(ConnectWithSerial, ACardConnectsStreamsIsRememberedAndForgotten) {
  auto cards = p->Devices();
  ASSERT_TRUE(cards) << cards.error().text();
  ASSERT_EQ(cards->size(), 1u);
  const std::string usbID = "panel:KR4-000123";
  EXPECT_EQ((*cards)[0].ID, usbID);

  auto info = p->ConnectDevice(usbID);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->CardID, "panel:KR4-000123");
  EXPECT_EQ(info->Module, "unknown");
  // The handshake's status and device reports reached the shell, stamped
  // with the busy label "connecting" and the requested card id.
  EXPECT_TRUE(events->Read([&] {
    for (const auto& s : events->statuses) {
      if (s.Connected && s.Busy == core::BusyLabel::Connecting) return true;
    }
    return false;
  }));
  EXPECT_TRUE(events->Read([&] { return !events->devices.empty() && events->devices[0].CardID == usbID; }));
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);

  cards = p->Devices();
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].ID, "panel:KR4-000123");
  EXPECT_TRUE((*cards)[0].Open);
  EXPECT_EQ((*cards)[0].OpenRoute, "usb");
  EXPECT_NE(DevicesJson().find("\"id\": \"panel:KR4-000123\""), std::string::npos);
  EXPECT_NE(DevicesJson().find("\"port\": \"" + Port() + "\""), std::string::npos);

  // Live status through the connection.
  ASSERT_TRUE(p->OpenCover());
  ASSERT_TRUE(sim.WaitFor("SMOV", 2s));

  p->Disconnect();
  EXPECT_FALSE(p->Status().Connected);
  p->Forget("panel:KR4-000123");
  EXPECT_EQ(DevicesJson().find("KR4-000123"), std::string::npos);
}

TEST_F(Connect, AnExplicitRouteIsRememberedUnderThePanelsId) {
  // The port has no USB serial: its card is "usb:" + port until the panel
  // reports its own serial, which the record is kept under.
  auto info = p->ConnectRoute("usb:" + Port(), "usb");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->CardID, "panel:KR4-000123");
  std::string json = DevicesJson();
  EXPECT_NE(json.find("\"id\": \"panel:KR4-000123\""), std::string::npos);
  EXPECT_NE(json.find("\"explicit\": true"), std::string::npos);
  EXPECT_EQ(json.find("\"id\": \"usb:"), std::string::npos);
}

TEST_F(Connect, RefusedWhileBusyAndForUnlistedCards) {
  PanelTestAccess::setBusy(*p, core::BusyLabel::Calibration);
  EXPECT_EQ(testing_support::ErrorText(p->ConnectDevice("usb:" + Port())), "wait — calibration in progress");
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);
  EXPECT_EQ(testing_support::ErrorText(p->ConnectDevice("panel:NOPE")), "this panel is no longer listed — search again");
  EXPECT_EQ(testing_support::ErrorText(p->ConnectDevice("boot:/media/u/RPI-RP2")),
            "this KR4 is in update mode — install a firmware with Recovery on the Device tab");
  EXPECT_EQ(testing_support::ErrorText(p->ConnectRoute("usb:" + Port(), "wifi")),
            "this panel's WiFi module was not found on the network");
}

TEST_F(Connect, LateReportsOfAClosedSessionAreDropped) {
  ASSERT_TRUE(p->ConnectDevice("usb:" + Port()));
  auto sess = PanelTestAccess::session(*p);
  ASSERT_TRUE(sess);
  p->Disconnect();
  std::size_t statuses = events->Read([&] { return events->statuses.size(); });
  sess->publish();  // the old session speaks after its close
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(events->Read([&] { return events->statuses.size(); }), statuses);
}

TEST_F(Connect, ALossWhileAttachingFailsTheConnect) {
  // The panel hangs up right after its first status poll: the session is
  // dead before the controller attaches it, and must not show as connected.
  sim.Inject("GCEP", sim::Fault{sim::Fault::Hold});
  std::thread unplug([&] {
    if (sim.WaitFor("GCEP", 5s)) sim.Unplug();
  });
  auto info = p->ConnectDevice("usb:" + Port());
  unplug.join();
  if (info) {
    // The loss came after the attachment: it was handled as a loss.
    ASSERT_TRUE(events->WaitUntil([&] { return !events->losses.empty(); }));
  }
  EXPECT_FALSE(p->Status().Connected);
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
}

}  // namespace
