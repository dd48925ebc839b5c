/*
 * Tests the Wi-Fi device against a simulated module on loopback, with a manual clock so that
 * polling and refresh waits move only when a test advances time. Each test opens the device
 * through the fixture, which keeps the pointer so TearDown can close it. Tests then edit the
 * module's model or script fixed answers and call Refresh, which reads state straight away.
 * Results are checked through the recorder, which collects status reports, device updates, log
 * lines and losses, and through the module's per-path request counts.
 */
#include "wifi/device.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "session/errors.h"
#include "session/recorder.h"
#include "sim/wifi_module.h"
#include "support/result_text.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kUserAgent = "VJK-KR4-ControlPanel/2.0.0";

// A recorder that can also act from inside a status report.
class HookRecorder : public testing_support::Recorder {
 public:
  // The status is recorded before the hook runs, so a hook that looks at the recorder already sees
  // this report.
  void Status(const core::Status& s) override {
    Recorder::Status(s);
    // The hook is copied under hookMu and called after the lock is released. This lets a hook take
    // hookMu or replace onStatus, and lets a test clear the hook while reports still arrive,
    // without deadlock.
    std::function<void()> hook;
    {
      std::lock_guard lock(hookMu);
      hook = onStatus;
    }
    if (hook) hook();
  }
  // Guards onStatus, because reports come from the device's poller thread while tests set and
  // clear the hook from the test thread.
  std::mutex hookMu;
  std::function<void()> onStatus;
};

class DeviceTest : public ::testing::Test {
 protected:
  // A closed device stops polling, as the loss test shows, so this ends the poller's reads while
  // the module and clock still exist. dev is null when Open failed or a test reset it.
  void TearDown() override {
    if (dev) dev->Close();
  }

  std::shared_ptr<wifi::Device> Open() {
    // The fixed panel id becomes Info().ID. The first test expects one status report before Open
    // returns.
    auto d = wifi::Device::Open(" http://" + module.host() + "/", "panel:KR4-000123", kUserAgent, rec, clock);
    EXPECT_TRUE(d) << d.error().text();
    // The device is kept in dev so TearDown closes it even when the test body ends early.
    dev = d ? *d : nullptr;
    return dev;
  }

  // The next state read answers `text` once.
  void NextState(std::string text) { module.Script("GET", "/api/state", {200, std::move(text)}, 1); }
  // Returns the module's current state text with the first match of `from` replaced by `to`, ready
  // for NextState. The expectation reports a pattern that no longer appears in the state text.
  std::string StateWith(const std::string& from, const std::string& to) {
    std::string s = module.StateText();
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  }
  std::size_t Statuses() const { return rec->Statuses().size(); }

