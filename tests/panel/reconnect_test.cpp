// Connecting over Wi-Fi, and the automatic reconnection of a lost USB link,
// with the simulated panel on a pseudo-terminal and the simulated Wi-Fi
// module on loopback; the controller's waits run on a manual clock.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "panel/support.h"
#include "sim/panel.h"
#include "sim/wifi_module.h"
#include "support/clock_pump.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using core::BusyLabel;
using panel::PanelTestAccess;
using testing_support::FakeBackend;
using testing_support::RecordingEvents;

using testing_support::kCard;

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override { Plug(); }
  void TearDown() override { p->Close(); }

  void Plug() {
    be->SetPorts({core::PortInfo{sim.link(), "usb", true, false, "2e8a", "000a", "Orvenic KR4", "KR4-000123"}});
  }
  // The Wi-Fi module shows up in the network results.
  void Listed() {
    core::NetDevice n;
    n.Host = module.host();
    n.Name = "Roof flat";
    n.MAC = "a4:cf:12:0b:3e:91";
    n.Product = 1;
    n.Firmware = "2.0.1";
    n.Serial = "KR4-000123";
    n.BootID = 11;
    n.V2 = true;
    PanelTestAccess::setNet(*p, {n});
  }
  // Opens the USB link the way the reconnection does: no explicit choice.
  void OpenUSB() {
    auto info = PanelTestAccess::openUSB(*p, kCard, be->Ports()->at(0));
    ASSERT_TRUE(info) << info.error().text();
  }
  // Unplugs the panel; the next read meets the hang-up.
  void Unplug() {
    auto sess = PanelTestAccess::session(*p);
    ASSERT_TRUE(sess);
    sim.Unplug();
    sess->Refresh();
  }
  bool BusyIs(BusyLabel label) {
    return events->WaitUntil([&] { return !events->statuses.empty() && events->statuses.back().Busy == label; });
  }
  // Waits (real time) for a log line that begins with prefix; answers it.
  std::string WaitLog(const std::string& prefix) {
    std::string found;
    events->WaitUntil([&] {
      for (const auto& l : events->logs) {
        if ((l.Kind + " " + l.Text).starts_with(prefix)) found = l.Kind + " " + l.Text;
      }
      return !found.empty();
    });
    return found;
  }
  bool Logged(const std::string& line) {
    auto logs = events->LogTexts();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  // Moves the clock on in steps of one attempt until pred holds; each step
  // waits until a thread (the reconnection, a poller) waits on the clock, so
  // an attempt in progress finishes first, and the next step comes only once
  // a thread has waited on the clock again since (the one it woke, its
  // attempt made), so a slow machine never sees time run past an attempt.
  bool Pump(const std::function<bool()>& pred, int steps = 60) {
    for (int i = 0; i < steps; ++i) {
      if (pred()) return true;
      // Time moves only while the reconnection waits on the clock and no
      // request is on its way to the module.
      if (clock.AwaitSleepers(1, 500ms) && module.Idle()) {
        const auto waits = clock.AllWaits();
        clock.Advance(700ms);
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (clock.AllWaits() == waits && !pred() && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(1ms);
        }
      }
      std::this_thread::sleep_for(3ms);
    }
    return pred();
  }
  std::size_t Losses() { return events->Read([&] { return events->losses.size(); }); }

  sim::Panel sim;
  sim::WifiModule module;
  testing_support::FollowedClock clock;
  std::shared_ptr<FakeBackend> be = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(be, events, "", "VJK-KR4-ControlPanel/2.0.0", clock);
};

TEST_F(Reconnect, ACardConnectsOverWiFiThenOverUSB) {
  Listed();
  auto info = p->ConnectRoute(kCard, "wifi");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Conn, core::ConnKind::WiFi);
  EXPECT_EQ(info->CardID, kCard);
  EXPECT_EQ(info->Address, module.host());
  EXPECT_TRUE(Logged("info Connecting to " + module.host() + " over WiFi…"));
  EXPECT_TRUE(Logged("info Connected over WiFi: KR4 at " + module.host() + ", KR4 firmware 2.0.1"));
  EXPECT_EQ(PanelTestAccess::known(*p).at(kCard).Host, module.host());
  EXPECT_TRUE(p->Status().Connected && p->Status().WiFiActive);

  // Live status, the cover and the light through the module.
  ASSERT_TRUE(p->OpenCover());
  ASSERT_TRUE(Pump([&] {
    return events->Read([&] { return !events->statuses.empty() && events->statuses.back().Position < 270; });
  }));
  ASSERT_TRUE(p->CloseCover());
  ASSERT_TRUE(Pump([&] { return p->Status().Cover == "Closed"; }));
  auto ask = p->LightOn(1000, false);
  ASSERT_TRUE(ask) << ask.error().text();
  EXPECT_FALSE(*ask);
  module.Edit([](sim::Model& m, sim::ModuleState&) { EXPECT_TRUE(m.lightOn && m.brightness == 1000); });
  ASSERT_TRUE(p->LightOff());
  module.Edit([](sim::Model& m, sim::ModuleState&) { EXPECT_FALSE(m.lightOn); });

  p->Disconnect();
  EXPECT_FALSE(p->Status().Connected);
  const int posts = module.Count("POST", "/api/panel");
  info = p->ConnectRoute(kCard, "usb");
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Conn, core::ConnKind::USB);
  EXPECT_EQ(p->Devices()->at(0).OpenRoute, "usb");
  // The closed Wi-Fi device sends nothing more.
  clock.Advance(10s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(module.Count("POST", "/api/panel"), posts);
}

