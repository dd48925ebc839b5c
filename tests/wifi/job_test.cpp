// Operation jobs against the simulated module's job table.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "base/format.h"
#include "sim/wifi_jobs.h"
#include "support/clock_pump.h"
#include "sim/wifi_module.h"
#include "wifi/client.h"
#include "wifi/job.h"

using namespace std::chrono_literals;

namespace {

class JobTest : public ::testing::Test {
 protected:
  // Runs one operation; the clock moves on 250 ms whenever the operation
  // waits between its job reads and no request is on its way.
  wifi::Client::JobOutcome Run(const base::Json& members, base::Context::Duration timeout = 20s) {
    // The context gets 10 s beyond the operation's own timeout, so the operation's limit, not the
    // context's, ends a job that never completes.
    auto ctx = base::Context::Background(clock).WithTimeout(timeout + 10s);
    return testing_support::Pump(clock, 1, [&] { return client.Operation(ctx, members, timeout); },
                                 [this] { return module.Idle(); });
  }
  // Counts job-table reads, which is how many times the operation polled its job.
  int Reads() const { return module.Count("GET", "/api/v2/operations"); }

  sim::WifiModule module;
  sim::ModuleJobs jobs{module};
  testing_support::FollowedClock clock;
  wifi::Client client{module.host(), "ua"};
};

// Builds the expected text of an unknown outcome: that error's own text followed by the detail in
// parentheses.
std::string Unknown(const std::string& detail) { return wifi::ErrOutcomeUnknown.text() + " (" + detail + ")"; }

TEST_F(JobTest, SuccessCarriesTheJobsValuesAndANewRequestId) {
  // Two Running answers before the success give three reads in all.
  jobs.Plan({.runningReads = 2});
  auto out = Run({{"operation", "settings.read"}});
  ASSERT_TRUE(out.error) << out.error.error().text();
  ASSERT_TRUE(out.job);
  EXPECT_EQ(out.job->State, "Succeeded");
  EXPECT_EQ(out.job->Values.at("GOBT"), "(2000)");
  EXPECT_EQ(Reads(), 3);
  auto out2 = Run({{"operation", "backup.save"}});
  ASSERT_TRUE(out2.error);

  auto posted = jobs.Jobs();
  ASSERT_EQ(posted.size(), 2u);
  // Each post carries a request id made of "cp-" and 16 hex digits, new for every operation. The
  // returned job carries the id of the post that created it.
  const std::regex form("cp-[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(posted[0].requestId, form)) << posted[0].requestId;
  EXPECT_TRUE(std::regex_match(posted[1].requestId, form));
  EXPECT_NE(posted[0].requestId, posted[1].requestId);
  EXPECT_EQ(out.job->RequestID, posted[0].requestId);
}

TEST_F(JobTest, AnAcceptanceAlreadyDoneEndsWithoutAJobRead) {
  // When the acceptance already reports the job done, no job read follows.
  jobs.Plan({.acceptDone = true});
  auto out = Run({{"operation", "backup.save"}});
  EXPECT_TRUE(out.error);
  EXPECT_EQ(Reads(), 0);
}

// One row per non-success ending, with the expected error text and how the result is shaped.
struct Ending {
  const char* name;
  sim::JobPlan plan;
  std::string text;  // the error's text
  bool unknown;      // ErrOutcomeUnknown, through its wrapping
  bool job;          // a job comes back
};

TEST_F(JobTest, EndingsOtherThanSuccess) {
  // Error texts are trimmed of surrounding whitespace. A supersession without text names its
  // state. A module restart or a replaced job during running, or an answer for another request id,
  // give an unknown outcome. The last of these returns no job, since the answer is not this job's.
  const std::vector<Ending> table{
      {"failed", {.state = "Failed", .error = "  motor stalled \n"}, "motor stalled", false, true},
      {"superseded", {.state = "Superseded"}, "superseded by a newer panel action: Superseded", false, true},
      {"superseded with text", {.state = "Superseded", .error = "panel.restart"},
       "superseded by a newer panel action: panel.restart", false, true},
      {"outcome unknown", {.state = "OutcomeUnknown", .error = " the panel stopped answering "},
       Unknown("the panel stopped answering"), true, true},
      {"module restarted", {.runningReads = 3, .restartModule = true}, Unknown("the WiFi module restarted"), true,
       true},
      {"job replaced", {.runningReads = 3, .replace = true}, Unknown("another operation replaced it"), true, true},
      {"another request", {.answerRequest = "cp-0000000000000000"},
       Unknown("the module answered for another request"), true, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    jobs.Plan(c.plan);
    auto out = Run({{"operation", "backup.save"}});
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.error.error().text(), c.text);
    EXPECT_EQ(base::Is(out.error.error(), wifi::ErrOutcomeUnknown), c.unknown);
    EXPECT_EQ(out.job.has_value(), c.job);
    // Known endings are OpError values carrying the job, whose state matches the planned one.
    if (!c.unknown) {
      const auto* op = base::As<wifi::OpError>(out.error.error());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(op->job.State, c.plan.state);
    }
  }
}

TEST_F(JobTest, EightFailedReadsInARowEndTheJobSevenDoNot) {
  jobs.Plan({});
  // Seven failing reads followed by a success still succeed after eight reads.
  module.Script("GET", "/api/v2/operations", {500, "{}"}, 7);
  auto out = Run({{"operation", "backup.save"}});
  EXPECT_TRUE(out.error);
  EXPECT_EQ(Reads(), 8);

  jobs.Plan({});
  // Eight failures in a row end the operation as unknown. The text carries the last read's HTTP
  // error, and the job holds the last state seen, Running.
  module.Script("GET", "/api/v2/operations", {500, "{}"}, 8);
  out = Run({{"operation", "backup.save"}});
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.error.error().text(), Unknown(module.host() + ": HTTP 500"));
  ASSERT_TRUE(out.job);
  EXPECT_EQ(out.job->State, "Running");
}

TEST_F(JobTest, AJobThatNeverEndsRunsOutOfTimeAndBlocksTheNextOne) {
  // Confirms the duration format the timeout message uses.
  EXPECT_EQ(base::FormatDuration(130s), "2m10s");
  jobs.Plan({.stall = true});
  auto out = Run({{"operation", "calibration.auto"}, {"confirm", true}}, 2s);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.error.error().text(), Unknown("no completion within 2s"));
  EXPECT_TRUE(base::Is(out.error.error(), wifi::ErrOutcomeUnknown));