  // Once `sleepers` threads wait on the clock: no state read until `after`
  // has passed, then one.
  void ExpectReadAfter(std::chrono::milliseconds after, int sleepers = 1) {
    const int reads = module.Count("GET", "/api/state");
    // Waiting for the sleepers makes sure the poller, and any refresh wait, has begun its sleep,
    // so the advances count from the start of that wait.
    ASSERT_TRUE(clock.AwaitSleepers(sleepers));
    // Advancing to 1 ms short of `after` and then pausing 30 ms of real time gives an early read
    // the chance to show up. With after=1500ms the clock moves 1499 ms, the count must still equal
    // reads, and only the last 1 ms lets the read through.
    clock.Advance(after - 1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(module.Count("GET", "/api/state"), reads);
    clock.Advance(1ms);
    ASSERT_TRUE(module.WaitFor("GET", "/api/state", reads + 1));
  }

  sim::WifiModule module;
  base::ManualClock clock;
  std::shared_ptr<HookRecorder> rec = std::make_shared<HookRecorder>();
  std::shared_ptr<wifi::Device> dev;
  // h is initialised from module.host(). Members initialise in declaration order, so module must
  // stay declared before h.
  std::string h = module.host();
};

TEST_F(DeviceTest, OpenBuildsTheIdentityAndReportsTheFirstStatus) {
  auto d = Open();
  ASSERT_TRUE(d);
  core::DeviceInfo i = d->Info();
  EXPECT_EQ(i.ID, "panel:KR4-000123");
  EXPECT_EQ(i.Conn, core::ConnKind::WiFi);
  EXPECT_EQ(i.Address, h);
  EXPECT_EQ(i.Product, 1);
  EXPECT_EQ(i.Label, "KR4");
  EXPECT_EQ(i.Board, "Orvenic.KR4");
  EXPECT_EQ(i.Firmware, "2.0.1");
  EXPECT_EQ(i.Serial, "KR4-000123");
  EXPECT_EQ(i.PanelSerial, "KR4-000123");
  EXPECT_EQ(i.Name, "Roof flat");
  EXPECT_EQ(i.Protocol, core::ProtocolGen::V2);
  EXPECT_EQ(i.BootID, "700");
  EXPECT_FALSE(i.DevCaps);
  EXPECT_EQ(i.ModuleID, "a4:cf:12:0b:3e:91");
  EXPECT_EQ(i.ModuleVersion, "1.4.2");
  EXPECT_EQ(i.ModuleBootID, "11");
  EXPECT_EQ(i.Accessory, "WIFI");
  EXPECT_EQ(i.Module, "");
  // Reasons maps the name of a feature that is off to the text explaining why.
  EXPECT_TRUE(i.Features.Control && i.Features.Calibration && i.Features.NamedPresets);
  EXPECT_FALSE(i.Features.Firmware || i.Features.Console || i.Features.Recovery || i.Features.Staging);
  EXPECT_EQ(i.Features.Reasons.at("console"), "the network API has no raw command console");

  auto statuses = rec->Statuses();
  ASSERT_EQ(statuses.size(), 1u);  // before Open returned
  const core::Status& s = statuses[0];
  EXPECT_TRUE(s.Connected && s.Healthy && s.WiFiActive);
  EXPECT_EQ(s.Cover, "Closed");
  EXPECT_EQ(s.Position, 270);
  EXPECT_EQ(s.Target, -1);
  EXPECT_EQ(s.Operation, "");
  EXPECT_EQ(s.Heater, 0);
  EXPECT_TRUE(s.HasTemp);
  EXPECT_EQ(s.TempC, 21.5);
  EXPECT_EQ(s.Ownership, 1);
  EXPECT_EQ(s.General.Text, "ok, remote control mode");
  EXPECT_EQ(s.SampleMs, 1100);
  EXPECT_TRUE(rec->Devices().empty());
}

TEST_F(DeviceTest, StatusMapping) {
  auto d = Open();
  // Together these edits give heater -1, ownership -1, no temperature for "none", and an empty
  // operation when the module reports "Idle".
  module.Edit([](sim::Model& p, sim::ModuleState& m) {
    m.maintenance = true;
    m.heaterAvailable = false;
    m.nullEpoch = true;
    m.pending = true;
    m.operation = "Idle";
    p.temperature = "none";
  });
  d->Refresh();
  core::Status s = d->Status();
  EXPECT_EQ(core::BusyText(s.Busy), "maintenance on the WiFi controller");
  EXPECT_EQ(s.Heater, -1);
  EXPECT_EQ(s.Ownership, -1);
  EXPECT_EQ(s.Operation, "");
  EXPECT_FALSE(s.HasTemp);
  EXPECT_EQ(s.TempC, 0);
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.operation = "Calibrating"; });
  d->Refresh();
  EXPECT_EQ(d->Status().Operation, "Calibrating");
  // The sample time is truncated toward zero and held to the 64-bit range.
  const std::pair<const char*, std::int64_t> samples[] = {
      {"12.9", 12},
      {"1e300", std::numeric_limits<std::int64_t>::max()},
      {"-1e300", std::numeric_limits<std::int64_t>::min()},
      {"9.3e18", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& [text, want] : samples) {
    // Replacing `"sample_ms":` with `"sample_ms":12.9,"x":` puts the test value first and turns
    // the original value into a member "x", so the text stays valid JSON. For example, 9.3e18 lies
    // above the int64 maximum of about 9.22e18, so it is held to the maximum.
    NextState(StateWith(R"("sample_ms":)", std::string(R"("sample_ms":)") + text + R"(,"x":)"));
    d->Refresh();
    EXPECT_EQ(d->Status().SampleMs, want) << text;
  }
}