TEST_F(Reconnect, AWiFiModuleReportingAnotherPanelIsRefused) {
  Listed();
  module.Edit([](sim::Model& m, sim::ModuleState&) { m.serial = "KR4-000999"; });
  auto info = p->ConnectRoute(kCard, "wifi");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "the WiFi module at " + module.host() + " reports panel KR4-000999, not KR4-000123");
  EXPECT_FALSE(p->Status().Connected);
  EXPECT_EQ(p->Busy(), BusyLabel::None);
}

TEST_F(Reconnect, ALostWiFiLinkIsReportedAtOnce) {
  Listed();
  ASSERT_TRUE(p->ConnectRoute(kCard, "wifi"));
  module.SwapPanel("KR4-000999");
  ASSERT_TRUE(Pump([&] { return Losses() == 1; }));
  EXPECT_EQ(events->Read([&] { return events->losses[0]; }),
            "the WiFi module now reports panel KR4-000999 instead of KR4-000123");
  EXPECT_FALSE(p->Status().Connected);
  EXPECT_FALSE(Logged("warn Connection lost (the WiFi module now reports panel KR4-000999 instead of KR4-000123) — reconnecting…"));
}

TEST_F(Reconnect, APanelBackWithinTheTimeIsReconnectedWithoutALoss) {
  OpenUSB();
  Unplug();
  ASSERT_NE(WaitLog("warn Connection lost ("), "");
  ASSERT_TRUE(BusyIs(BusyLabel::Reconnecting));
  EXPECT_EQ(testing_support::ErrorText(p->OpenCover()), "not connected");
  EXPECT_EQ(testing_support::ErrorText(p->ConnectDevice(kCard)), "wait — reconnecting in progress");
  Pump([] { return false; }, 5);  // a few attempts find no port
  sim.Replug();
  ASSERT_TRUE(Pump([&] { return Logged("info Reconnected"); }));
  ASSERT_TRUE(events->WaitUntil([&] { return !events->devices.empty() && events->devices.back().CardID == kCard; }));
  EXPECT_TRUE(BusyIs(BusyLabel::None));
  EXPECT_TRUE(p->Status().Connected);
  EXPECT_EQ(Losses(), 0u);
  EXPECT_TRUE(module.Requests().empty());  // no Wi-Fi route: only USB
}

TEST_F(Reconnect, APanelThatStaysAwayIsLostAfterThirtySeconds) {
  OpenUSB();
  be->SetPorts({});
  Unplug();
  const std::string warn = WaitLog("warn Connection lost (");
  const auto start = clock.Now();
  ASSERT_TRUE(Pump([&] { return Losses() == 1; }));
  EXPECT_GE(clock.Now() - start, 30s);
  EXPECT_LE(clock.Now() - start, 32s);
  const std::string reason = events->Read([&] { return events->losses[0]; });
  EXPECT_EQ(warn, "warn Connection lost (" + reason + ") — reconnecting…");
  EXPECT_TRUE(BusyIs(BusyLabel::None));
  EXPECT_FALSE(p->Status().Connected);
}

TEST_F(Reconnect, ALossAtRestWithAUsableWiFiRouteGoesOverTheNetworkFirst) {
  Listed();
  OpenUSB();
  Unplug();
  sim.Replug();  // USB would work too
  ASSERT_TRUE(Pump([&] { return Logged("info Reconnected over the network"); }));
  EXPECT_TRUE(BusyIs(BusyLabel::None));
  EXPECT_EQ(p->Device()->Conn, core::ConnKind::WiFi);
  // The device report follows the log line.
  EXPECT_TRUE(
      events->WaitUntil([&] { return !events->devices.empty() && events->devices.back().Conn == core::ConnKind::WiFi; }));
  EXPECT_EQ(Losses(), 0u);
}

