/*
 * Tests the session engine against a simulated panel reached through the fixture's
 * pseudo-terminal. Each test opens a session with OpenOrDie, scripts the panel with Inject, Answer
 * or Unplug, then checks the results and what the recorder saw. The recorder's log lines and loss
 * reports are read back, often through WaitLosses because reports arrive from the session's own
 * threads. The cases cover missed replies, hang-ups, Close racing a waiting caller, unknown
 * commands, log redaction and truncation, and console input checks. Quick submits a Job with a 100
 * ms time-out so that dropped replies fail fast.
 */
#include <gtest/gtest.h>

#include <future>

#include "kr4/errors.h"
#include "session/errors.h"
#include "session/fixture.h"
#include "session/redact.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;

// A command with a short time-out, so missed replies cost little real time.
base::Result<std::string> Quick(session::Session& s, const std::string& cmd) {
  session::Job job;
  // The 100 ms limit is the one quoted back in the loss report checked in
  // ThreeMissedRepliesEndTheSessionWithOneReport.
  job.req = transport::Request{cmd, 100ms, false, false};
  return s.submit(std::move(job));
}

TEST_F(SessionTest, ThreeMissedRepliesEndTheSessionWithOneReport) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // The five dropped GPOS replies match the five GPOS calls below, so GLON is the only command
  // that gets an answer.
  panel.Inject("GPOS", sim::Fault{sim::Fault::Drop}, 5);
  EXPECT_FALSE(Quick(*s, "GPOS"));
  EXPECT_FALSE(Quick(*s, "GPOS"));
  EXPECT_TRUE(Quick(*s, "GLON"));  // any reply resets the count
  EXPECT_FALSE(Quick(*s, "GPOS"));
  EXPECT_FALSE(Quick(*s, "GPOS"));
  // Two misses since GLON reset the count is one below the limit, so no loss has been reported
  // yet.
  EXPECT_TRUE(recorder->Losses().empty());
  auto third = Quick(*s, "GPOS");
  ASSERT_FALSE(third);
  // The report comes from the session's side rather than from the failing call, so the test waits
  // for it instead of reading Losses at once.
  ASSERT_TRUE(recorder->WaitLosses(1));
  EXPECT_EQ(recorder->Losses().front(), "no reply to [GPOS] within 100ms");
  // Once the session has ended, a further command fails at once with ErrNotConnected instead of
  // waiting out another time-out.
  auto after = s->Cmd("GPOS");
  ASSERT_FALSE(after);
  EXPECT_TRUE(base::Is(after.error(), session::ErrNotConnected));
  // The pause gives any second report time to appear, so the size check proves the loss is
  // reported exactly once.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder->Losses().size(), 1u);
}

TEST_F(SessionTest, HangUpEndsTheSessionAtOnce) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Unplugging makes the link fail hard, so the command must fail well within a second instead of
  // waiting for a time-out.
  panel.Unplug();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s->Cmd("GPOS"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_TRUE(recorder->WaitLosses(1));
  EXPECT_EQ(recorder->Losses().size(), 1u);
}

TEST_F(SessionTest, LossDuringTheFirstPollFailsTheOpen) {
  panel.Inject("GMOV", sim::Fault{sim::Fault::Hold});
  // Open runs on its own thread because the held GMOV keeps the first poll, and so the open
  // itself, blocked until the panel is unplugged.
  auto opening = std::async(std::launch::async, [&] { return Open(); });
  ASSERT_TRUE(panel.WaitFor("GMOV", 5s));
  panel.Unplug();
  auto opened = opening.get();
  ASSERT_FALSE(opened);
  // A loss during the open comes back as the link's own error and is not turned into a loss
  // report.
  EXPECT_NE(opened.error().text(), "not connected");  // the link's own error
  EXPECT_TRUE(recorder->Losses().empty());
}

