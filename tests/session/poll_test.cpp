/*
 * Checks how an open session polls the simulated panel: which commands each poll sends, which
 * readings it publishes in the status, and how motion, slow reads, failures and pauses change
 * that. PollTest seeds the model with non-default values. It then either drives one poll on the
 * test thread through Poll(), or lets the background poller run through PollerPoll(), which
 * advances the manual clock and waits for a status whose SampleMs equals the total advanced so
 * far. Both return only the commands logged during that poll. The Products suite opens each panel
 * kind and compares the poll run at opening with the next regular poll and the status that poll
 * leaves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kr4/cover_state.h"
#include "session/fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;
using Commands = std::vector<std::string>;

// The four cover reads that open every poll of a panel with a motor in these tests; while the
// cover is seen moving, a poll sends these and nothing else.
const Commands kCover = {"GMOV", "GPOS", "GOPS", "GTRG"};

// Concatenates the lists in the order given, keeping duplicates; an empty initializer list yields
// an empty list.
Commands Join(std::initializer_list<Commands> parts) {
  Commands out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The full poll of the default panel (product 1, protocol v2) when no slow read is due.
const Commands kRegular = Join({kCover, {"GSTA", "GLON", "GLBR", "GLBS", "GOWN"}});
// Reads that join a poll only when they are due: at the poll run on opening, then at most once per
// five seconds of clock, and never while the cover moves.
const Commands kSlow = {"GHTM", "GHTT", "GACC"};

class PollTest : public SessionTest {
 protected:
  // Values that differ from a fresh status, so that a reading shows.
  void SetUp() override {
    // Each value is chosen to be visible in the status after a read: the Products cases expect
    // brightness 1000, ownership 7, heater 2 and endpoint 90 for the default panel.
    panel.Edit([](sim::Model& m) {
      m.lightOn = true;
      m.brightness = 1000;
      m.ownership = 7;
      m.heaterMode = 2;
      m.customOpen = 90;
    });
  }

  // One poll on the test's thread; the commands it sent.
  Commands Poll() {
    // The count is taken before Refresh, so CommandsFrom returns exactly what this one poll sent
    // and nothing from the handshake or earlier polls.
    const std::size_t from = CommandCount();
    s->Refresh();
    return CommandsFrom(from);
  }

  // Moves the manual clock on by `d` and waits for the one poll the poller then runs (a panel with
  // a motor: its status carries the time of the poll). The commands that poll sent.
  Commands PollerPoll(std::chrono::milliseconds d) {
    // The poller must already be asleep on the manual clock, so that the advance below is what
    // wakes it for exactly one poll.
    EXPECT_TRUE(manual->AwaitSleepers(1)) << "the poller waits on the clock";
    // Counting after the poller sleeps and before the clock moves confines the returned commands
    // to the poll that this advance triggers.
    const std::size_t from = CommandCount();
    // SampleMs is compared with the running total, not with `d`: advancing 1 s, then 3 s, then 1 s
    // expects samples at 1000, 4000 and 5000 ms.
    elapsed_ += d;
    manual->Advance(d);
    const auto ms = elapsed_.count();
    // WaitStatus looks only at the most recent published status, so an earlier status with the
    // same time would not satisfy it.
    EXPECT_TRUE(recorder->WaitStatus([&](const core::Status& st) { return st.SampleMs == ms; }))
        << "no poll at " << ms << " ms";
    return CommandsFrom(from);
  }

  // Sum of every PollerPoll advance since the test began; Poll() calls on the test thread do not
  // move it.
  std::chrono::milliseconds elapsed_{0};
};

// The cases pin the rule order. An impossible position (above 270 or -1) gives Unknown even while
// moving. Motion (a nonzero motion flag, or open state 2) gives Opening for direction -1, Closing
// for 1, else Moving. At rest, 270 with open state 0 is Closed, and 0 or a nonzero endpoint equal
// to the position with open state 1 is Open. Anything else is Stopped.
TEST(CoverText, FirstMatchingRule) {
  struct Case {
    int position, motion, openState, direction, endpoint;
    std::string text;
  } cases[] = {
      // clang-format off
      {270, 0, 0, 0, 0, "Closed"},
      {270, 0, 1, 0, 0, "Stopped"},   // at 270 but not reported closed
      {0, 0, 1, 0, 0, "Open"},
      {0, 0, 0, 0, 0, "Stopped"},     // fully open position, reported closed
      {120, 0, 1, 0, 120, "Open"},    // the custom open position
      {120, 0, 1, 0, 121, "Stopped"},
      {120, 0, 1, 0, 0, "Stopped"},
      {300, 0, 0, 0, 0, "Unknown"},
      {-1, 0, -1, 0, 0, "Unknown"},
      {300, 1, 2, -1, 0, "Unknown"},  // an impossible position wins over motion
      {200, 1, 2, -1, 0, "Opening"},
      {200, 0, 2, 1, 0, "Closing"},   // open state 2 alone is motion
      {200, 1, 1, 0, 0, "Moving"},    // motion alone
      {270, 1, 0, 0, 0, "Moving"},    // moving wins over closed
      {0, 1, 1, -1, 0, "Opening"},
      // clang-format on
  };
  // The message lists the five inputs so a failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(kr4::CoverState(c.position, c.motion, c.openState, c.direction, c.endpoint), c.text)
        << c.position << "/" << c.motion << "/" << c.openState << "/" << c.direction << "/" << c.endpoint;
  }
}

// One panel kind: a script that shapes the simulated panel before opening, the expected forced and
// regular polls, and the status fields expected after the regular poll; -1 appears in a field
// whose read is absent from that kind's poll.
struct ProductCase {
  const char* name;
  std::function<void(sim::Panel&)> script;
  std::size_t handshake;  // commands of the handshake before the first poll
  Commands forced;        // the poll at opening
  Commands regular;       // a poll right after it
  std::string cover;
  int position;
  bool light;
  int brightness;
  int selected;
  std::int64_t ownership;
  int heater;
  bool hasTemp;
  int endpoint;
};

// Lets gtest print just the case name in failure messages and test names instead of dumping the
// struct's bytes.
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

class Products : public PollTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(Products, PollReadsWhatThePanelHas) {
  const ProductCase& c = GetParam();
  // The script must run before OpenOrDie so that the product number or the unknown command is
  // already in place for the handshake.
  if (c.script) c.script(panel);
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Everything logged after the handshake's commands is the poll run at opening; the handshake is
  // 4 commands for the legacy case and 7 otherwise.
  EXPECT_EQ(CommandsFrom(c.handshake), c.forced);
  EXPECT_EQ(Poll(), c.regular);
  core::Status st = s->Status();
  EXPECT_TRUE(st.Healthy);
  EXPECT_EQ(st.Cover, c.cover);
  EXPECT_EQ(st.Position, c.position);
  EXPECT_EQ(st.Light, c.light);
  EXPECT_EQ(st.Brightness, c.brightness);
  EXPECT_EQ(st.Selected, c.selected);
  EXPECT_EQ(st.Ownership, c.ownership);
  EXPECT_EQ(st.Heater, c.heater);
  EXPECT_EQ(st.HasTemp, c.hasTemp);
  // A temperature of 21.5 is expected only when the kind reports one; otherwise the field stays 0.
  EXPECT_EQ(st.TempC, c.hasTemp ? 21.5 : 0);
  EXPECT_EQ(st.Endpoint, c.endpoint);
  EXPECT_EQ(st.General.Text, "ok, remote control mode");
}

// Sets only the product number; every other model value keeps what SetUp gave it.
void Product(sim::Panel& p, int product) {
  p.Edit([product](sim::Model& m) { m.product = product; });
}

// Across the kinds, the opening poll adds the slow reads and GCEP to the regular poll. A panel
// without a motor loses the cover reads, heater reads and GCEP. One without a light loses the
// light and heater reads. Legacy loses GLBS, GOWN and GACC. An unknown GACC answer drops it from
// the opening poll while the regular poll stays unchanged. The last argument names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Products,
    ::testing::Values(ProductCase{"motorLightHeater", nullptr, 7, Join({kRegular, kSlow, {"GCEP"}}), kRegular, "Closed",
                                  270, true, 1000, 2048, 7, 2, true, 90},
                      ProductCase{"noMotor",
                                  [](sim::Panel& p) { Product(p, 2); },
                                  7,
                                  {"GSTA", "GLON", "GLBR", "GLBS", "GOWN", "GACC"},
                                  {"GSTA", "GLON", "GLBR", "GLBS", "GOWN"},
                                  "Not fitted",
                                  -1,
                                  true,
                                  1000,
                                  2048,
                                  7,
                                  -1,
                                  false,
                                  -1},
                      ProductCase{"noLight", [](sim::Panel& p) { Product(p, 5); }, 7,
                                  Join({kCover, {"GSTA", "GOWN", "GACC", "GCEP"}}), Join({kCover, {"GSTA", "GOWN"}}),
                                  "Closed", 270, false, 0, -1, 7, -1, false, 90},
                      ProductCase{"legacy", [](sim::Panel& p) { p.Unknown("GCAP"); }, 4,
                                  Join({kCover, {"GSTA", "GLON", "GLBR"}, kSlow, {"GCEP"}}),
                                  Join({kCover, {"GSTA", "GLON", "GLBR"}}), "Closed", 270, true, 1000, -1, -1, 2, true,
                                  90},
                      ProductCase{"accessoryUnknown", [](sim::Panel& p) { p.Unknown("GACC"); }, 7,
                                  Join({kRegular, {"GHTM", "GHTT", "GCEP"}}), kRegular, "Closed", 270, true, 1000, 2048,
                                  7, 2, true, 90}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PollTest, MovingCoverIsFollowedWithTheCoverReadsOnly) {
  panel.Edit([](sim::Model& m) { m.speed = 0; });  // the cover moves until the test says otherwise
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // A target of 0 lies below the closed position 270, so the status should show direction -1.
  panel.Edit([](sim::Model& m) {
    m.target = 0;
    m.moving = true;
  });
  EXPECT_EQ(Poll(), kRegular) << "the first poll that sees the motion still reads everything";
  core::Status st = s->Status();
  EXPECT_TRUE(st.Moving);
  EXPECT_EQ(st.Direction, -1) << "towards a lower target";
  EXPECT_EQ(st.Cover, "Opening");

  panel.Edit([](sim::Model& m) {
    m.position = 200;
    m.lightOn = false;
  });
  // The previous poll saw motion, so this one reads only the cover: the new position is published
  // while the light keeps its earlier reading although the model turned it off.
  EXPECT_EQ(Poll(), kCover);
  st = s->Status();
  EXPECT_EQ(st.Position, 200) << "a skipping poll still publishes the cover";
  EXPECT_TRUE(st.Light) << "and keeps the rest";
  // The skipping poll still publishes, and what it publishes equals the session's current status.
  EXPECT_EQ(recorder->Statuses().back(), st);

  // The slow reads fall due while the cover moves; the poller (every 250 ms now) leaves them out.
  EXPECT_EQ(PollerPoll(5s), kCover);
  // Once motion stops, the next poll reads everything again, including the slow reads that fell
  // due during the 5 s advance.
  panel.Edit([](sim::Model& m) { m.moving = false; });
  EXPECT_EQ(Poll(), Join({kRegular, kSlow})) << "they run at the first poll after the cover stops";
  st = s->Status();
  EXPECT_FALSE(st.Moving);
  EXPECT_EQ(st.Direction, 0);
  // Position 200 at rest is neither 0, 270 nor the endpoint 90, so the text is Stopped.
  EXPECT_EQ(st.Cover, "Stopped");
  EXPECT_FALSE(st.Light);
}

TEST_F(PollTest, DirectionFollowsThePositionWhenTheTargetSaysNothing) {
  panel.Edit([](sim::Model& m) { m.speed = 0; });
  s = OpenOrDie();
  ASSERT_TRUE(s);
  panel.Edit([](sim::Model& m) { m.moving = true; });  // moving, with the target where the cover is
  Poll();
  // With the target equal to the position there is no direction to take from it, so the text is
  // the plain Moving.
  EXPECT_EQ(s->Status().Direction, 0);
  EXPECT_EQ(s->Status().Cover, "Moving");
  struct Step {
    int position, direction;
    std::string cover;
  } steps[] = {{250, -1, "Opening"}, {250, -1, "Opening"}, {260, 1, "Closing"}};
  for (const auto& step : steps) {
    panel.Edit([&](sim::Model& m) { m.position = step.position; });
    // Every step after the first motion-seeing poll sends only the cover reads.
    EXPECT_EQ(Poll(), kCover);
    EXPECT_EQ(s->Status().Direction, step.direction) << step.position;
    EXPECT_EQ(s->Status().Cover, step.cover) << step.position;
  }
}

TEST_F(PollTest, CoverThatTheSimulatorMovesEndsOpen) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  panel.Edit([](sim::Model& m) {
    m.speed = 540;  // half a second from end to end
    m.target = 0;
    m.moving = true;
  });
  std::vector<core::Status> seen;
  // Bounds the loop in real time, so a cover that never stops fails the assert below instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The empty check forces at least one refresh before the last sample is inspected.
  while ((seen.empty() || seen.back().Moving) && std::chrono::steady_clock::now() < deadline) {
    s->Refresh();
    seen.push_back(s->Status());
  }
  ASSERT_FALSE(seen.back().Moving);
  EXPECT_EQ(seen.back().Cover, "Open");
  EXPECT_EQ(seen.back().Position, 0);
  for (const auto& st : seen) {
    // Only moving samples away from the closed position are checked for the opening direction and
    // text.
    if (st.Moving && st.Position < 270) {
      EXPECT_EQ(st.Direction, -1);
      EXPECT_EQ(st.Cover, "Opening");
    }
  }
}

TEST_F(PollTest, FailedReadEndsThePollAndDiscardsItsReadings) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Each pass makes a different command of the regular poll fail, from GMOV through GOWN.
  for (std::size_t failAt = 0; failAt < kRegular.size(); ++failAt) {
    const std::string& command = kRegular[failAt];
    SCOPED_TRACE(command);
    const core::Status before = s->Status();
    ASSERT_TRUE(before.Healthy);
    panel.Edit([](sim::Model& m) {
      // Every toggle changes a value that one of the regular reads reports, so a reading kept from
      // the failed poll would make the status differ from `before`.
      m.position = m.position == 270 ? 100 : 270;
      m.lightOn = !m.lightOn;
      m.ownership += 1;
      m.status = "ok, " + std::to_string(m.ownership);
    });
    // The session fails twice: the first poll below refuses, and so does the poll after it. The
    // second failure checks that an unhealthy status is published only once. The third poll then
    // succeeds.
    panel.Inject(command, sim::Fault{sim::Fault::Refuse, 0ms, "busy"}, 2);
    const std::size_t published = recorder->Statuses().size();
    // The poll stops at the refused command: with the failure on GMOV it sends only GMOV, and with
    // the failure on GOWN it sends the whole regular list.
    EXPECT_EQ(Poll(), Commands(kRegular.begin(), kRegular.begin() + static_cast<long>(failAt) + 1));
    core::Status after = s->Status();
    EXPECT_FALSE(after.Healthy);
    // Only health may differ; resetting it lets the comparison cover every other field.
    after.Healthy = true;
    EXPECT_EQ(after, before) << "nothing of the failed poll is kept";
    Poll();
    EXPECT_EQ(recorder->Statuses().size(), published + 1) << "unhealthy is published once";
    EXPECT_FALSE(recorder->Statuses().back().Healthy);
    Poll();
    EXPECT_TRUE(s->Status().Healthy);
    EXPECT_EQ(recorder->Statuses().size(), published + 2);
    // A changed ownership proves that the successful poll took the new readings.
    EXPECT_NE(s->Status().Ownership, before.Ownership);
  }
  // Refusals mark the status unhealthy but never end the session.
  EXPECT_TRUE(recorder->Losses().empty());
}

TEST_F(PollTest, StatusTextTheFirmwareDoesNotKnowIsNoFailure) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  panel.Unknown("GSTA");
  // An unknown answer to GSTA does not stop the poll, so every regular command is still sent.
  EXPECT_EQ(Poll(), kRegular);
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_EQ(s->Status().General.Text, "ok, remote control mode") << "the last text stays";
}

TEST_F(PollTest, MissedStatusReplyMakesTheStatusUnhealthyUntilTheNextPoll) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  panel.Inject("GSTA", sim::Fault{sim::Fault::Drop});  // costs the real 1.5 s time-out
  // Clearing first leaves only the log line of this failed poll to compare.
  recorder->ClearLogs();
  // The dropped reply ends the poll at GSTA, after the cover reads.
  EXPECT_EQ(Poll(), Join({kCover, {"GSTA"}}));
  EXPECT_FALSE(s->Status().Healthy);
  EXPECT_FALSE(recorder->Statuses().back().Healthy);
  EXPECT_EQ(recorder->LogTexts(), Commands{"error [GSTA] no reply to [GSTA] within 1.5s [poll]"});
  // The next poll runs in full and publishes a healthy status again.
  EXPECT_EQ(Poll(), kRegular);
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_TRUE(recorder->Statuses().back().Healthy);
  EXPECT_TRUE(recorder->Losses().empty());
}

TEST_F(PollTest, SlowReadsEveryFiveSecondsEndpointEveryThirty) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Status().SampleMs, 0);
  // The sequence runs at 1, 4, 5, 9, 29 and 30 s. Slow reads fall due at 5 s, then again at 29 s,
  // which is the first poll at least five seconds after 5 s. GCEP falls due at 30 s, while the
  // slow reads are not due again since 29 s.
  EXPECT_EQ(PollerPoll(1s), kRegular) << "the poller polls after a second";
  EXPECT_EQ(PollerPoll(3s), kRegular);
  EXPECT_EQ(PollerPoll(1s), Join({kRegular, kSlow}));
  EXPECT_EQ(PollerPoll(4s), kRegular);
  EXPECT_EQ(PollerPoll(20s), Join({kRegular, kSlow}));
  panel.Edit([](sim::Model& m) { m.customOpen = 120; });
  EXPECT_EQ(PollerPoll(1s), Join({kRegular, {"GCEP"}}));
  EXPECT_EQ(s->Status().Endpoint, 120);
  EXPECT_EQ(s->Status().SampleMs, 30000);
  // A poll right after the 30 s one has nothing due.
  EXPECT_EQ(Poll(), kRegular);
}

TEST_F(PollTest, FailedSlowReadsKeepTheStatusHealthy) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Status().Endpoint, 90);
  ASSERT_TRUE(s->Status().HasTemp);
  panel.Inject("GHTM", sim::Fault{sim::Fault::Refuse, 0ms, "busy"});
  // GHTT answers a non-number once, so the temperature reading is lost while the heater read is
  // refused.
  panel.Answer("GHTT", "(warm)", 1);
  panel.Inject("GCEP", sim::Fault{sim::Fault::Refuse, 0ms, "busy"});
  panel.Edit([](sim::Model& m) { m.customOpen = 120; });
  // At 30 s the slow reads and GCEP are all due, and their failures leave the status healthy.
  EXPECT_EQ(PollerPoll(30s), Join({kRegular, kSlow, {"GCEP"}}));
  core::Status st = s->Status();
  EXPECT_TRUE(st.Healthy);
  EXPECT_EQ(st.Heater, -1);
  EXPECT_FALSE(st.HasTemp);
  EXPECT_EQ(st.Endpoint, 90) << "a failed read keeps the custom open position";
  // The refused GCEP is not deferred another 30 s: it is asked at the next poll and reads the new
  // 120.
  EXPECT_EQ(Poll(), Join({kRegular, {"GCEP"}})) << "and tries again at the next poll";
  EXPECT_EQ(s->Status().Endpoint, 120);
  EXPECT_EQ(Poll(), kRegular);
}

TEST_F(PollTest, EndpointTheFirmwareDoesNotKnowIsNeverAskedAgain) {
  panel.Unknown("GCEP");
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // The opening poll still asks GCEP; only after its unknown answer is it dropped.
  EXPECT_EQ(CommandsFrom(7), Join({kRegular, kSlow, {"GCEP"}}));
  EXPECT_EQ(Poll(), kRegular);
  // At 30 s, when GCEP would be due, only the slow reads are added.
  EXPECT_EQ(PollerPoll(30s), Join({kRegular, kSlow}));
  EXPECT_EQ(s->Status().Endpoint, -1);
  EXPECT_TRUE(s->Status().Healthy);
}

TEST_F(PollTest, AccessoryChangeReportsTheDevice) {
  // The device reports the mode part of this string, WIFI, as its accessory.
  panel.Edit([](sim::Model& m) { m.accessory = "mode=WIFI,ip=10.0.0.2"; });
  s = OpenOrDie();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Device().Accessory, "WIFI");
  ASSERT_TRUE(s->Status().WiFiActive);
  std::size_t reports = recorder->Devices().size();

  // The 5 s poll reads GACC again; an equal mode produces no device report.
  PollerPoll(5s);
  EXPECT_EQ(recorder->Devices().size(), reports) << "an unchanged mode is no news";

  panel.Edit([](sim::Model& m) { m.accessory = "mode=NONE"; });
  // The mode changed, so one new device report is made, with the module fields emptied.
  PollerPoll(5s);
  ASSERT_EQ(recorder->Devices().size(), ++reports);
  const core::DeviceInfo d = recorder->Devices().back();
  EXPECT_EQ(d.Accessory, "NONE");
  EXPECT_EQ(d.ModuleID, "");
  EXPECT_EQ(d.ModuleVersion, "");
  EXPECT_EQ(d.ModuleBootID, "");
  EXPECT_FALSE(s->Status().WiFiActive);

  panel.Edit([](sim::Model& m) { m.accessory = "mode=WIFI"; });
  PollerPoll(5s);
  ASSERT_EQ(recorder->Devices().size(), ++reports);
  EXPECT_EQ(recorder->Devices().back().Accessory, "WIFI");
  EXPECT_TRUE(s->Status().WiFiActive);

  panel.Inject("GACC", sim::Fault{sim::Fault::Refuse, 0ms, "busy"});
  // A refused GACC clears WiFiActive without changing health or the device record.
  PollerPoll(5s);
  EXPECT_FALSE(s->Status().WiFiActive) << "a failed read clears WiFiActive";
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_EQ(s->Device().Accessory, "WIFI") << "and changes nothing else";
  EXPECT_EQ(recorder->Devices().size(), reports);
}

TEST_F(PollTest, PausedPollsDoNothing) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Pauses nest: two pauses need two resumes before polls run again.
  s->Pause();
  s->Pause();
  const std::size_t published = recorder->Statuses().size();
  // A paused poll sends nothing and publishes no status.
  EXPECT_EQ(Poll(), Commands{});
  s->Resume();
  EXPECT_EQ(Poll(), Commands{}) << "one pause is still held";
  EXPECT_EQ(recorder->Statuses().size(), published);
  s->Resume();
  // The first poll after the last resume is a full regular poll and publishes once.
  EXPECT_EQ(Poll(), kRegular);
  EXPECT_EQ(recorder->Statuses().size(), published + 1);
}

}  // namespace
