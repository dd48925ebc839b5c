// Cover, light and heater requests against the simulated panel.
//
// The status poll is paused once the session is open, so the panel sees only the commands of the
// requests under test. Requests that compete run on threads of their own; the test orders them with
// held replies and with the manual clock (a light-on that closes the cover first checks the cover on
// that clock).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr4/errors.h"
#include "session/errors.h"
#include "session/fixture.h"

namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

constexpr auto kCheckEvery = 250ms;  // how often a light-on that closes the cover looks at it
// The operation text a light-on publishes while it closes the cover; the refusal and light tests
// check it is never published.
const std::string kClosingText = "Closing the cover before turning the light on…";
const std::string kCoverOpenText = "the cover is open — close it before turning on the flat light";

// Empty for success, so an expectation compares one string whether or not an error is wanted.
std::string Text(const base::Status& st) { return st ? "" : st.error().text(); }

::testing::AssertionResult Cancelled(const base::Status& st) {
  // Matches the cancellation error by identity through base::Is, and prints the actual text
  // otherwise.
  if (!st && base::Is(st.error(), session::ErrCancelled)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not cancelled: \"" << Text(st) << "\"";
}

// Equal position and target leave the cover at rest there; OpenCover's default target is 0 and
// CloseCover's is 270.
void OpenCoverAt(sim::Model& m, int position) {
  m.position = position;
  m.target = position;
}

class Control : public testing_support::SessionTest {
 public:
  using SessionTest::manual;
  using SessionTest::panel;

  // Opens a session on the panel as `setup` leaves its model, then pauses the status poll.
  void Start(const std::function<void(sim::Model&)>& setup = {}) {
    // The model is edited before OpenOrDie, so the session's first status already reflects it. A
    // failed ASSERT_TRUE only returns from Start, and the calling test goes on.
    if (setup) panel.Edit([&](sim::Model& m) { setup(m); });
    s = OpenOrDie();
    ASSERT_TRUE(s);
    // Pausing the poll keeps its status commands out of the sequences the tests compare.
    s->Pause();
  }

  // Runs a request on a thread of its own.
  std::future<base::Status>& Async(std::function<base::Status()> fn) {
    // pending_ is a deque, so the returned reference stays valid when later calls push more
    // futures. The futures are kept because a std::async future blocks in its destructor until its
    // thread ends.
    pending_.push_back(std::async(std::launch::async, std::move(fn)));
    return pending_.back();
  }

  // The outcome of a request; "still running" when it has not ended within 10 s.
  static base::Status Outcome(std::future<base::Status>& f) {
    // Waits 10 s of real time, not manual-clock time; get() consumes the future, so each outcome
    // is read only once.
    if (f.wait_for(10s) != std::future_status::ready) return base::Error("still running");
    return f.get();
  }

  // How many commands with this code the panel has received.
  int Count(const std::string& code) const {
    int n = 0;
    // Counts by prefix, so Count("SLON") counts both SLON0 and SLON1.
    for (const auto& r : panel.Commands()) n += r.command.compare(0, code.size(), code) == 0 ? 1 : 0;
    return n;
  }

  // Matches the whole command, so Received("SLBR2000") does not match SLBR200.
  bool Received(const std::string& command) const {
    for (const auto& r : panel.Commands()) {
      if (r.command == command) return true;
    }
    return false;
  }

  // One check of `waiters` light-ons that wait for the cover to close: waits until they (and the
  // poller) sleep on the clock, moves the clock on by one interval and waits until `reads` of them
  // have read the cover again (a cancelled one reads nothing).
  ::testing::AssertionResult Check(int waiters, int reads) {
    // before is read ahead of Advance, so a read that the step triggers is counted. With reads 0
    // the check only moves the clock, since a cancelled waiter reads nothing.
    if (!manual->AwaitSleepers(waiters + 1)) return ::testing::AssertionFailure() << "nobody waits for the cover";
    const int before = Count("GOPS");
    manual->Advance(kCheckEvery);
    if (reads > 0 && !panel.WaitFor("GOPS", 5s, before + reads)) {
      return ::testing::AssertionFailure() << "the cover was not read again";
    }
    return ::testing::AssertionSuccess();
  }

  // The moving cover comes to rest at `position`.
  void Land(int position) {
    // The next readings report the cover still at position, with openState back at -1.
    panel.Edit([position](sim::Model& m) {
      m.position = position;
      m.moving = false;
      m.moveStart = {};
      m.openState = -1;
    });
  }

  bool Published(const std::string& operation) const {
    for (const auto& st : recorder->Statuses()) {
      if (st.Operation == operation) return true;
    }
    return false;
  }

  // Held replies are released first so that a request blocked on one can finish. Close then ends
  // waits on the cover, and only after that does clearing pending_ wait for the request threads; a
  // clear made earlier could block on a thread still waiting.
  void TearDown() override {
    panel.Release();
    if (s) s->Close();  // ends what still waits for the cover or for a reply
    pending_.clear();
    SessionTest::TearDown();
  }

 private:
  std::deque<std::future<base::Status>> pending_;
};

// --- one cover move ---

struct MoveCase {
  const char* name;
  bool open;                                // OpenCover, else CloseCover
  std::function<void(sim::Model&)> model;   // before the session opens (the cover is closed)
  std::function<void(sim::Panel&)> script;  // once it is open
  Commands commands;
  std::string error;  // "": the motor started
  // The target the status must show after a started move; not checked when error is set.
  int target = -1;
  bool refused = false;  // the error is (or wraps) the panel's refusal
};

class CoverMove : public Control, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CoverMove, SendsItsSequence) {
  const MoveCase& c = GetParam();
  Start([&](sim::Model& m) {
    // A close starts from an open cover at 0; an open starts from the default model, where the
    // cover is closed.
    if (!c.open) OpenCoverAt(m, 0);
    if (c.model) c.model(m);
  });
  if (c.script) c.script(panel);
  const core::Status before = s->Status();
  // before and mark are taken after the script, so only the request's commands and status change
  // are compared.
  const std::size_t mark = CommandCount();

  const base::Status st = c.open ? s->OpenCover() : s->CloseCover();

