// The controller driving a real USB session on the simulated panel.
#include <gtest/gtest.h>

#include "panel/support.h"
#include "real/real.h"
#include "session/errors.h"
#include "sim/panel.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

class ControllerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
    ASSERT_TRUE(opened) << opened.error().text();
    info = *opened;
  }
  void TearDown() override { p->Close(); }

  sim::Panel sim;
  base::ManualClock clock;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua", clock);
  core::DeviceInfo info;
};

TEST_F(ControllerSession, OpensAndReportsThroughTheRelay) {
  // The panel reported its serial: the card is remembered under it.
  EXPECT_EQ(info.CardID, "panel:KR4-000123");
  EXPECT_EQ(info.Module, "unknown");
  EXPECT_EQ(info.Label, "KR4");
  auto logs = events->LogTexts();
  EXPECT_EQ(logs.front(), "info Connecting to " + sim.path() + "…");
  EXPECT_EQ(logs.back(), "info Connected: KR4 on " + sim.path() + ", firmware 2.0.1");
  // The handshake's device report carried the requested card id.
  EXPECT_TRUE(events->Read([&] { return !events->devices.empty() && events->devices[0].CardID == "usb:" + sim.path(); }));
  EXPECT_TRUE(p->Status().Connected);
}

TEST_F(ControllerSession, DrivesTheCoverAndTheLight) {
  ASSERT_TRUE(p->OpenCover());
  EXPECT_TRUE(sim.WaitFor("SMOV", 2s));
  ASSERT_TRUE(events->WaitUntil([&] { return !events->statuses.empty() && events->statuses.back().Moving; }));
  // Statuses published by the session reach the shell with the busy label stamped.
  PanelTestAccess::setBusy(*p, core::BusyLabel::Calibration);
  p->Refresh();  // refused by the busy rule: nothing is read
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);
  ASSERT_TRUE(p->CloseCover());
  ASSERT_TRUE(sim.WaitFor("STRG270", 2s));
  ASSERT_TRUE(p->Stop());
  EXPECT_TRUE(sim.WaitFor("STOP", 2s));
  ASSERT_TRUE(p->Command("gpos"));
  ASSERT_TRUE(p->SetHeater(2));
  EXPECT_EQ(p->Status().Heater, 2);
}

TEST_F(ControllerSession, RelayStampsTheBusyLabel) {
  auto sess = PanelTestAccess::session(*p);
  ASSERT_TRUE(sess);
  PanelTestAccess::setBusy(*p, core::BusyLabel::Calibration);
  std::size_t before = events->Read([&] { return events->statuses.size(); });
  sess->publish();  // a status the session publishes by itself
  ASSERT_TRUE(events->WaitUntil([&] { return events->statuses.size() > before; }));
  EXPECT_EQ(events->Read([&] { return events->statuses.back().Busy; }), core::BusyLabel::Calibration);
  EXPECT_EQ(sess->Status().Busy, core::BusyLabel::None);  // the session's own copy is untouched
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);
}

TEST_F(ControllerSession, ALostLinkIsTriedAgainThenReportedOnce) {
  sim.Unplug();
  (void)p->SetHeater(2);  // the next command meets the hang-up
  ASSERT_TRUE(events->WaitUntil([&] {
    return !events->statuses.empty() && events->statuses.back().Busy == core::BusyLabel::Reconnecting;
  }));
  EXPECT_FALSE(p->Status().Connected);
  EXPECT_EQ(testing_support::ErrorText(p->OpenCover()), "not connected");
  // No port comes back within the 30 s of trying.
  for (int i = 0; i < 100 && events->Read([&] { return events->losses.empty(); }); ++i) {
    clock.Advance(700ms);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(events->WaitUntil([&] { return !events->losses.empty(); }));
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(events->Read([&] { return events->losses.size(); }), 1u);
}

TEST_F(ControllerSession, DisconnectClosesTheSession) {
  p->Disconnect();
  EXPECT_FALSE(p->Status().Connected);
  EXPECT_EQ(events->LogTexts().back(), "info Disconnected");
  EXPECT_EQ(testing_support::ErrorText(p->OpenCover()), "not connected");
  // The session's late reports are dropped: nothing connected stays so.
  EXPECT_FALSE(p->Device().has_value());
}

// While another card is being reconnected, a USB open gives way: it fails
// with the session's own "cancelled" and closes what it opened.
TEST(ControllerOpen, GivesWayToAnotherCardsReconnection) {
  sim::Panel sim;
  auto p = panel::New(testing_support::QuietReal(), std::make_shared<RecordingEvents>(), "", "ua");
  const core::PortInfo port{sim.path(), "usb", true};
  PanelTestAccess::setReconnecting(*p, "panel:OTHER");
  auto refused = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), port);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), session::ErrCancelled));
  EXPECT_FALSE(p->Status().Connected);
  // The card being reconnected may open the port: the refused session let it go.
  PanelTestAccess::setReconnecting(*p, "usb:" + sim.path());
  auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), port);
  EXPECT_TRUE(opened) << opened.error().text();
  p->Close();
}

}  // namespace
