/*
 * Tests a session's maintenance operations (restart, diagnostic dumps, calibration and firmware
 * upload) against the simulated panel and manual clock supplied by the SessionTest fixture. Each
 * test opens a session for a product number through OpenProduct, notes CommandCount before the
 * operation, and then uses Sent to check which commands went out afterwards, along with the
 * returned text, logs and errors. Calls that block on the clock or on a held panel run on
 * std::async threads. The test moves the manual clock, waits for sleepers, and calls Finished so
 * that a stuck call is freed instead of hanging the run. Several tests also check that the status
 * poll stays silent while a long command runs and resumes once it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <utility>

#include "session/errors.h"
#include "session/fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;

// Info line logged before a delayed restart; Line fills %d with the whole seconds still to wait.
const std::string kStoreLine = "Waiting %d s for the panel to store recent changes before restarting…";
// Text that Debug places between the diagnostic dump and the servo register dump.
const std::string kSeparator = "\n---- STS REGISTERS (MDBG) ----\n";

class Maintenance : public SessionTest {
 protected:
  // Sets the product number on the simulated panel before opening, so product-dependent behaviour
  // (servo, motor, hobby servo) follows from it. The RBOT fault with count -1 keeps dropping every
  // restart, so a test that reboots never sees the panel answer again.
  void OpenProduct(int product) {
    panel.Edit([product](sim::Model& m) { m.product = product; });
    panel.Inject("RBOT", sim::Fault{sim::Fault::Drop}, -1);  // a restarting panel answers nothing
    s = OpenOrDie();
    // ASSERT inside a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(s);
  }

  // The commands received from `from` on whose text begins with one of the prefixes.
  std::vector<std::string> Sent(std::size_t from, std::initializer_list<std::string> prefixes) const {
    std::vector<std::string> out;
    for (const auto& c : CommandsFrom(from)) {
      // A command is kept if any prefix matches. The order of the result follows the order in
      // which the panel received the commands.
      if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return c.starts_with(p); })) {
        out.push_back(c);
      }
    }
    return out;
  }

  std::vector<std::string> InfoLines() const {
    std::vector<std::string> out;
    for (const auto& l : recorder->Logs()) {
      // Keeps only the text of entries whose Kind is "info", so transmit and receive traces are
      // left out.
      if (l.Kind == "info") out.push_back(l.Text);
    }
    return out;
  }

  // Waits (real time) for a call that runs on its own thread; a call stuck on the
  // manual clock is freed by moving the clock far ahead, so a failure never hangs.
  template <class T>
  bool Finished(std::future<T>& f, std::chrono::milliseconds limit = 5s) {
    // If the call is not ready within the real-time limit, the manual clock jumps one hour so that
    // any sleep it is stuck in ends. Then f.wait() can return, and false reports the failure.
    if (f.wait_for(limit) == std::future_status::ready) return true;
    manual->Advance(1h);
    f.wait();
    return false;
  }

  // Checks that the status poll sends nothing: a status read returns at once, and the poller's
  // turns pass quietly. Returns the read, which the caller keeps until the panel answers again
  // (a read that waits behind the running command would otherwise block here).
  std::future<void> CheckPollIdle() {
    const std::size_t before = CommandCount();
    // A status read should not wait for the panel. If it does, the 2 s check below fails, but the
    // future still has to be returned rather than dropped: a std::async future blocks in its
    // destructor.
    auto refreshing = std::async(std::launch::async, [this] { s->Refresh(); });
    EXPECT_EQ(refreshing.wait_for(2s), std::future_status::ready) << "a status read waited for the panel";
    // Moves the clock past a poll interval; AwaitSleepers(1) then confirms the poller ran its turn
    // and went back to sleep.
    manual->Advance(3s);
    EXPECT_TRUE(manual->AwaitSleepers(1));
    // Gives the poller real time to send anything it might still send before the count is
    // compared.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CommandCount(), before);
    return refreshing;
  }

  // Waits (real time) until the status poll has sent `code` at least `count` times in all.
  bool PolledTimes(const std::string& code, int count) { return panel.WaitFor(code, 5s, count); }
  // Counts exact matches across every command since the session opened, not only since a test's
  // starting point.
  int Count(const std::string& code) const {
    auto all = CommandsFrom(0);
    return static_cast<int>(std::count(all.begin(), all.end(), code));
  }
};

// format must contain "%d". Otherwise find returns npos and replace throws std::out_of_range.
// Example: Line(kStoreLine, 5) gives "Waiting 5 s …".
std::string Line(const std::string& format, int seconds) {
  std::string out = format;
  out.replace(out.find("%d"), 2, std::to_string(seconds));
  return out;
}

// --- restart ---

TEST_F(Maintenance, RebootWaitsUntilRecentChangesAreStored) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  ASSERT_TRUE(s->Cmd("SLBR100"));
  // SLBR100 is a storing command with a 6 s store window. After 1.3 s, 4.7 s remain, and the
  // logged line rounds this up to 5.
  manual->Advance(1300ms);  // 4.7 s of the 6 s remain
  recorder->ClearLogs();
  const std::size_t before = CommandCount();

  auto rebooting = std::async(std::launch::async, [&] { return s->Reboot(); });
  // Two sleepers on the manual clock: the poller's turn and the restart's wait for the store
  // window.
  ASSERT_TRUE(manual->AwaitSleepers(2));  // the poller and the restart
  EXPECT_EQ(InfoLines(), std::vector<std::string>{Line(kStoreLine, 5)});

  // After 4 s, 0.7 s of the window is still left, so RBOT must not have been sent yet.
  manual->Advance(4s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rebooting.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(Sent(before, {"RBOT"}).empty());

  // The remaining 0.7 s ends the window. RBOT then goes out, and Reboot succeeds even though the
  // dropping fault means no answer ever comes back.
  manual->Advance(700ms);
  ASSERT_TRUE(Finished(rebooting));
  auto r = rebooting.get();
  EXPECT_TRUE(r) << r.error().text();
  ASSERT_TRUE(panel.WaitFor("RBOT", 5s));
  EXPECT_EQ(Sent(before, {"RBOT"}), std::vector<std::string>{"RBOT"});
  auto logs = recorder->LogTexts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "tx [RBOT]"), logs.end());
}

// A restart waits only after a storing command (here SLBR and STRG) issued within the last 6 s. A
// storing command issued 10 s earlier, or any other command, sends RBOT at once with no info line.
TEST_F(Maintenance, OnlyStoringCommandsDelayARestart) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  struct Case {
    std::string cmd;
    base::Clock::Duration since;
    int waitSeconds;  // 0: RBOT goes out at once
  } cases[] = {
      {"SLBR100", 0s, 6}, {"STRG270", 0s, 6}, {"SLBR100", 10s, 0}, {"STOP", 0s, 0},
      {"SMOV", 0s, 0},    {"SLON0", 0s, 0},   {"GPOS", 0s, 0},
  };
  int restarts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    // Ten seconds let any earlier case's store window run out, so each case starts without a
    // pending wait.
    manual->Advance(10s);  // earlier writes are stored by now
    ASSERT_TRUE(s->Cmd(c.cmd));
    manual->Advance(c.since);
    recorder->ClearLogs();
    const std::size_t before = CommandCount();
    auto rebooting = std::async(std::launch::async, [&] { return s->Reboot(); });
    if (c.waitSeconds > 0) {
      ASSERT_TRUE(manual->AwaitSleepers(2));
      EXPECT_TRUE(Sent(before, {"RBOT"}).empty());
      // Moving exactly the wait length ends the window. The info line shows the full 6 s, because
      // the reboot starts with no time elapsed since the command.
      manual->Advance(std::chrono::seconds(c.waitSeconds));
      EXPECT_EQ(InfoLines(), std::vector<std::string>{Line(kStoreLine, c.waitSeconds)});
    }
    ASSERT_TRUE(Finished(rebooting));
    EXPECT_TRUE(rebooting.get());
    if (c.waitSeconds == 0) {
      EXPECT_TRUE(InfoLines().empty());
    }
    // WaitFor counts RBOT over the whole session, so the expected total grows by one with every
    // case.
    ASSERT_TRUE(panel.WaitFor("RBOT", 5s, ++restarts));
    EXPECT_EQ(Sent(before, {"RBOT"}), std::vector<std::string>{"RBOT"});
  }
}

TEST_F(Maintenance, ClosedSessionRefusesEveryOperation) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(4));
  s->Close();
  const std::size_t before = CommandCount();
  // Every refused call must carry ErrNotConnected. The unchanged CommandCount at the end shows
  // that none of them reached the panel.
  auto notConnected = [](const base::Error& e) { return base::Is(e, session::ErrNotConnected); };
  auto reboot = s->Reboot();
  ASSERT_FALSE(reboot);
  EXPECT_TRUE(notConnected(reboot.error()));
  auto debug = s->Debug();
  ASSERT_FALSE(debug);
  EXPECT_TRUE(notConnected(debug.error()));
  auto upload = s->Upload(std::string(10, 'x'), nullptr);
  ASSERT_FALSE(upload);
  EXPECT_TRUE(notConnected(upload.error()));
  auto calibrate = s->Calibrate();
  ASSERT_FALSE(calibrate);
  EXPECT_TRUE(notConnected(calibrate.error()));
  EXPECT_EQ(CommandCount(), before);
}

// --- dumps ---

TEST_F(Maintenance, DebugAddsTheRegisterDumpOfASerialBusServo) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(4));
  // The trailing "\r\n(OK)" is stripped from each dump, and the register dump is appended after
  // kSeparator.
  panel.Answer("DEBG", "uptime 12\r\nerrors 0\r\n(OK)");
  panel.Answer("MDBG", "reg 0x10=7\r\n(OK)");
  const std::size_t before = CommandCount();
  auto dump = s->Debug();
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_EQ(*dump, "uptime 12\r\nerrors 0" + kSeparator + "reg 0x10=7");
  EXPECT_EQ(Sent(before, {"DEBG", "MDBG"}), (std::vector<std::string>{"DEBG", "MDBG"}));
  // MotorDebug returns the register dump on its own, without the diagnostic part or the separator.
  auto regs = s->MotorDebug();
  ASSERT_TRUE(regs) << regs.error().text();
  EXPECT_EQ(*regs, "reg 0x10=7");
}

TEST_F(Maintenance, DebugWithoutServoSendsOnlyTheDiagnosticDump) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  panel.Answer("DEBG", "uptime 12\r\n(OK)");
  const std::size_t before = CommandCount();
  auto dump = s->Debug();
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_EQ(*dump, "uptime 12");
  auto regs = s->MotorDebug();
  ASSERT_FALSE(regs);
  EXPECT_EQ(regs.error().text(), "this product has no serial-bus servo");
  // Product 1 has no serial-bus servo, so MDBG is never sent and Debug returns the diagnostic text
  // unchanged.
  EXPECT_EQ(Sent(before, {"DEBG", "MDBG"}), std::vector<std::string>{"DEBG"});
}

TEST_F(Maintenance, FailingRegisterDumpLeavesTheDiagnosticDump) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(4));
  panel.Answer("DEBG", "uptime 12\r\n(OK)");
  panel.Answer("MDBG", "reg 0x10=7\r\n(OK)");
  // A device error on MDBG is dropped from the result and Debug still succeeds. Because the fault
  // is passing, the next Debug sends MDBG again and gets the register dump.
  panel.Inject("MDBG", sim::Fault{sim::Fault::DeviceError, 0ms, "555"});  // a passing fault: asked again next time
  std::size_t before = CommandCount();
  auto dump = s->Debug();
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_EQ(*dump, "uptime 12");
  dump = s->Debug();
  ASSERT_TRUE(dump) << dump.error().text();
  EXPECT_EQ(*dump, "uptime 12" + kSeparator + "reg 0x10=7");
  EXPECT_EQ(Sent(before, {"DEBG", "MDBG"}), (std::vector<std::string>{"DEBG", "MDBG", "DEBG", "MDBG"}));

  // An MDBG the panel does not know is remembered for the session: of the two Debug calls, only
  // the first sends MDBG.
  panel.Unknown("MDBG");  // firmware without the register dump: asked once only
  before = CommandCount();
  for (int i = 0; i < 2; ++i) {
    dump = s->Debug();
    ASSERT_TRUE(dump) << dump.error().text();
    EXPECT_EQ(*dump, "uptime 12");
  }
  EXPECT_EQ(Sent(before, {"DEBG", "MDBG"}), (std::vector<std::string>{"DEBG", "MDBG", "DEBG"}));
}

TEST_F(Maintenance, FailingDiagnosticDumpIsReturned) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(4));
  // If DEBG itself fails, its error is returned and the register dump is never requested.
  panel.Answer("DEBG", "(!555)");
  const std::size_t before = CommandCount();
  auto dump = s->Debug();
  ASSERT_FALSE(dump);
  EXPECT_EQ(dump.error().text(), "device error !555");
  EXPECT_EQ(Sent(before, {"DEBG", "MDBG"}), std::vector<std::string>{"DEBG"});
}

// --- calibration ---

TEST_F(Maintenance, CalibrateFallsBackToTheOlderCommandForGood) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  // If CALD is unknown, Calibrate falls back to CALI and remembers that choice. The second call
  // therefore sends CALI without trying CALD first, giving the sequence CALD, CALI, CALI.
  panel.Unknown("CALD");
  panel.Answer("CALI", "closing\r\nopening\r\ndone\r\n(OK)");
  const std::size_t before = CommandCount();
  auto out = s->Calibrate();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "closing\r\nopening\r\ndone");
  out = s->Calibrate();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(Sent(before, {"CAL"}), (std::vector<std::string>{"CALD", "CALI", "CALI"}));
}

TEST_F(Maintenance, CalibrateReportsTheFailedMeasurement) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  panel.Answer("CALD", "(!300)");
  const std::size_t before = CommandCount();
  auto out = s->Calibrate();
  ASSERT_FALSE(out);
  // The device code from CALD is turned into a described error message, and the operation shown in
  // the status is cleared afterwards.
  EXPECT_EQ(out.error().text(), "automatic calibration failed: current measurement failed (!300)");
  EXPECT_EQ(Sent(before, {"CAL"}), std::vector<std::string>{"CALD"});
  EXPECT_EQ(s->Status().Operation, "");
}

TEST_F(Maintenance, CalibrateNeedsAMotor) {
  // Product 2 has no motorized cover, so Calibrate is refused before anything is sent.
  ASSERT_NO_FATAL_FAILURE(OpenProduct(2));
  const std::size_t before = CommandCount();
  auto out = s->Calibrate();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "this product has no motorized cover");
  EXPECT_EQ(CommandCount(), before);
}

TEST_F(Maintenance, CalibrationShowsItsOperationAndPausesThePoll) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  panel.Answer("CALD", "done\r\n(OK)");
  // The hold fault keeps CALD unanswered until panel.Release(). This keeps the calibration running
  // while the status and the poll are checked.
  panel.Inject("CALD", sim::Fault{sim::Fault::Hold});
  auto calibrating = std::async(std::launch::async, [&] { return s->Calibrate(); });
  ASSERT_TRUE(panel.WaitFor("CALD", 5s));
  ASSERT_TRUE(recorder->WaitStatus([](const core::Status& st) { return st.Operation == "Calibrating…"; }));
  EXPECT_EQ(s->Status().Operation, "Calibrating…");

  // refreshing must outlive Release: the read may be waiting behind CALD, and destroying the
  // std::async future would block until it ends.
  auto refreshing = CheckPollIdle();

  const int polled = Count("GMOV");
  panel.Release();
  ASSERT_TRUE(Finished(calibrating));
  auto out = calibrating.get();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "done");
  EXPECT_EQ(s->Status().Operation, "");
  EXPECT_TRUE(recorder->WaitStatus([](const core::Status& st) { return st.Operation.empty(); }));
  // Once the operation ends, the poll reads once right away (one more GMOV). An explicit Refresh
  // then triggers another.
  EXPECT_TRUE(PolledTimes("GMOV", polled + 1));  // read once more right after
  s->Refresh();
  EXPECT_TRUE(PolledTimes("GMOV", polled + 2));
}

TEST_F(Maintenance, ManualCalibrationChecksItsRange) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  panel.Answer("CALM", "(OK)");
  struct Case {
    int open, closed;
    // Bounds are inclusive: open 300–700 and closed 2300–2700. The first four cases sit one step
    // outside a bound and are refused without sending. The last two sit exactly on the bounds and
    // are sent as CALM<open>|<closed>.
    std::string sent;  // empty: refused before sending
  } cases[] = {
      {299, 2500, ""},
      {701, 2500, ""},
      {500, 2299, ""},
      {500, 2701, ""},
      {700, 2300, "CALM700|2300"},
      {300, 2700, "CALM300|2700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.open) + "/" + std::to_string(c.closed));
    const std::size_t before = CommandCount();
    auto st = s->CalibrateManual(c.open, c.closed);
    if (c.sent.empty()) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), "open position must be 300–700 and closed position 2300–2700");
      EXPECT_EQ(CommandCount(), before);
    } else {
      EXPECT_TRUE(st) << st.error().text();
      EXPECT_EQ(Sent(before, {"CALM"}), std::vector<std::string>{c.sent});
    }
  }
  // A device error reply to CALM is reported as the session's generic device error text.
  panel.Answer("CALM", "(!555)");
  auto st = s->CalibrateManual(500, 2500);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "device error !555");
}

TEST_F(Maintenance, ManualCalibrationOnlyForTheHobbyServo) {
  // Product 3 is refused before any command. The message names the one product and servo kind that
  // allow manual calibration.
  ASSERT_NO_FATAL_FAILURE(OpenProduct(3));
  const std::size_t before = CommandCount();
  auto st = s->CalibrateManual(500, 2500);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "manual calibration is only available for the KR4 with a hobby servo");
  EXPECT_EQ(CommandCount(), before);
}

// --- firmware upload ---

std::string Image() {
  // A 1000-byte image filled with a fixed arithmetic pattern, so every call yields identical bytes
  // to compare against panel.Uploads().
  std::string image(1000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return image;
}
// Header the panel is expected to receive for Image(). The number after UFRM matches the image
// length of 1000.
const std::string kImageHeader = "UFRM1000|10046f077f2082ac19676b8079f1cb1a";

class Progress {
 public:
  // Records each (done, total) report under a mutex, because reports may arrive from the session's
  // worker thread while the test reads Calls.
  session::Session::Progress Callback() {
    return [this](int done, int total) {
      std::lock_guard lock(mu_);
      calls_.emplace_back(done, total);
    };
  }
  std::vector<std::pair<int, int>> Calls() const {
    // Returns a copy taken under the lock, so the caller never reads the vector while the worker
    // appends to it.
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<int, int>> calls_;
};

TEST_F(Maintenance, UploadSendsHeaderAndImage) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  recorder->ClearLogs();
  const std::size_t before = CommandCount();
  Progress progress;
  auto st = s->Upload(Image(), progress.Callback());
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(Sent(before, {"UFRM"}), std::vector<std::string>{kImageHeader});
  EXPECT_EQ(panel.Uploads(), std::vector<std::string>{Image()});
  // The image bytes are not logged. Only their count follows the header in the transmit line.
  EXPECT_EQ(recorder->LogTexts(), (std::vector<std::string>{"tx [" + kImageHeader + "] + 1000 bytes", "rx (OK)"}));
  // For a 1000-byte image, progress is reported after the first 256 bytes and at the end.
  EXPECT_EQ(progress.Calls(), (std::vector<std::pair<int, int>>{{256, 1000}, {1000, 1000}}));
}

TEST_F(Maintenance, UploadJudgesThePanelsReply) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  struct Case {
    std::string reply, error;
  } cases[] = {
      {"(BUSY)", "unexpected reply \"(BUSY)\""},
      {"ready)", "unexpected reply \"ready)\""},  // malformed: unexpected all the same
      {"(!200)", "firmware upload failed: checksum mismatch (!200)"},
      {"(!201)", "firmware upload failed: file too short (transfer interrupted) (!201)"},
      {"!(flash locked)", "device refused: flash locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case answers a single upload, so panel.Uploads() grows by exactly one per case.
    panel.Answer("UFRM", c.reply, 1);
    auto st = s->Upload(Image(), nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
  auto empty = s->Upload("", nullptr);
  ASSERT_FALSE(empty);
  // An empty image is refused before anything is sent, which is why the upload count equals the
  // number of cases.
  EXPECT_EQ(empty.error().text(), "empty firmware image");
  EXPECT_EQ(panel.Uploads().size(), std::size(cases));
}

TEST_F(Maintenance, UploadPausesThePollUntilItEnds) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  // A failed upload resumes the poll too.
  panel.Answer("UFRM", "(!200)", 1);
  // A failed upload must also resume the poll. The following Refresh therefore produces one more
  // GMOV.
  ASSERT_FALSE(s->Upload(Image(), nullptr));
  int polled = Count("GMOV");
  s->Refresh();
  EXPECT_TRUE(PolledTimes("GMOV", polled + 1));

  panel.Inject("UFRM", sim::Fault{sim::Fault::Hold});
  auto uploading = std::async(std::launch::async, [&] { return s->Upload(Image(), nullptr); });
  // The count of 2 waits for the second header, since the failed upload above already sent the
  // first.
  ASSERT_TRUE(panel.WaitFor(kImageHeader, 5s, 2));
  // As in the calibration test, the returned read is kept until after Release so that its future's
  // destructor cannot block.
  auto refreshing = CheckPollIdle();

  polled = Count("GMOV");
  panel.Release();
  ASSERT_TRUE(Finished(uploading));
  auto st = uploading.get();
  EXPECT_TRUE(st) << st.error().text();
  s->Refresh();
  EXPECT_TRUE(PolledTimes("GMOV", polled + 1));
}

TEST_F(Maintenance, ClosingDuringAnUploadReleasesTheCaller) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  panel.Inject("UFRM", sim::Fault{sim::Fault::Hold});
  auto uploading = std::async(std::launch::async, [&] { return s->Upload(Image(), nullptr); });
  ASSERT_TRUE(panel.WaitFor(kImageHeader, 5s));
  // The worker finishes the upload after the caller has left; Close waits for it.
  auto closing = std::async(std::launch::async, [&] { s->Close(); });
  ASSERT_EQ(uploading.wait_for(5s), std::future_status::ready);
  auto st = uploading.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), session::ErrNotConnected));
  panel.Release();
  // Close can only finish once the released worker completes the upload.
  EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
}

TEST_F(Maintenance, NoProgressReportAfterTheUploadHasReturned) {
  ASSERT_NO_FATAL_FAILURE(OpenProduct(1));
  // With 100000 bytes there are several progress reports after the first one, so a late report
  // would be counted.
  const std::string image(100000, 'x');  // progress at 256 bytes, every 16384 bytes and at the end
  // Flags are shared_ptr so that the callback, which the worker may still hold after Upload
  // returns, never touches a destroyed local.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto late = std::make_shared<std::atomic<int>>(0);
  session::Session* raw = s.get();
  // The first report closes the session (from the worker, as an emitter could); the caller is let
  // go while the worker is still writing the image.
  auto st = s->Upload(image, [raw, returned, late](int done, int) {
    if (*returned) ++*late;
    // Closing from inside the first report makes Upload return while the worker keeps writing the
    // rest of the image.
    if (done == 256) raw->Close();
  });
  *returned = true;
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), session::ErrNotConnected));
  // Waits up to about 5 s of real time for the worker to finish writing the image.
  for (int i = 0; i < 5000 && panel.Uploads().empty(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(panel.Uploads().size(), 1u);  // the worker finished writing
  // An extra pause so that any report the worker sends after finishing would have arrived before
  // late is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(late->load(), 0);
}

}  // namespace