  EXPECT_EQ(Text(st), c.error);
  EXPECT_EQ(CommandsFrom(mark), c.commands);
  const core::Status after = s->Status();
  // A started move reports moving, direction -1 when opening and 1 when closing, and the light
  // off. The last published status equals Status().
  if (c.error.empty()) {
    EXPECT_TRUE(after.Moving);
    EXPECT_EQ(after.Target, c.target);
    EXPECT_EQ(after.Direction, c.open ? -1 : 1);
    EXPECT_EQ(after.Cover, c.open ? "Opening" : "Closing");
    EXPECT_FALSE(after.Light);
    ASSERT_FALSE(recorder->Statuses().empty());
    EXPECT_EQ(recorder->Statuses().back(), after);
  } else {
    // A failed move leaves moving and the cover text as they were. refused says whether the error
    // is, or wraps, kr4::Refused.
    EXPECT_EQ(after.Moving, before.Moving);
    EXPECT_EQ(after.Cover, before.Cover);
    EXPECT_EQ(!st && base::As<kr4::Refused>(st.error()) != nullptr, c.refused);
  }
}

// An open reads GCEP and the light, writes target 0, reads the target back and starts the motor; a
// close skips GCEP and goes to 270.
const Commands kOpenTo0 = {"GCEP", "GLON", "STRG0", "GTRG", "SMOV"};
const Commands kClose = {"GLON", "STRG270", "GTRG", "SMOV"};
// The error text produced by a "!(busy)" answer.
const std::string kRefusedText = "device refused: busy";

void LightIsOn(sim::Model& m) { m.lightOn = true; }

// Custom open positions 1, 150 and 269 become the target, while 0, 270, 300 and an unknown GCEP
// fall back to 0. A lit light is switched off with SLON0 and read again before the target is
// written, and any failure up to that point stops before STRG. Product 5 has no light, so the
// light commands are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoverMove,
    ::testing::Values(
        MoveCase{"openCustom150",
                 true,
                 [](sim::Model& m) { m.customOpen = 150; },
                 nullptr,
                 {"GCEP", "GLON", "STRG150", "GTRG", "SMOV"},
                 "",
                 150},
        MoveCase{"openCustom1",
                 true,
                 [](sim::Model& m) { m.customOpen = 1; },
                 nullptr,
                 {"GCEP", "GLON", "STRG1", "GTRG", "SMOV"},
                 "",
                 1},
        MoveCase{"openCustom269",
                 true,
                 [](sim::Model& m) { m.customOpen = 269; },
                 nullptr,
                 {"GCEP", "GLON", "STRG269", "GTRG", "SMOV"},
                 "",
                 269},
        MoveCase{"openCustom0", true, nullptr, nullptr, kOpenTo0, "", 0},
        MoveCase{"openCustom270", true, [](sim::Model& m) { m.customOpen = 270; }, nullptr, kOpenTo0, "", 0},
        MoveCase{"openCustom300", true, [](sim::Model& m) { m.customOpen = 300; }, nullptr, kOpenTo0, "", 0},
        MoveCase{"openCustomUnknown", true, [](sim::Model& m) { m.customOpen = 150; },
                 [](sim::Panel& p) { p.Unknown("GCEP"); }, kOpenTo0, "", 0},
        MoveCase{"openCustomRefused",
                 true,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("GCEP", "!(busy)"); },
                 {"GCEP"},
                 kRefusedText,
                 -1,
                 true},
        MoveCase{"openCustomNotANumber",
                 true,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("GCEP", "(x)"); },
                 {"GCEP"},
                 "[GCEP] returned \"x\""},
        MoveCase{"openWithTheLightOn",
                 true,
                 LightIsOn,
                 nullptr,
                 {"GCEP", "GLON", "SLON0", "GLON", "STRG0", "GTRG", "SMOV"},
                 "",
                 0},
        MoveCase{"lightStaysOn",
                 true,
                 LightIsOn,
                 [](sim::Panel& p) { p.Answer("GLON", "(1)", 2); },
                 {"GCEP", "GLON", "SLON0", "GLON"},
                 "the light did not confirm off, so the cover was not moved"},
        MoveCase{"lightOffUnconfirmed",
                 true,
                 LightIsOn,
                 [](sim::Panel& p) {  // the first GLON answers as the model does, the second fails
                   p.Inject("GLON", sim::Fault{sim::Fault::Delay, 0ms});
                   p.Inject("GLON", sim::Fault{sim::Fault::Refuse, 0ms, "busy"});
                 },
                 {"GCEP", "GLON", "SLON0", "GLON"},
                 "the light did not confirm off, so the cover was not moved"},
        MoveCase{"lightUnreadable",
                 true,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("GLON", "!(busy)"); },
                 {"GCEP", "GLON"},
                 "the light state could not be read, so the cover was not moved: device refused: busy",
                 -1,
                 true},
        MoveCase{"lightWillNotGoOff",
                 true,
                 LightIsOn,
                 [](sim::Panel& p) { p.Answer("SLON0", "!(busy)"); },
                 {"GCEP", "GLON", "SLON0"},
                 "the light could not be turned off, so the cover was not moved: device refused: busy",
                 -1,
                 true},
        MoveCase{"close", false, nullptr, nullptr, kClose, "", 270},
        MoveCase{"closeWithTheLightOn",
                 false,
                 LightIsOn,
                 nullptr,
                 {"GLON", "SLON0", "GLON", "STRG270", "GTRG", "SMOV"},
                 "",
                 270},
        MoveCase{"targetRefused",
                 false,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("STRG270", "!(busy)"); },
                 {"GLON", "STRG270"},
                 kRefusedText,
                 -1,
                 true},
        MoveCase{"targetReadBackDifferently",
                 false,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("GTRG", "(100)"); },
                 {"GLON", "STRG270", "GTRG"},
                 "the panel did not accept the target (100 instead of 270)"},
        MoveCase{"targetUnreadable",
                 false,
                 nullptr,
                 [](sim::Panel& p) { p.Answer("GTRG", "!(busy)"); },
                 {"GLON", "STRG270", "GTRG"},
                 "the target could not be read back, so the cover was not moved: device refused: busy",
                 -1,
                 true},
        MoveCase{"startRefused", false, nullptr, [](sim::Panel& p) { p.Answer("SMOV", "!(busy)"); }, kClose,
                 kRefusedText, -1, true},
        MoveCase{"startFailsWithCode", false, nullptr, [](sim::Panel& p) { p.Answer("SMOV", "(!500)"); }, kClose,
                 "device error !500"},
        MoveCase{"openWithoutLight",
                 true,
                 [](sim::Model& m) { m.product = 5; },
                 nullptr,
                 {"GCEP", "STRG0", "GTRG", "SMOV"},
                 "",
                 0},
        MoveCase{"closeWithoutLight",
                 false,
                 [](sim::Model& m) { m.product = 5; },
                 nullptr,
                 {"STRG270", "GTRG", "SMOV"},
                 "",
                 270}),
    [](const auto& info) { return std::string(info.param.name); });