// Close from another thread lets a waiting caller go at once; the job the worker is running
// finishes first (here its held answer), and Close returns after it.
TEST_F(SessionTest, ClosingReleasesAWaitingCaller) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  panel.Inject("GPOS", sim::Fault{sim::Fault::Hold});
  std::future<void> closing;
  auto waiting = std::async(std::launch::async, [&] {
    session::Job job;
    job.req = transport::Request{"GPOS", 30s, false, false};  // outlasts every wait below
    return s->submit(std::move(job));
  });
  struct ReleaseAtEnd {  // whatever happens, the held answer goes before the threads are waited for
    sim::Panel& panel;
    ~ReleaseAtEnd() { panel.Release(); }
  } release{panel};
  ASSERT_TRUE(panel.WaitFor("GPOS", 5s, 2));  // once in the first poll, once now
  closing = std::async(std::launch::async, [&] { s->Close(); });
  // The caller must come back while its GPOS answer is still held, which shows that Close, not the
  // answer, released it.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the caller still waits for the held answer";
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "not connected");
  // Close is expected to still be blocked here, because the worker is inside the held job.
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout) << "Close did not wait for the running job";
  // Releasing the held answer lets the worker finish its job, which in turn lets Close return.
  panel.Release();
  EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
}

TEST_F(SessionTest, AClosedSessionAnswersNotConnectedEvenForJoinedReads) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Status is read before Close so the cover value comes from the opening poll.
  ASSERT_EQ(s->Status().Cover, "Closed");
  s->Close();
  // The light-on reads the cover three times; each answers "not connected".
  auto st = s->LightOn(100, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), session::ErrNotConnected)) << st.error().text();
  // The exact text shows the light-on passes the plain error through without wrapping it.
  EXPECT_EQ(st.error().text(), "not connected");
}

TEST_F(SessionTest, UnknownCommandsAreListedAsMissing) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // Before any unknown command, "missing" serializes as null rather than as an empty list.
  EXPECT_EQ(base::Dump(base::Json(s->Device())["missing"]), "null");
  auto r = s->Cmd("XYZW12");
  ASSERT_FALSE(r);
  EXPECT_TRUE(kr4::IsUnknown(r.error()));
  // Only the four-letter code is recorded; the argument "12" is not part of the missing entry.
  EXPECT_EQ(s->Device().Missing, std::vector<std::string>{"XYZW"});
  EXPECT_TRUE(s->isMissing("XYZW"));
}