TEST_F(DeviceTest, OpenFailures) {
  // A schema version of 0 fails Open with ErrNoProtocolV2. A foreign product fails with a message
  // naming the host. Neither failure reports a status.
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.schemaVersion = 0; });
  auto r = wifi::Device::Open(module.host(), "x", kUserAgent, rec, clock);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), wifi::ErrNoProtocolV2));

  module.Edit([](sim::Model&, sim::ModuleState& m) {
    m.schemaVersion = 2;
    m.product = "other";
  });
  r = wifi::Device::Open(module.host(), "x", kUserAgent, rec, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), h + " is not a Orvenic KR4 WiFi controller");
  EXPECT_TRUE(rec->Statuses().empty());
}

TEST_F(DeviceTest, OpenHasOneBudgetForBothReads) {
  // The module holds both reads until Release, so the test decides how much clock time each read
  // takes.
  module.Script("GET", "/api/state", {.body = module.StateText(), .hold = true}, 1);
  module.Script("GET", "/api/v2/schema", {.body = R"({"version":2})", .hold = true}, 1);
  auto pending = std::async(std::launch::async, [&] { return wifi::Device::Open(module.host(), "x", kUserAgent, rec, clock); });
  ASSERT_TRUE(module.WaitFor("GET", "/api/state", 1));
  // This 3 s passes while the state read is outstanding and counts against Open's budget.
  clock.Advance(3s);
  module.Release();
  ASSERT_TRUE(module.WaitFor("GET", "/api/v2/schema", 1));
  clock.Advance(3s);  // the schema read is 3 s old, the budget 6 s
  // The two 3 s steps add up to the 6 s shared budget, so Open fails with deadline exceeded
  // although neither read alone took that long.
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cannot reach " + h + ": deadline exceeded");
}

TEST_F(DeviceTest, PollsEveryPointFiveSecondsAtRestAndFasterWhileAnActionRuns) {
  auto d = Open();
  ASSERT_EQ(module.Count("GET", "/api/state"), 1);
  // A pending action with an operation makes the device poll at its faster rate once it has seen
  // that action.
  module.Edit([](sim::Model&, sim::ModuleState& m) {
    m.pending = true;
    m.operation = "Calibrating";
  });
  // At rest, the poller's next read is due 1500 ms after it starts waiting.
  ExpectReadAfter(1500ms);
  // Once the device has reported Calibrating, the following read comes after only 400 ms.
  ASSERT_TRUE(rec->WaitStatus([](const core::Status& s) { return s.Operation == "Calibrating"; }));
  ExpectReadAfter(400ms);
}