  // The module refuses a job while one runs: surely not taken, so this is
  // the refusal itself and not an unknown outcome.
  out = Run({{"operation", "backup.save"}});
  ASSERT_FALSE(out.error);
  EXPECT_FALSE(base::Is(out.error.error(), wifi::ErrOutcomeUnknown));
  EXPECT_EQ(out.error.error().text(), "conflict: operation calibration.auto (job 1) is still running");
  EXPECT_FALSE(out.job);
}

TEST_F(JobTest, APostWithoutAnAnswerAfterItWentOutIsOfUnknownOutcome) {
  ASSERT_TRUE(client.State(base::Context::Background(clock)));  // the token, so the post goes first
  module.Script("POST", "/api/v2/operations", {.hold = true}, 1);
  auto ctx = base::Context::Background(clock);
  auto fut = std::async(std::launch::async, [&] { return client.Operation(ctx, {{"operation", "backup.save"}}, 20s); });
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/operations", 1));
  // The real-time pause lets the post get under way before the clock moves.
  std::this_thread::sleep_for(20ms);
  // Advancing by the client's request timeout ends the post with no answer. Because the post went
  // out, the module may have taken it, so the outcome is unknown and no job comes back.
  clock.Advance(wifi::Client::kRequestTimeout);
  auto out = fut.get();
  module.Release();
  ASSERT_FALSE(out.error);
  EXPECT_TRUE(base::Is(out.error.error(), wifi::ErrOutcomeUnknown));
  EXPECT_EQ(out.error.error().text(),
            Unknown("cannot reach " + module.host() + ": no answer within 4s: deadline exceeded"));
  EXPECT_FALSE(out.job);
}

TEST_F(JobTest, HelpersForLogsAndOutput) {
  // Each of \n, \r, \t and \x7f becomes one space.
  EXPECT_EQ(wifi::LogSafe("ok\nerror forged\r\tx\x7f"), "ok error forged  x ");
  // In these cases describe leaves out operation and request_id, drops the value and wifi_password
  // members, turns a newline in a value into a space, and gives an empty string when only the
  // operation is present.
  EXPECT_EQ(wifi::describe({{"operation", "calibration.manual"}, {"request_id", "cp-1"}, {"confirm", true},
                            {"open", 500}, {"closed", 2500}}),
            " confirm=true open=500 closed=2500");
  EXPECT_EQ(wifi::describe({{"operation", "settings.set"}, {"key", "ap_password"}, {"value", "hunter2"}}),
            " key=ap_password");
  EXPECT_EQ(wifi::describe({{"operation", "x"}, {"wifi_password", "s"}, {"name", "a\nb"}}), " name=a b");
  EXPECT_EQ(wifi::describe({{"operation", "settings.read"}}), "");
  wifi::Job j;
  // For this output, the [diag] and [x] lines and the trailing blank lines are dropped, while
  // "[partial" and "ok]" stay.
  j.Output = "[diag]\nuptime 1\n[partial\nok]\n[x]\n\n";
  EXPECT_EQ(wifi::output(j), "uptime 1\n[partial\nok]");
}

}  // namespace