// --- requests refused before anything is sent ---

struct RefusalCase {
  const char* name;
  std::function<void(sim::Model&)> model;
  // The request under test, run on the open session.
  std::function<base::Status(session::Session&)> request;
  std::string error;
  const base::Error* sentinel = nullptr;  // the error is recognised by identity
};

class ControlRefusal : public Control, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ControlRefusal, SendsNothing) {
  const RefusalCase& c = GetParam();
  Start(c.model);
  const std::size_t mark = CommandCount();
  const base::Status st = c.request(*s);
  EXPECT_EQ(Text(st), c.error);
  if (c.sentinel != nullptr && !st) {
    EXPECT_TRUE(base::Is(st.error(), *c.sentinel));
  }
  // Nothing is sent and the closing text is never published, even for the light-on that would
  // otherwise close the cover.
  EXPECT_EQ(CommandsFrom(mark), Commands{});
  EXPECT_FALSE(Published(kClosingText));
}

// Product 2 has no cover motor and product 5 has neither light nor heater, as their refusal texts
// below show.
void NoMotor(sim::Model& m) { m.product = 2; }
void NoLightNoHeater(sim::Model& m) { m.product = 5; }
void NotInitialized(sim::Model& m) {
  // The cover sits open at 0, so only the status text keeps a close from moving it.
  OpenCoverAt(m, 0);
  m.status = "cover motor not initialized";
}
void NotCalibrated(sim::Model& m) {
  OpenCoverAt(m, 0);
  m.status = "cover not calibrated";
}

base::Status OpenRequest(session::Session& s) { return s.OpenCover(); }
base::Status CloseRequest(session::Session& s) { return s.CloseCover(); }
// A light-on allowed to close the cover; it is refused for the same cover states as the moves.
base::Status LightWithClose(session::Session& s) { return s.LightOn(1000, true); }