TEST_F(DeviceTest, FailedReadsCountUpAndTheSixthLosesTheDevice) {
  auto d = Open();
  // Only the next five state reads answer HTTP 500.
  module.Script("GET", "/api/state", {500, ""}, 5);
  for (int i = 0; i < 5; ++i) d->Refresh();
  auto statuses = rec->Statuses();
  // Open's status plus one unhealthy status for each failed refresh.
  ASSERT_EQ(statuses.size(), 6u);
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(statuses[i].Healthy);
  EXPECT_EQ(rec->LogTexts(), std::vector<std::string>{"warn " + h + ": HTTP 500"});
  // The script is used up, so this read succeeds and clears the failure run. Five failures in a
  // row did not lose the device.
  d->Refresh();
  EXPECT_TRUE(d->Status().Healthy);
  EXPECT_TRUE(rec->Losses().empty());

  // With no count, the 500 answer keeps coming. The sixth failure in a row loses the device and
  // closes it.
  module.Script("GET", "/api/state", {500, ""});
  for (int i = 0; i < 6; ++i) d->Refresh();
  ASSERT_TRUE(rec->WaitLosses(1));
  EXPECT_EQ(rec->Losses()[0], h + ": HTTP 500");
  EXPECT_TRUE(d->Closed());
  EXPECT_EQ(rec->LogTexts().size(), 2u);  // one warning per run of failures
  // The poller has stopped.
  const int reads = module.Count("GET", "/api/state");
  // With the device closed, 10 s of clock time and 30 ms of real time bring no further state read.
  clock.Advance(10s);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(module.Count("GET", "/api/state"), reads);
}

TEST_F(DeviceTest, ASwappedPanelLosesTheDeviceAndItRefusesCommands) {
  auto d = Open();
  // A serial differing only in letter case still matches and its state is applied.
  module.Edit([](sim::Model& p, sim::ModuleState&) { p.serial = "kr4-000123"; });
  const auto before = Statuses();
  d->Refresh();
  EXPECT_EQ(Statuses(), before + 1);  // only the letter case differs: applied
  module.SwapPanel("KR4-000999");
  d->Refresh();
  ASSERT_TRUE(rec->WaitLosses(1));
  EXPECT_EQ(rec->Losses()[0], "the WiFi module now reports panel KR4-000999 instead of KR4-000123");
  EXPECT_EQ(Statuses(), before + 1);  // the other panel's state is not applied
  EXPECT_TRUE(d->Closed());
  // After the loss, commands fail with ErrNotConnected and no POST reaches the module.
  EXPECT_TRUE(testing_support::FailedWith(d->OpenCover(), session::ErrNotConnected));
  EXPECT_TRUE(testing_support::FailedWith(d->LightOn(100, true), session::ErrNotConnected));
  EXPECT_EQ(module.Count("POST", "/api/panel"), 0);
}

TEST_F(DeviceTest, AFirstSerialIsTakenAndOnlyALaterOneIsASwap) {
  // With serial and panel boot id hidden at open, the identity starts with both empty.
  module.Edit([](sim::Model&, sim::ModuleState& m) {
    m.showSerial = false;
    m.panelBootId.reset();
  });
  auto d = Open();
  EXPECT_EQ(d->Info().Serial, "");
  EXPECT_EQ(d->Info().BootID, "");
  module.Edit([](sim::Model&, sim::ModuleState& m) {
    m.showSerial = true;
    m.panelBootId = 700;
  });
  // The first serial and boot id seen are adopted as one device update, not treated as a swap or a
  // restart.
  d->Refresh();
  ASSERT_EQ(rec->Devices().size(), 1u);
  EXPECT_EQ(rec->Devices()[0].Serial, "KR4-000123");
  EXPECT_EQ(rec->Devices()[0].BootID, "700");
  EXPECT_TRUE(rec->Logs().empty());  // a first boot id is no restart
  // Only now, with a serial known, does a different one count as a swap.
  module.SwapPanel("KR4-000999");
  d->Refresh();
  EXPECT_TRUE(rec->WaitLosses(1));
}