TEST_F(Reconnect, APanelChosenOverUSBIsNeverReconnectedOverTheNetwork) {
  Listed();
  ASSERT_TRUE(p->ConnectRoute(kCard, "usb"));
  Unplug();
  sim.Replug();
  ASSERT_TRUE(Pump([&] { return Logged("info Reconnected"); }));
  EXPECT_EQ(p->Device()->Conn, core::ConnKind::USB);
  EXPECT_TRUE(module.Requests().empty());
}

TEST_F(Reconnect, ALossWhileTheCoverMovesNeverTriesTheNetwork) {
  Listed();
  sim.Edit([](sim::Model& m) { m.speed = 0; });  // a move that never arrives
  OpenUSB();
  ASSERT_TRUE(p->OpenCover());
  ASSERT_TRUE(events->WaitUntil([&] { return !events->statuses.empty() && events->statuses.back().Moving; }));
  Unplug();
  ASSERT_TRUE(BusyIs(BusyLabel::Reconnecting));
  Pump([] { return false; }, 5);
  sim.Replug();
  ASSERT_TRUE(Pump([&] { return Logged("info Reconnected"); }));
  EXPECT_EQ(p->Device()->Conn, core::ConnKind::USB);
  EXPECT_TRUE(module.Requests().empty());
}

// A loss under a label another operation holds: the attempts go over USB
// only and the label stays its owner's throughout.
class ReconnectUnderLabel : public Reconnect, public ::testing::WithParamInterface<BusyLabel> {};

TEST_P(ReconnectUnderLabel, ReconnectsOverUSBAndKeepsTheLabel) {
  Listed();
  OpenUSB();
  auto held = PanelTestAccess::acquire(*p, GetParam());
  ASSERT_TRUE(held);
  Unplug();
  ASSERT_NE(WaitLog("warn Connection lost ("), "");
  EXPECT_EQ(p->Busy(), GetParam());
  sim.Replug();
  ASSERT_TRUE(Pump([&] { return Logged("info Reconnected"); }));
  EXPECT_EQ(p->Busy(), GetParam());
  EXPECT_EQ(p->Device()->Conn, core::ConnKind::USB);
  EXPECT_TRUE(module.Requests().empty());
  EXPECT_EQ(Losses(), 0u);
  held->Release();
  EXPECT_EQ(p->Busy(), BusyLabel::None);
}

INSTANTIATE_TEST_SUITE_P(Labels, ReconnectUnderLabel,
                         ::testing::Values(BusyLabel::DownloadingInstaller, BusyLabel::Calibration,
                                           BusyLabel::RestoringSettings, BusyLabel::ModuleRecovery),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(core::BusyText(info.param))) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(Reconnect, DisconnectEndsTheAttemptsWithoutALoss) {
  OpenUSB();
  Unplug();
  ASSERT_TRUE(BusyIs(BusyLabel::Reconnecting));
  ASSERT_TRUE(clock.AwaitSleepers(1));
  p->Disconnect();  // wakes the wait: no clock needed
  ASSERT_TRUE(BusyIs(BusyLabel::None));
  EXPECT_FALSE(Logged("info Disconnected"));  // nothing was connected
  clock.Advance(35s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Losses(), 0u);
  sim.Replug();
  auto info = p->ConnectDevice(kCard);
  ASSERT_TRUE(info) << info.error().text();
}

TEST_F(Reconnect, DisconnectWhileTheNetworkAttemptOpensClosesItAgain) {
  Listed();
  OpenUSB();
  module.Script("GET", "/api/state", {.body = module.StateText(), .hold = true}, 1);
  Unplug();
  ASSERT_TRUE(Pump([&] { return module.Count("GET", "/api/state") == 1; }));
  p->Disconnect();
  module.Release();
  ASSERT_TRUE(BusyIs(BusyLabel::None));
  ASSERT_TRUE(events->WaitUntil([&] { return !p->Status().Connected && p->Busy() == BusyLabel::None; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(p->Device().has_value());
  EXPECT_FALSE(Logged("info Reconnected over the network"));
  EXPECT_EQ(Losses(), 0u);
}

TEST_F(Reconnect, TheReconnectionClearsOnlyItsOwnLabel) {
  OpenUSB();
  Unplug();
  ASSERT_TRUE(BusyIs(BusyLabel::Reconnecting));
  // Another operation's label replaces "reconnecting" meanwhile.
  auto other = PanelTestAccess::take(*p, BusyLabel::DownloadingInstaller);
  p->Disconnect();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(p->Busy(), BusyLabel::DownloadingInstaller);
  other.Release();
  EXPECT_EQ(p->Busy(), BusyLabel::None);
}

}  // namespace