TEST_F(SessionTest, LoggingMatrix) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // The trailing 1 limits this device error to a single GLBR answer, which is the quiet send
  // below.
  panel.Answer("GLBR", "(!500)", 1);
  // This reply carries a mailbox payload, so its rx line is logged only as "(…)".
  panel.Answer("GMBO", "(7|{\"password\":\"x\"})");
  // The hex argument after the pipe is hidden in the tx line, as logs[3] shows.
  panel.Answer("MBWR7|7b2270617373776f7264227d", "(OK)");
  // big is 397 'a', two two-byte characters in bytes 397 to 400, then 600 'b', 1001 bytes in all.
  std::string big(397, 'a');
  big += "\xc3\xbc\xc3\xbc";  // a two-byte character across byte 400
  big += std::string(600, 'b');
  panel.Answer("GCBF", big + "(OK)");
  // DEBG gets the same 1005-byte reply as GCBF but is logged in full, as logs[8] shows.
  panel.Answer("DEBG", big + "(OK)");
  // Clearing here drops the opening's log lines, so the indices below count only the commands that
  // follow.
  recorder->ClearLogs();

  EXPECT_TRUE(s->send("GPOS", true));   // quiet success: silent
  EXPECT_FALSE(s->send("GLBR", true));  // quiet failure: logged as poll
  EXPECT_TRUE(s->Cmd("GMBO7"));
  EXPECT_TRUE(s->Cmd("MBWR7|7b2270617373776f7264227d"));
  EXPECT_TRUE(s->Long("GCBF", 2s));
  EXPECT_TRUE(s->Long("DEBG", 2s));

  auto logs = recorder->LogTexts();
  // One line for the quiet failure plus a tx and rx pair for each of the four loud commands makes
  // 9.
  ASSERT_EQ(logs.size(), 9u);
  EXPECT_EQ(logs[0], "error !500) [poll]");
  EXPECT_EQ(logs[1], "tx [GMBO7]");
  EXPECT_EQ(logs[2], "rx (…)");
  EXPECT_EQ(logs[3], "tx [MBWR7|…]");
  EXPECT_EQ(logs[4], "rx (OK)");
  EXPECT_EQ(logs[5], "tx [GCBF]");
  // The total is big.size() plus the four bytes of "(OK)": 1001 + 4 = 1005.
  std::string total = std::to_string(big.size() + 4);
  // The rx line is cut at 400 bytes without splitting a character: bytes 399 and 400 form the
  // second two-byte character, so it is dropped and 399 bytes remain before the marker.
  EXPECT_EQ(logs[6], "rx " + std::string(397, 'a') + "\xc3\xbc" + "… (" + total + " bytes)");
  EXPECT_EQ(logs[7], "tx [DEBG]");
  EXPECT_EQ(logs[8], "rx " + big + "(OK)");
  // Every log entry carries a 12-character time stamp.
  for (const auto& l : recorder->Logs()) EXPECT_EQ(l.Time.size(), 12u) << l.Time;
}

TEST(Redaction, Commands) {
  // Only what follows the pipe of MBWR is hidden; a bare MBWR and other commands such as STRG270
  // pass through unchanged.
  EXPECT_EQ(session::redactCmd("MBWR12|00ff"), "MBWR12|…");
  EXPECT_EQ(session::redactCmd("MBWR"), "MBWR");
  EXPECT_EQ(session::redactCmd("STRG270"), "STRG270");
  // An incomplete reply counts as a time-out, while a disconnect message from the port does not.
  EXPECT_TRUE(session::isTimeout("incomplete reply to [GPOS]: \"(4\""));
  EXPECT_FALSE(session::isTimeout("read /dev/pts/3: the port was disconnected"));
}

TEST_F(SessionTest, Console) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  struct Case {
    std::string line;
    std::string error;  // empty: sent
    std::string sent;
  } cases[] = {
      {"gpo", "commands have 4 letters, e.g. GPOS or STRG270", ""},
      {"  [gpos]  ", "", "GPOS"},
      {"strg100", "", "STRG100"},
      {"rbot", "[RBOT] is not available in the console (use the Device tab)", ""},
      {"UFRM10|ab", "[UFRM] is not available in the console (use the Device tab)", ""},
      {"GPOS][RBOT", "a console command cannot contain [, ] or control characters", ""},
      {"GPOS\nRBOT", "a console command cannot contain [, ] or control characters", ""},
      {"ustg", "", "USTG"},
  };
  for (const auto& c : cases) {
    // The count taken before each line lets a rejected line be checked for having sent nothing.
    std::size_t before = CommandCount();
    auto r = s->Raw(c.line);
    if (c.error.empty()) {
      // An accepted line reaches the panel trimmed, stripped of its brackets and in upper case.
      ASSERT_TRUE(panel.WaitFor(c.sent, 2s)) << c.line;
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().text(), c.error);
      // A rejected line must not reach the panel at all.
      EXPECT_EQ(CommandCount(), before) << c.line;
    }
  }
  panel.Answer("DEBG", "line one\r\nline two\r\n(OK)");
  auto dump = s->Raw("debg");
  ASSERT_TRUE(dump) << dump.error().text();
  // Raw returns the text before "(OK)", with its inner CRLF kept and the last one dropped.
  EXPECT_EQ(*dump, "line one\r\nline two");
}

}  // namespace