TEST_F(DeviceTest, RestartsAreNoticed) {
  auto d = Open();
  // The module restart moves its boot id from 11 to 12, and the new module version is taken with
  // it in one device update.
  module.RestartModule();
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.version = "1.5.0"; });
  d->Refresh();
  ASSERT_EQ(rec->Devices().size(), 1u);
  EXPECT_EQ(rec->Devices()[0].ModuleBootID, "12");
  EXPECT_EQ(rec->Devices()[0].ModuleVersion, "1.5.0");
  // A panel restart moves the panel boot id from 700 to 701 in a second update. Each restart logs
  // one info line naming the new id.
  module.RestartPanel();
  d->Refresh();
  ASSERT_EQ(rec->Devices().size(), 2u);
  EXPECT_EQ(rec->Devices()[1].BootID, "701");
  EXPECT_EQ(rec->LogTexts(), (std::vector<std::string>{"info the WiFi module restarted (new boot id 12)",
                                                        "info the panel restarted (new panel boot id 701)"}));
  // The module version changes only with a module restart.
  module.Edit([](sim::Model&, sim::ModuleState& m) { m.version = "1.6.0"; });
  d->Refresh();
  EXPECT_EQ(d->Info().ModuleVersion, "1.5.0");
}

TEST_F(DeviceTest, ProductAndFirmwareLearntLater) {
  // Product 0 gives the placeholder label until a known product is read.
  module.Edit([](sim::Model& p, sim::ModuleState&) { p.product = 0; });
  auto d = Open();
  EXPECT_EQ(d->Info().Label, "New device");
  module.Edit([](sim::Model& p, sim::ModuleState&) {
    p.product = 2;
    p.version = "2.1.0";
  });
  d->Refresh();
  core::DeviceInfo i = d->Info();
  EXPECT_EQ(i.Label, "WJ6");
  EXPECT_EQ(i.Firmware, "2.1.0");
  // Features follow the product learnt later. This product turns calibration off and gives a
  // reason.
  EXPECT_FALSE(i.Features.Calibration);
  EXPECT_EQ(i.Features.Reasons.at("calibration"), "WJ6 has no motor");
  // An identity that does not parse leaves board and firmware alone.
  module.Edit([](sim::Model& p, sim::ModuleState&) { p.board = "Other"; p.version = "9"; });
  d->Refresh();
  EXPECT_EQ(d->Info().Firmware, "2.1.0");
}

// Each command posts one JSON action and logs one tx line whose map lists the action's values.
// Out-of-range values are clamped before sending: brightness -1 to 0, 5000 to 4096, and LightOn's
// -5 to 0.
TEST_F(DeviceTest, EachCommandPostsItsAction) {
  auto d = Open();
  struct {
    std::function<base::Status()> run;
    const char* body;
    const char* log;
  } cases[] = {
      {[&] { return d->OpenCover(); }, R"({"action":"open"})", "tx POST /api/panel open map[]"},
      {[&] { return d->Stop(); }, R"({"action":"stop"})", "tx POST /api/panel stop map[]"},
      {[&] { return d->CloseCover(); }, R"({"action":"close"})", "tx POST /api/panel close map[]"},
      {[&] { return d->LightOff(); }, R"({"action":"off"})", "tx POST /api/panel off map[]"},
      {[&] { return d->SetBrightness(-1); }, R"({"action":"brightness","value":0})",
       "tx POST /api/panel brightness map[value:0]"},
      {[&] { return d->SetBrightness(5000); }, R"({"action":"brightness","value":4096})",
       "tx POST /api/panel brightness map[value:4096]"},
      {[&] { return d->SetHeater(2); }, R"({"action":"heater","value":2})", "tx POST /api/panel heater map[value:2]"},
      {[&] { return d->SetHeater(0); }, R"({"action":"heater","value":0})", "tx POST /api/panel heater map[value:0]"},
      {[&] { return d->LightOn(-5, false); }, R"({"action":"on","brightness":0,"confirm_close":false})",
       "tx POST /api/panel on map[brightness:0 confirm_close:false]"},
  };
  for (const auto& c : cases) {
    rec->ClearLogs();
    auto r = c.run();
    ASSERT_TRUE(r) << c.body << ": " << r.error().text();
    EXPECT_EQ(module.Requests().back().body, c.body);
    EXPECT_EQ(rec->LogTexts(), std::vector<std::string>{c.log});
  }
  const int posts = module.Count("POST", "/api/panel");
  // Heater value 1 is refused before anything is sent, while 0 and 2 above went out.
  auto bad = d->SetHeater(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "the heater can be enabled (automatic) or disabled");
  EXPECT_EQ(module.Count("POST", "/api/panel"), posts);
}