const std::string kNoMotor = "this product has no motorized cover";
const std::string kNotInitialized = "the cover motor is not initialized";
const std::string kNotCalibrated = "the cover is not calibrated — run the calibration in Settings first";
const std::string kNoLight = "this product has no flat light";
// Heater modes other than 0 and 2 get this text (1, 3 and -1 below).
const std::string kHeaterModes = "the heater can be enabled (automatic) or disabled";

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlRefusal,
    ::testing::Values(
        RefusalCase{"openWithoutMotor", NoMotor, OpenRequest, kNoMotor},
        RefusalCase{"closeWithoutMotor", NoMotor, CloseRequest, kNoMotor},
        RefusalCase{"openNotInitialized", NotInitialized, OpenRequest, kNotInitialized},
        RefusalCase{"closeNotInitialized", NotInitialized, CloseRequest, kNotInitialized},
        RefusalCase{"openNotCalibrated", NotCalibrated, OpenRequest, kNotCalibrated},
        RefusalCase{"closeNotCalibrated", NotCalibrated, CloseRequest, kNotCalibrated},
        RefusalCase{"lightClosingNotInitialized", NotInitialized, LightWithClose, kNotInitialized},
        RefusalCase{"lightClosingNotCalibrated", NotCalibrated, LightWithClose, kNotCalibrated},
        RefusalCase{"lightOnOpenCover", [](sim::Model& m) { OpenCoverAt(m, 0); },
                    [](session::Session& s) { return s.LightOn(1000, false); }, kCoverOpenText, &session::ErrCoverOpen},
        RefusalCase{"lightOnStoppedHalfway", [](sim::Model& m) { OpenCoverAt(m, 120); },
                    [](session::Session& s) { return s.LightOn(1000, false); }, kCoverOpenText, &session::ErrCoverOpen},
        RefusalCase{"lightOnWithoutLight", NoLightNoHeater, [](session::Session& s) { return s.LightOn(1000, true); },
                    kNoLight},
        RefusalCase{"lightOffWithoutLight", NoLightNoHeater, [](session::Session& s) { return s.LightOff(); },
                    kNoLight},
        RefusalCase{"lightOnZeroWithoutLight", NoLightNoHeater, [](session::Session& s) { return s.LightOn(0, false); },
                    kNoLight},
        RefusalCase{"brightnessWithoutLight", NoLightNoHeater, [](session::Session& s) { return s.SetBrightness(100); },
                    kNoLight},
        RefusalCase{"heaterWithoutHeater", NoLightNoHeater, [](session::Session& s) { return s.SetHeater(2); },
                    "this product has no heater"},
        RefusalCase{"heaterMode1", nullptr, [](session::Session& s) { return s.SetHeater(1); }, kHeaterModes},
        RefusalCase{"heaterMode3", nullptr, [](session::Session& s) { return s.SetHeater(3); }, kHeaterModes},
        RefusalCase{"heaterModeNegative", nullptr, [](session::Session& s) { return s.SetHeater(-1); }, kHeaterModes}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stop ---

TEST_F(Control, RequestsRightAfterAStopAreCancelled) {
  Start();
  std::size_t mark = CommandCount();
  ASSERT_EQ(Text(s->Stop()), "");
  EXPECT_EQ(CommandsFrom(mark), Commands{"STOP"});

  // 100 ms after the Stop, moves and light-ons are cancelled without sending a command.
  manual->Advance(100ms);
  mark = CommandCount();
  EXPECT_TRUE(Cancelled(s->OpenCover()));
  EXPECT_TRUE(Cancelled(s->CloseCover()));
  EXPECT_TRUE(Cancelled(s->LightOn(1000, false)));
  EXPECT_TRUE(Cancelled(s->LightOn(1000, true)));
  EXPECT_EQ(CommandsFrom(mark), Commands{});

  // Switching the light off is never held back.
  EXPECT_EQ(Text(s->LightOff()), "");
  EXPECT_EQ(CommandsFrom(mark), Commands{"SLON0"});

  // 100 + 299 = 399 ms is still inside the window; one more millisecond reaches 400, and OpenCover
  // then sends its full sequence.
  manual->Advance(299ms);
  EXPECT_TRUE(Cancelled(s->OpenCover()));
  manual->Advance(1ms);  // 400 ms after the Stop
  mark = CommandCount();
  EXPECT_EQ(Text(s->OpenCover()), "");
  EXPECT_EQ(CommandsFrom(mark), kOpenTo0);
}

struct StopCase {
  const char* name;
  int product;
  std::string stopReply;  // "" : the model's
  Commands commands;
  std::string error;
};

class StopRequest : public Control, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopRequest, StopsTheMotorWhenThereIsOne) {
  const StopCase& c = GetParam();
  Start([&](sim::Model& m) { m.product = c.product; });
  // noMotor scripts a refusal anyway, which shows that without a motor STOP is never sent and Stop
  // succeeds.
  if (!c.stopReply.empty()) panel.Answer("STOP", c.stopReply);
  const std::size_t mark = CommandCount();
  EXPECT_EQ(Text(s->Stop()), c.error);
  EXPECT_EQ(CommandsFrom(mark), c.commands);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopRequest,
                         ::testing::Values(StopCase{"motor", 1, "", {"STOP"}, ""},
                                           StopCase{"refused", 1, "!(busy)", {"STOP"}, kRefusedText},
                                           StopCase{"noMotor", 2, "!(busy)", {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Control, SecondMoveWaitsForTheFirst) {
  Start();
  const std::size_t mark = CommandCount();
  // Holding the GTRG reply keeps the open in mid-sequence; WaitFor makes sure it got there before
  // the close starts.
  panel.Inject("GTRG", sim::Fault{sim::Fault::Hold});
  const int reads = Count("GTRG");
  auto& first = Async([this] { return s->OpenCover(); });
  ASSERT_TRUE(panel.WaitFor("GTRG", 5s, reads + 1));
  // The close is started while the open still waits for its target reply.
  auto& second = Async([this] { return s->CloseCover(); });
  // Whether or not the second has reached the move by now, the two sequences must not interleave.
  panel.Release();
  EXPECT_EQ(Text(Outcome(first)), "");
  EXPECT_EQ(Text(Outcome(second)), "");
  // The whole open sequence comes before the close: the two never interleave.
  Commands both = kOpenTo0;
  both.insert(both.end(), kClose.begin(), kClose.end());
  EXPECT_EQ(CommandsFrom(mark), both);
}

// A request that is under way when a Stop comes is either cancelled or stopped by it: the motor
// never starts after the Stop.
TEST_F(Control, StopThatMeetsARequestOnItsWayWins) {
  Start();
  // Repeated 20 times because the order in which the move and Stop threads reach the session
  // varies from round to round.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // A light-off holds up both the move and the Stop until its reply comes.
    panel.Inject("SLON0", sim::Fault{sim::Fault::Hold});
    const int offs = Count("SLON0");
    auto& off = Async([this] { return s->LightOff(); });
    ASSERT_TRUE(panel.WaitFor("SLON0", 5s, offs + 1));
    const std::size_t mark = CommandCount();
    // Both requests queue behind the held light-off, so either may reach the panel first once it
    // is released.
    auto& move = Async([this] { return s->OpenCover(); });
    auto& stop = Async([this] { return s->Stop(); });
    panel.Release();
    EXPECT_EQ(Text(Outcome(off)), "");
    EXPECT_EQ(Text(Outcome(stop)), "");
    const base::Status moved = Outcome(move);
    const Commands sent = CommandsFrom(mark);
    const auto stopAt = std::find(sent.begin(), sent.end(), "STOP");
    ASSERT_NE(stopAt, sent.end());
    // No SMOV may follow STOP. A move that succeeded must have sent SMOV before it, and any other
    // outcome must be a cancellation.
    EXPECT_EQ(std::find(stopAt, sent.end(), "SMOV"), sent.end()) << testing::PrintToString(sent);
    if (moved) {
      EXPECT_NE(std::find(sent.begin(), stopAt, "SMOV"), stopAt);
    } else {
      EXPECT_TRUE(Cancelled(moved));
    }
    manual->Advance(400ms);  // out of the Stop's window for the next round
  }
}

// A Stop that reaches the panel between a move's target and its read-back sets the target to
// where the cover is; the move then reads back a target it did not write, and it was stopped.
TEST_F(Control, StopBetweenTheTargetAndItsReadBackCancelsTheMove) {
  Start();
  // Three rounds, each holding STRG0 so that the move waits between writing its target and reading
  // it back.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    panel.Inject("STRG0", sim::Fault{sim::Fault::Hold});
    const std::size_t mark = CommandCount();
    const int targets = Count("STRG0");
    auto& move = Async([this] { return s->OpenCover(); });
    ASSERT_TRUE(panel.WaitFor("STRG0", 5s, targets + 1));
    auto& stop = Async([this] { return s->Stop(); });
    // The Stop's command queues behind the held target, ahead of the read-back. (A Stop thread
    // slower than this reaches the move at its start instead: cancelled or stopped all the same.)
    std::this_thread::sleep_for(100ms);
    panel.Release();
    EXPECT_EQ(Text(Outcome(stop)), "");
    const base::Status moved = Outcome(move);
    const Commands sent = CommandsFrom(mark);
    const auto stopAt = std::find(sent.begin(), sent.end(), "STOP");
    ASSERT_NE(stopAt, sent.end());
    if (moved) {
      EXPECT_NE(std::find(sent.begin(), stopAt, "SMOV"), stopAt) << testing::PrintToString(sent);
    } else {
      EXPECT_TRUE(Cancelled(moved));
    }
    manual->Advance(400ms);  // out of the Stop's window for the next round
  }
}

// --- light-on that closes the cover first ---

// The cover starts open; a move never arrives by itself (the test lands it).
void OpenStuckCover(sim::Model& m) {
  OpenCoverAt(m, 0);
  m.speed = 0;
}

TEST_F(Control, LightOnClosesTheCoverFirst) {
  Start(OpenStuckCover);
  const std::size_t mark = CommandCount();
  auto& on = Async([this] { return s->LightOn(2000, true); });
  // Two checks while the cover still moves, then two closed readings after it lands at 270; a
  // single closed reading does not end the wait.
  ASSERT_TRUE(Check(1, 1));  // still moving
  ASSERT_TRUE(Check(1, 1));
  EXPECT_TRUE(Published(kClosingText));
  // The closing text is both published and held in Status while the light-on waits.
  EXPECT_EQ(s->Status().Operation, kClosingText);
  Land(270);
  ASSERT_TRUE(Check(1, 1));  // closed once
  ASSERT_TRUE(Check(1, 1));  // closed twice
  EXPECT_EQ(Text(Outcome(on)), "");
  // kClose is followed by five rounds of GMOV, GPOS and GOPS, then the brightness and the
  // switch-on.
  const Commands readings = {"GMOV", "GPOS", "GOPS"};
  Commands want = kClose;
  for (int i = 0; i < 5; ++i) want.insert(want.end(), readings.begin(), readings.end());
  want.insert(want.end(), {"SLBR2000", "SLON1"});
  EXPECT_EQ(CommandsFrom(mark), want);
  // Afterwards the closing text is cleared both in Status and in the last published status.
  EXPECT_EQ(s->Status().Operation, "");
  EXPECT_EQ(recorder->Statuses().back().Operation, "");
  EXPECT_TRUE(s->Status().Light);
  EXPECT_EQ(s->Status().Brightness, 2000);
  panel.Edit([](sim::Model& m) {
    EXPECT_TRUE(m.lightOn);
    EXPECT_EQ(m.brightness, 2000);
  });
  // Only the final readings are logged; the checks while waiting are quiet.
  int logged = 0;
  for (const auto& line : recorder->LogTexts()) logged += line == "tx [GOPS]" ? 1 : 0;
  EXPECT_EQ(logged, 1);
}

TEST_F(Control, LightOnSkipsTheMoveWhenTheCoverRestsAtTheClosedPosition) {
  // At 270 and still, but the panel did not report it closed when the session opened.
  Start([](sim::Model& m) { m.openState = 1; });
  // The session reports Stopped rather than closed; openState is then cleared, so the light-on
  // must read the cover itself.
  ASSERT_EQ(s->Status().Cover, "Stopped");
  panel.Edit([](sim::Model& m) { m.openState = -1; });
  const std::size_t mark = CommandCount();
  auto& on = Async([this] { return s->LightOn(700, true); });
  ASSERT_TRUE(Check(1, 1));
  ASSERT_TRUE(Check(1, 1));
  EXPECT_EQ(Text(Outcome(on)), "");
  // No close is sent: three reading rounds find the cover at rest at 270, and then the light goes
  // on.
  EXPECT_EQ(CommandsFrom(mark),
            (Commands{"GMOV", "GPOS", "GOPS", "GMOV", "GPOS", "GOPS", "GMOV", "GPOS", "GOPS", "SLBR700", "SLON1"}));
}

struct ClosingCase {
  const char* name;
  std::function<void(sim::Panel&)> script;  // before the light-on
  std::function<void(Control&)> drive;      // while it runs
  std::string error;
};

class LightOnClosing : public Control, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(LightOnClosing, ClearsTheOperationAndLeavesTheLightOff) {
  const ClosingCase& c = GetParam();
  Start(OpenStuckCover);
  if (c.script) c.script(panel);
  auto& on = Async([this] { return s->LightOn(2000, true); });
  // drive moves the cover and the clock while the light-on waits; it is null for the failure that
  // ends before any wait.
  if (c.drive) c.drive(*this);
  EXPECT_EQ(Text(Outcome(on)), c.error);
  EXPECT_TRUE(Published(kClosingText));
  EXPECT_EQ(s->Status().Operation, "");
  EXPECT_EQ(recorder->Statuses().back().Operation, "");
  // None of the failing cases sends a brightness or switch-on command.
  EXPECT_EQ(Count("SLBR"), 0);
  EXPECT_EQ(Count("SLON"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LightOnClosing,
                         ::testing::Values(ClosingCase{"stoppedHalfway", nullptr,
                                                       [](Control& t) {
                                                         ASSERT_TRUE(t.Check(1, 1));
                                                         // Landing at 100 brings the cover to rest short of
                                                         // 270.
                                                         t.Land(100);
                                                         ASSERT_TRUE(t.Check(1, 1));
                                                       },
                                                       "the cover stopped before it was closed"},
                                           ClosingCase{"stoppedAfterOneClosedReading", nullptr,
                                                       [](Control& t) {
                                                         // Waiting for the light-on and the poller before
                                                         // landing makes the first check read 270; the second
                                                         // reads 269, which breaks the run of closed
                                                         // readings.
                                                         ASSERT_TRUE(t.manual->AwaitSleepers(2));
                                                         t.Land(270);
                                                         ASSERT_TRUE(t.Check(1, 1));
                                                         t.Land(269);
                                                         ASSERT_TRUE(t.Check(1, 1));
                                                       },
                                                       "the cover stopped before it was closed"},
                                           ClosingCase{"notClosedInTime", nullptr,
                                                       [](Control& t) {
                                                         ASSERT_TRUE(t.Check(1, 1));
                                                         ASSERT_TRUE(t.manual->AwaitSleepers(2));
                                                         // Thirty seconds in one step carries the wait past
                                                         // its limit.
                                                         t.manual->Advance(30s);
                                                       },
                                                       "the cover did not close in time"},
                                           ClosingCase{"readingsFail",
                                                       [](sim::Panel& p) {
                                                         // Both reading failures are reported, joined by a
                                                         // newline.
                                                         p.Answer("GPOS", "!(busy)");
                                                         p.Answer("GOPS", "(!500)");
                                                       },
                                                       [](Control& t) { ASSERT_TRUE(t.Check(1, 1)); },
                                                       "device refused: busy\ndevice error !500"},
                                           ClosingCase{"targetNotAccepted",
                                                       [](sim::Panel& p) { p.Answer("GTRG", "(0)"); }, nullptr,
                                                       "the panel did not accept the target (0 instead of 270)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Control, StopCancelsALightOnThatWaitsForTheCover) {
  Start(OpenStuckCover);
  auto& on = Async([this] { return s->LightOn(2000, true); });
  ASSERT_TRUE(Check(1, 1));
  const std::size_t mark = CommandCount();
  EXPECT_EQ(Text(s->Stop()), "");
  // The Stop sends only STOP. The next check finds nothing read because the light-on is already
  // cancelled, and the cover stays where it was.
  ASSERT_TRUE(Check(1, 0));  // the next check finds the request cancelled
  EXPECT_TRUE(Cancelled(Outcome(on)));
  EXPECT_EQ(CommandsFrom(mark), Commands{"STOP"});
  EXPECT_EQ(Count("SLON1"), 0);
  EXPECT_EQ(s->Status().Operation, "");
  panel.Edit([](sim::Model& m) {
    EXPECT_FALSE(m.lightOn);
    EXPECT_FALSE(m.moving);  // stopped where it was
  });
}

TEST_F(Control, NewerLightOnSupersedesAWaitingOne) {
  Start(OpenStuckCover);
  auto& first = Async([this] { return s->LightOn(2000, true); });
  // The first light-on and the poller sleep; once the second has started, three do.
  ASSERT_TRUE(manual->AwaitSleepers(2));
  const std::size_t mark = CommandCount();
  auto& second = Async([this] { return s->LightOn(3000, true); });
  ASSERT_TRUE(manual->AwaitSleepers(3));
  EXPECT_EQ(CommandsFrom(mark), kClose);  // the cover was not reported closed yet: the second closes it too
  ASSERT_TRUE(Check(2, 1));               // the first finds itself superseded, the second reads
  EXPECT_TRUE(Cancelled(Outcome(first)));
  // The second light-on keeps the closing text up after the first one ends.
  EXPECT_EQ(s->Status().Operation, kClosingText);  // the second still closes the cover
  Land(270);
  ASSERT_TRUE(Check(1, 1));
  ASSERT_TRUE(Check(1, 1));
  EXPECT_EQ(Text(Outcome(second)), "");
  // The first request's brightness is never sent; only the second switches the light on, at 3000.
  EXPECT_FALSE(Received("SLBR2000"));
  EXPECT_EQ(Count("SLON1"), 1);
  const Commands sent = CommandsFrom(mark);
  EXPECT_EQ(Commands(sent.end() - 2, sent.end()), (Commands{"SLBR3000", "SLON1"}));
  EXPECT_EQ(s->Status().Brightness, 3000);
  EXPECT_EQ(s->Status().Operation, "");
}

struct SupersedeCase {
  const char* name;
  std::function<base::Status(session::Session&)> request;
  Commands commands;
  bool cancels;
  int coverTarget = -1;  // where the cover goes afterwards (-1: not checked)
};

class LightOnSuperseded : public Control, public ::testing::WithParamInterface<SupersedeCase> {};

TEST_P(LightOnSuperseded, RequestSupersedesTheLightOnOrNot) {
  const SupersedeCase& c = GetParam();
  Start(OpenStuckCover);
  auto& on = Async([this] { return s->LightOn(2000, true); });
  ASSERT_TRUE(Check(1, 1));
  const std::size_t mark = CommandCount();
  EXPECT_EQ(Text(c.request(*s)), "");
  EXPECT_EQ(CommandsFrom(mark), c.commands);
  // A request that supersedes the light-on takes its text down at once.
  EXPECT_EQ(s->Status().Operation, c.cancels ? "" : kClosingText);
  if (c.cancels) {
    // The cancelled light-on reads nothing more, and no commands beyond the request's own were
    // sent.
    ASSERT_TRUE(Check(1, 0));
    EXPECT_TRUE(Cancelled(Outcome(on)));
    EXPECT_EQ(CommandsFrom(mark), c.commands);
    EXPECT_EQ(Count("SLON1"), 0);
  } else {
    Land(270);
    ASSERT_TRUE(Check(1, 1));
    ASSERT_TRUE(Check(1, 1));
    EXPECT_EQ(Text(Outcome(on)), "");
    const Commands sent = CommandsFrom(mark);
    // When not superseded, the light-on completes with its own brightness after the request.
    EXPECT_EQ(Commands(sent.end() - 2, sent.end()), (Commands{"SLBR2000", "SLON1"}));
  }
  EXPECT_EQ(s->Status().Operation, "");
  if (c.coverTarget >= 0) panel.Edit([&](sim::Model& m) { EXPECT_EQ(m.target, c.coverTarget); });
}

// A cover move, a light-off, a light-on at 0 and a brightness of 0 supersede the waiting light-on.
// A non-zero brightness only sets and reads back, and the light-on then completes with its own
// 2000.
INSTANTIATE_TEST_SUITE_P(
    Cases, LightOnSuperseded,
    ::testing::Values(
        SupersedeCase{"closeCover", [](session::Session& s) { return s.CloseCover(); }, kClose, true, 270},
        SupersedeCase{"openCover", [](session::Session& s) { return s.OpenCover(); }, kOpenTo0, true, 0},
        SupersedeCase{"lightOff", [](session::Session& s) { return s.LightOff(); }, {"SLON0"}, true},
        SupersedeCase{"lightOnZero", [](session::Session& s) { return s.LightOn(0, true); }, {"SLBR0", "SLON0"}, true},
        SupersedeCase{
            "brightnessZero", [](session::Session& s) { return s.SetBrightness(0); }, {"SLBR0", "GLBR"}, true},
        SupersedeCase{
            "brightness", [](session::Session& s) { return s.SetBrightness(500); }, {"SLBR500", "GLBR"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- light and brightness on a closed cover ---

struct LightCase {
  const char* name;
  std::function<void(sim::Model&)> model;
  std::function<void(sim::Panel&)> script;
  std::function<base::Status(session::Session&)> request;
  Commands commands;
  std::string error;
  std::optional<bool> light;  // the status afterwards (nullopt: not checked)
  int brightness = -1;        // the status afterwards (-1: not checked)
  // When set, the error must also match this sentinel by identity.
  const base::Error* sentinel = nullptr;
};

class LightRequest : public Control, public ::testing::WithParamInterface<LightCase> {};

TEST_P(LightRequest, SendsAndRecords) {
  const LightCase& c = GetParam();
  Start(c.model);
  if (c.script) c.script(panel);
  const std::size_t mark = CommandCount();
  const base::Status st = c.request(*s);
  EXPECT_EQ(Text(st), c.error);
  if (c.sentinel != nullptr && !st) {
    EXPECT_TRUE(base::Is(st.error(), *c.sentinel));
  }
  EXPECT_EQ(CommandsFrom(mark), c.commands);
  if (c.light) {
    EXPECT_EQ(s->Status().Light, *c.light);
  }
  if (c.brightness >= 0) {
    EXPECT_EQ(s->Status().Brightness, c.brightness);
  }
  // None of these requests may publish the closing text, whether or not the cover is checked.
  EXPECT_FALSE(Published(kClosingText));
}

// The three readings a light-on uses to decide whether the cover is closed.
const Commands kReadings = {"GMOV", "GPOS", "GOPS"};
// Takes first by value and appends more to that copy.
Commands Then(Commands first, const Commands& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

void LitAt300(sim::Model& m) {
  m.lightOn = true;
  m.brightness = 300;
}

// On a closed cover a light-on reads the cover, then sets the brightness and switches on. Values
// above 4096 are sent as 4096, and values below 0 act as an off (SLBR0, SLON0) without readings.
// Without a motor no readings are made. A cover at 269 or still moving counts as open. An off
// sends both commands even when the first is refused, and joins both errors. SetBrightness clamps
// the same way and takes the read-back value; a failed read-back keeps the old brightness without
// an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, LightRequest,
    ::testing::Values(
        LightCase{"on", nullptr, nullptr, [](session::Session& s) { return s.LightOn(1200, false); },
                  Then(kReadings, {"SLBR1200", "SLON1"}), "", true, 1200},
        LightCase{"onClosedWithAutoClose", nullptr, nullptr, [](session::Session& s) { return s.LightOn(1200, true); },
                  Then(kReadings, {"SLBR1200", "SLON1"}), "", true, 1200},
        LightCase{"onAboveTheRange", nullptr, nullptr, [](session::Session& s) { return s.LightOn(5000, false); },
                  Then(kReadings, {"SLBR4096", "SLON1"}), "", true, 4096},
        LightCase{"onWithoutMotor",
                  NoMotor,
                  nullptr,
                  [](session::Session& s) { return s.LightOn(700, false); },
                  {"SLBR700", "SLON1"},
                  "",
                  true,
                  700},
        LightCase{"onCoverAt269", nullptr, [](sim::Panel& p) { p.Answer("GPOS", "(269)"); },
                  [](session::Session& s) { return s.LightOn(1200, false); }, kReadings, kCoverOpenText, false, 0,
                  &session::ErrCoverOpen},
        LightCase{"onCoverStillMoving", nullptr, [](sim::Panel& p) { p.Answer("GMOV", "(1)"); },
                  [](session::Session& s) { return s.LightOn(1200, true); }, kReadings, kCoverOpenText, false, 0,
                  &session::ErrCoverOpen},
        LightCase{"onReadingsFail", nullptr,
                  [](sim::Panel& p) {
                    p.Answer("GMOV", "!(busy)");
                    p.Answer("GOPS", "(x)");
                  },
                  [](session::Session& s) { return s.LightOn(1200, false); }, kReadings,
                  "device refused: busy\n[GOPS] returned \"x\"", false, 0},
        LightCase{"onBrightnessRefused", nullptr, [](sim::Panel& p) { p.Answer("SLBR", "!(busy)"); },
                  [](session::Session& s) { return s.LightOn(1200, false); }, Then(kReadings, {"SLBR1200"}),
                  kRefusedText, false, 0},
        LightCase{"onSwitchRefused", nullptr, [](sim::Panel& p) { p.Answer("SLON1", "!(busy)"); },
                  [](session::Session& s) { return s.LightOn(1200, false); }, Then(kReadings, {"SLBR1200", "SLON1"}),
                  kRefusedText, false, 0},
        LightCase{"onBelowTheRangeIsOff",
                  LitAt300,
                  nullptr,
                  [](session::Session& s) { return s.LightOn(-3, false); },
                  {"SLBR0", "SLON0"},
                  ""},
        LightCase{"onZeroOnAnOpenCover",
                  [](sim::Model& m) { OpenCoverAt(m, 0); },
                  nullptr,
                  [](session::Session& s) { return s.LightOn(0, false); },
                  {"SLBR0", "SLON0"},
                  ""},
        LightCase{"offBrightnessRefused",
                  LitAt300,
                  [](sim::Panel& p) { p.Answer("SLBR0", "!(busy)"); },
                  [](session::Session& s) { return s.LightOn(0, false); },
                  {"SLBR0", "SLON0"},
                  kRefusedText},
        LightCase{"offBothRefused",
                  LitAt300,
                  [](sim::Panel& p) {
                    p.Answer("SLBR0", "!(busy)");
                    p.Answer("SLON0", "(!500)");
                  },
                  [](session::Session& s) { return s.LightOn(0, false); },
                  {"SLBR0", "SLON0"},
                  "device refused: busy\ndevice error !500"},
        LightCase{
            "off", LitAt300, nullptr, [](session::Session& s) { return s.LightOff(); }, {"SLON0"}, "", false, 300},
        LightCase{"offRefused",
                  LitAt300,
                  [](sim::Panel& p) { p.Answer("SLON0", "!(busy)"); },
                  [](session::Session& s) { return s.LightOff(); },
                  {"SLON0"},
                  kRefusedText,
                  true,
                  300},
        LightCase{"brightness",
                  LitAt300,
                  nullptr,
                  [](session::Session& s) { return s.SetBrightness(1000); },
                  {"SLBR1000", "GLBR"},
                  "",
                  true,
                  1000},
        LightCase{"brightnessAboveTheRange",
                  LitAt300,
                  nullptr,
                  [](session::Session& s) { return s.SetBrightness(9999); },
                  {"SLBR4096", "GLBR"},
                  "",
                  true,
                  4096},
        LightCase{"brightnessBelowTheRange",
                  LitAt300,
                  nullptr,
                  [](session::Session& s) { return s.SetBrightness(-5); },
                  {"SLBR0", "GLBR"},
                  "",
                  true,
                  0},
        LightCase{"brightnessReadBackDifferently",
                  LitAt300,
                  [](sim::Panel& p) { p.Answer("GLBR", "(777)"); },
                  [](session::Session& s) { return s.SetBrightness(1000); },
                  {"SLBR1000", "GLBR"},
                  "",
                  true,
                  777},
        LightCase{"brightnessReadBackFails",
                  LitAt300,
                  [](sim::Panel& p) { p.Answer("GLBR", "!(busy)"); },
                  [](session::Session& s) { return s.SetBrightness(1000); },
                  {"SLBR1000", "GLBR"},
                  "",
                  true,
                  300},
        LightCase{"brightnessRefused",
                  LitAt300,
                  [](sim::Panel& p) { p.Answer("SLBR", "!(busy)"); },
                  [](session::Session& s) { return s.SetBrightness(1000); },
                  {"SLBR1000"},
                  kRefusedText,
                  true,
                  300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Control, BrightnessIsPublishedOnlyWhenReadBack) {
  Start(LitAt300);
  std::size_t published = recorder->Statuses().size();
  EXPECT_EQ(Text(s->SetBrightness(1500)), "");
  // A successful set-and-read-back publishes exactly one status, carrying the new brightness.
  ASSERT_EQ(recorder->Statuses().size(), published + 1);
  EXPECT_EQ(recorder->Statuses().back().Brightness, 1500);

  // A failed read-back publishes nothing and Status keeps 1500, even though the request succeeds.
  panel.Answer("GLBR", "!(busy)");
  published = recorder->Statuses().size();
  EXPECT_EQ(Text(s->SetBrightness(2500)), "");
  EXPECT_EQ(recorder->Statuses().size(), published);
  EXPECT_EQ(s->Status().Brightness, 1500);
}

TEST_F(Control, LightOnAndOffReadTheStatusAgain) {
  Start();
  // The poll is resumed here, so each light request must be followed by one more GSTA and a
  // published status that matches it.
  s->Resume();
  const int before = Count("GSTA");
  EXPECT_EQ(Text(s->LightOn(1200, false)), "");
  ASSERT_TRUE(panel.WaitFor("GSTA", 5s, before + 1));
  EXPECT_TRUE(recorder->WaitStatus([](const core::Status& st) { return st.Light && st.Brightness == 1200; }));
  EXPECT_EQ(Text(s->LightOff()), "");
  ASSERT_TRUE(panel.WaitFor("GSTA", 5s, before + 2));
  EXPECT_TRUE(recorder->WaitStatus([](const core::Status& st) { return !st.Light; }));
}

// --- heater ---

struct HeaterCase {
  const char* name;
  int initial;  // the panel's mode when the session opens
  std::function<void(sim::Panel&)> script;
  int mode;
  Commands commands;
  std::string error;
  int heater;  // the status afterwards
};

class HeaterRequest : public Control, public ::testing::WithParamInterface<HeaterCase> {};

TEST_P(HeaterRequest, SetsAndReadsBack) {
  const HeaterCase& c = GetParam();
  Start([&](sim::Model& m) { m.heaterMode = c.initial; });
  // The session's first status already shows the mode set in the model.
  ASSERT_EQ(s->Status().Heater, c.initial);
  if (c.script) c.script(panel);
  const std::size_t mark = CommandCount();
  EXPECT_EQ(Text(s->SetHeater(c.mode)), c.error);
  EXPECT_EQ(CommandsFrom(mark), c.commands);
  // Status changes only to a read-back that equals the request; otherwise it keeps the mode it
  // had.
  EXPECT_EQ(s->Status().Heater, c.heater);
  if (c.error.empty()) {
    EXPECT_EQ(recorder->Statuses().back().Heater, c.heater);
  }
}

// A read-back that differs from the request is an error, and the status keeps its earlier mode (0,
// or 2 when read back as 0). A failed read-back or a refused set returns the refusal text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaterRequest,
    ::testing::Values(
        HeaterCase{"automatic", 0, nullptr, 2, {"SHTM2", "GHTM"}, "", 2},
        HeaterCase{"off", 2, nullptr, 0, {"SHTM0", "GHTM"}, "", 0},
        HeaterCase{"readBackDifferently",
                   0,
                   [](sim::Panel& p) { p.Answer("GHTM", "(1)"); },
                   2,
                   {"SHTM2", "GHTM"},
                   "heater mode read back as 1",
                   0},
        HeaterCase{"readBackAsOff",
                   2,
                   [](sim::Panel& p) { p.Answer("GHTM", "(0)"); },
                   2,
                   {"SHTM2", "GHTM"},
                   "heater mode read back as 0",
                   2},
        HeaterCase{"readBackFails",
                   0,
                   [](sim::Panel& p) { p.Answer("GHTM", "!(busy)"); },
                   2,
                   {"SHTM2", "GHTM"},
                   kRefusedText,
                   0},
        HeaterCase{"setRefused", 0, [](sim::Panel& p) { p.Answer("SHTM", "!(busy)"); }, 2, {"SHTM2"}, kRefusedText, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