TEST_F(DeviceTest, ASentCommandIsFollowedByOneReadAndARefusedOneIsNot) {
  auto d = Open();
  // The poller must already be waiting, so the later count of two sleepers means the poller plus
  // the refresh that follows the command.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  ASSERT_TRUE(d->OpenCover());
  ExpectReadAfter(150ms, 2);  // the poller and the refresh wait
  // The read after the refresh wait shows the cover moving or below its closed position of 270.
  ASSERT_TRUE(rec->WaitStatus([](const core::Status& s) { return s.Moving || s.Position < 270; }));

  rec->ClearLogs();
  // An HTTP 200 answer with ok false is a refusal. Its error text becomes the command's error and
  // is logged as an error line.
  module.Script("POST", "/api/panel", {200, R"({"ok":false,"error":"motor fault"})"}, 1);
  auto r = d->Stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "motor fault");
  EXPECT_EQ(rec->LogTexts(), (std::vector<std::string>{"tx POST /api/panel stop map[]", "error motor fault"}));
  // A refused command schedules no follow-up read, so after 30 ms of real time only the poller
  // sleeps.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(clock.Sleepers(), 1);  // only the poller waits
}

TEST_F(DeviceTest, LightOnAsksBeforeLightingAnOpenCover) {
  auto d = Open();
  struct {
    int product;
    const char* cover;
    int level;
    bool confirm;
    bool asks;
  } cases[] = {
      {1, "Closed", 100, false, false}, {1, "Open", 100, false, true}, {1, "", 100, false, true},
      {1, "Open", 100, true, false},    {1, "Open", 0, false, false},  {2, "Open", 100, false, false},
  };
  // In these cases the device asks, failing with ErrCoverOpen and posting nothing, for product 1
  // with a level above 0, no confirmation and a cover that is Open or empty. A closed cover, a
  // confirmation, level 0 or product 2 send the command.
  for (const auto& c : cases) {
    module.Edit([&](sim::Model& p, sim::ModuleState&) { p.product = c.product; });
    NextState(StateWith(R"("cover_state":"Closed")", std::string(R"("cover_state":")") + c.cover + "\""));
    d->Refresh();
    ASSERT_EQ(d->Status().Cover, c.cover);
    const int posts = module.Count("POST", "/api/panel");
    auto r = d->LightOn(c.level, c.confirm);
    if (c.asks) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(base::Is(r.error(), session::ErrCoverOpen));
      EXPECT_EQ(module.Count("POST", "/api/panel"), posts);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(module.Requests().back().body,
                base::Dump({{"action", "on"}, {"brightness", c.level}, {"confirm_close", c.confirm}}));
    }
  }
}

TEST_F(DeviceTest, CloseFromInsideAStatusReport) {
  auto d = Open();
  // The hook holds a weak pointer so it does not keep the device alive. The Closed check stops
  // set_value from being called a second time, which a promise does not allow.
  std::weak_ptr<wifi::Device> weak = d;
  std::promise<void> closed;
  {
    std::lock_guard lock(rec->hookMu);
    rec->onStatus = [&, weak] {
      if (auto self = weak.lock(); self && !self->Closed()) {
        self->Close();
        closed.set_value();
      }
    };
  }
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The poller's read at 1500 ms produces the report whose hook closes the device from the
  // poller's own thread.
  clock.Advance(1500ms);  // the poller's report closes the device
  ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
  {
    std::lock_guard lock(rec->hookMu);
    // The hook is cleared first so that no later report reaches references to this test's locals.
    rec->onStatus = nullptr;
  }
  // Dropping the fixture's reference leaves d as the last owner. TearDown then has no device to
  // close.
  dev.reset();
  d.reset();  // joins the poller
}

}  // namespace
