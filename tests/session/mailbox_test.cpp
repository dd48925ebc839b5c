// The Wi-Fi module's mailbox over a session on the simulated panel, whose
// mailbox carries requests to a simulated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include "base/format.h"
#include "base/text.h"
#include "module/caller.h"
#include "module/recording.h"
#include "session/errors.h"
#include "session/fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;

// bridge=1 is what makes the panel offer the module mailbox, as the legacy and bridge=0 cases of
// NothingIsSentWithoutTheBridgeOrForABadSize show.
const std::string kBridgeCaps = "v=2,bridge=1,brightness_min=0,brightness_max=4096,heater=0|2";
// Every unknown-outcome error starts with this text; any detail follows it in parentheses.
const std::string kUnknownText = "the Wi-Fi module's answer is unknown — check its state before trying again";

// The same seed always gives the same bytes, and every byte value from 0 to 255, NUL included, can
// occur, so chunking and hex encoding are tested on binary data.
std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class MailboxTest : public SessionTest {
 protected:
  // The capabilities are set before opening because the handshake reads them, and start skips the
  // commands sent while opening.
  void OpenWith(const std::string& caps = kBridgeCaps) {
    panel.Edit([&](sim::Model& m) { m.capabilities = caps; });
    s = OpenOrDie();
    ASSERT_TRUE(s);
    start = CommandCount();
  }

  // Runs one transaction on a thread of its own and moves the manual clock
  // on by the status interval, each step once the transaction has read it,
  // until it ends (real time, bounded).
  base::Result<std::string> Run(const std::string& request, std::chrono::nanoseconds timeout = 8s) {
    // The transaction runs on its own thread so that this thread can move the manual clock while
    // the transaction waits on it.
    auto call = std::async(std::launch::async, [&] {
      manual->Follow();
      return s->Mailbox(request, timeout);
    });
    testing_support::Lockstep lockstep(*manual);
    // At most 4000 steps of 50 ms manual time, about 200 s, which is far past the 8 s default,
    // each tried after a 5 ms real wait.
    for (int i = 0; i < 4000 && call.wait_for(5ms) != std::future_status::ready; ++i) lockstep.Step(50ms);
    if (call.wait_for(0s) != std::future_status::ready) {
      // Moving the clock an hour forward makes any remaining wait time out, so call.get below
      // returns.
      manual->Advance(1h);  // never hang the suite
      ADD_FAILURE() << "the transaction did not end";
    }
    return call.get();
  }

  // The mailbox commands sent since the session opened.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& c : CommandsFrom(start)) {
      // Mailbox commands all begin with "MB" or "GMB"; the poller's other commands are filtered
      // out.
      if (c.starts_with("MB") || c.starts_with("GMB")) out.push_back(c);
    }
    return out;
  }
  int Count(const std::string& code) const {
    auto all = Sent();
    // Prefix matching keeps "GMBS" and "GMBO" apart, since each is a full four-letter code.
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& c) { return c.starts_with(code); }));
  }
  sim::Mailbox Box() {
    sim::Mailbox copy;
    // The mailbox state is copied out through Edit, which is how the panel's model is reached.
    panel.Edit([&](sim::Model& m) { copy = m.mailbox; });
    return copy;
  }
  // Everything a secret must never reach: the log lines, the device reports
  // and, when given, an error.
  void ExpectNowhere(const std::string& secret, const base::Result<std::string>* result = nullptr) {
    // Requests and answers travel as upper-case hex, so each secret is searched for both raw and
    // encoded.
    const std::string hex = base::text::HexUpper(secret);
    auto has = [&](const std::string& text) {
      return text.find(secret) != std::string::npos || text.find(hex) != std::string::npos;
    };
    for (const auto& line : recorder->LogTexts()) EXPECT_FALSE(has(line)) << line;
    for (const auto& d : recorder->Devices()) EXPECT_FALSE(has(base::Dump(base::Json(d))));
    // An error text is checked only when the result is a failure.
    if (result && !*result) {
      EXPECT_FALSE(has(result->error().text())) << result->error().text();
    }
  }

  std::size_t start = 0;
};

TEST_F(MailboxTest, RequestsGoOutInChunksOfTwentyEightBytes) {
  OpenWith();
  panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = "ok"; });
  // 1, 28 and 29 bytes sit on either side of the chunk boundary, and 4096 is the largest request
  // allowed.
  for (std::size_t size : {1u, 28u, 29u, 4096u}) {
    SCOPED_TRACE(size);
    start = CommandCount();
    const std::string request = Bytes(size, static_cast<unsigned>(size));
    auto answer = Run(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(*answer, "ok");
    EXPECT_EQ(Box().requests.back(), request);

    auto sent = Sent();
    // The number of writes is the size divided by 28, rounded up: 1 and 28 need one, 29 needs two,
    // and 4096 needs 147.
    const std::size_t writes = (size + 27) / 28;
    // The short "ok" answer fits in one chunk, so a single GMBO0 follows the status read.
    ASSERT_EQ(sent.size(), 1 + writes + 3);  // MBGN, MBWR…, MBGO, GMBS, GMBO0
    std::string_view idText, lenText;
    // MBGN carries the transaction id and the request length, separated by '|', after its
    // four-letter code.
    ASSERT_TRUE(base::text::Cut(std::string_view(sent[0]).substr(4), '|', &idText, &lenText));
    EXPECT_NE(idText, "0");
    EXPECT_EQ(lenText, std::to_string(size));
    for (std::size_t i = 0; i < writes; ++i) {
      const std::size_t off = i * 28;
      // Each write carries its byte offset and up to 28 bytes as upper-case hex.
      EXPECT_EQ(sent[1 + i], base::Sprintf("MBWR%d|%s", off, base::text::HexUpper(request.substr(off, 28))));
    }
    EXPECT_EQ(sent[1 + writes], "MBGO" + std::string(idText));
    EXPECT_EQ(sent[2 + writes], "GMBS");
    EXPECT_EQ(sent[3 + writes], "GMBO0");
  }
  // 4096 bytes: 147 writes, the last at 4088 with 8 bytes.
  EXPECT_EQ(Count("MBWR"), 147);
  // start was last set for the 4096-byte case, so index 0 is MBGN and index 147 is the 147th and
  // last MBWR.
  EXPECT_TRUE(Sent()[147].starts_with("MBWR4088|"));
  // The 8 bytes left over take 16 hex characters after the offset.
  EXPECT_EQ(Sent()[147].size(), std::string("MBWR4088|").size() + 16);
}

TEST_F(MailboxTest, AnswersAreReadInThePanelsChunks) {
  OpenWith();
  struct Case {
    std::size_t size, chunk;
    std::vector<std::string> reads;
  } cases[] = {
      {1, 64, {"GMBO0"}},
      {100, 64, {"GMBO0", "GMBO64"}},
      {32768, 2048, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string answer = Bytes(c.size, 7);
    panel.Edit([&](sim::Model& m) {
      m.mailbox.rawAnswer = answer;
      m.mailbox.chunk = c.chunk;
    });
    start = CommandCount();
    auto got = Run("{}");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, answer);
    if (!c.reads.empty()) {
      auto sent = Sent();
      // Only the last reads sent are compared, because the status read and the other commands come
      // before them.
      EXPECT_EQ(std::vector<std::string>(sent.end() - c.reads.size(), sent.end()), c.reads);
    }
    // The number of reads is the size divided by the chunk, rounded up: 100 over 64 gives 2.
    EXPECT_EQ(Count("GMBO"), static_cast<int>((c.size + c.chunk - 1) / c.chunk));
  }
}

TEST_F(MailboxTest, NothingIsSentWithoutTheBridgeOrForABadSize) {
  struct Case {
    std::string caps;
    std::size_t size;
    std::string error;
  } cases[] = {
      {"legacy", 10, "this panel firmware has no Wi-Fi module mailbox"},
      {"v=2,bridge=0", 10, "this panel firmware has no Wi-Fi module mailbox"},
      {kBridgeCaps, 0, "module request too large"},
      {kBridgeCaps, 4097, "module request too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caps + " " + std::to_string(c.size));
    // Each case reopens the session because the capabilities are read when it opens.
    if (s) s->Close();
    s.reset();
    OpenWith(c.caps);
    auto r = Run(std::string(c.size, 'x'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    // Both the capability check and the size check fail before any mailbox command goes out; sizes
    // 0 and 4097 get the same text.
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(MailboxTest, IdsAreNeverZeroAndNeverRepeatedBackToBack) {
  OpenWith();
  panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = "x"; });
  std::string last;
  for (int i = 0; i < 20; ++i) {
    start = CommandCount();
    ASSERT_TRUE(Run("r"));
    const std::string begin = Sent().front();
    // The id sits between the four-letter code and the '|'.
    const std::string id = begin.substr(4, begin.find('|') - 4);
    EXPECT_NE(id, "0");
    EXPECT_NE(id, last);
    last = id;
  }
}

TEST_F(MailboxTest, StatusWaitsWhileTheModuleRuns) {
  OpenWith();
  panel.Edit([](sim::Model& m) {
    m.mailbox.rawAnswer = "done";
    // Three status reads answer that the module is still running, and the fourth finds it
    // complete, hence 4 GMBS.
    m.mailbox.runningReads = 3;
  });
  auto r = Run("r");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(Count("GMBS"), 4);
}

// What the status says after "MBGO"; every failure is an unknown outcome.
struct StatusCase {
  const char* name;
  std::function<void(sim::Panel&)> script;
  std::string detail;  // "" for ErrMailboxUnknown itself
  int statusReads;     // -1: not checked
};

class StatusOutcome : public MailboxTest, public ::testing::WithParamInterface<StatusCase> {};

// Every failure after MBGO must be an unknown outcome, whatever the detail.
TEST_P(StatusOutcome, IsAnUnknownOutcome) {
  const auto& c = GetParam();
  OpenWith();
  panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = "answer"; });
  // The script runs after the default answer is set, so a case can replace it.
  c.script(panel);
  auto r = Run("request", 8s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), session::ErrMailboxUnknown));
  if (c.detail.empty()) {
    // With no detail, the error is the ErrMailboxUnknown value itself and not a wrapped copy.
    EXPECT_EQ(r.error(), session::ErrMailboxUnknown);
  } else {
    EXPECT_EQ(r.error().text(), kUnknownText + " (" + c.detail + ")");
  }
  if (c.statusReads >= 0) {
    EXPECT_EQ(Count("GMBS"), c.statusReads);
  }
  // MBGO is never sent twice, because a request already handed over is not retried.
  EXPECT_EQ(Count("MBGO"), 1);
}

// IdNotANumber is reported like AnotherId, and LengthNotANumber gives "response length 0" just as
// LengthZero does.
INSTANTIATE_TEST_SUITE_P(
    AfterTheHandOver, StatusOutcome,
    ::testing::Values(
        StatusCase{"Idle", [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.mailbox.outcome = "idle"; }); }, "", 1},
        StatusCase{"ModuleCannotSay",
                   [](sim::Panel& p) {
                     // Two reads that find the module running, then its unknown outcome, make
                     // three status reads.
                     p.Edit([](sim::Model& m) {
                       m.mailbox.runningReads = 2;
                       m.mailbox.outcome = "outcome_unknown";
                     });
                   },
                   "", 3},
        StatusCase{"AnotherId", [](sim::Panel& p) { p.Answer("GMBS", "(0|complete|0|6)"); },
                   "another request replaced it", 1},
        StatusCase{"IdNotANumber", [](sim::Panel& p) { p.Answer("GMBS", "(x|complete|0|6)"); },
                   "another request replaced it", 1},
        StatusCase{"ThreeFields", [](sim::Panel& p) { p.Answer("GMBS", "(1|complete|6)"); },
                   "status \"1|complete|6\"", 1},
        StatusCase{"LengthZero",
                   [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.mailbox.lengthField = "0"; }); },
                   "response length 0", 1},
        StatusCase{"LengthTooLarge",
                   [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.mailbox.lengthField = "40000"; }); },
                   "response length 40000", 1},
        StatusCase{"LengthNotANumber",
                   [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.mailbox.lengthField = "six"; }); },
                   "response length 0", 1},
        StatusCase{"NoAnswerInTime",
                   [](sim::Panel& p) { p.Edit([](sim::Model& m) { m.mailbox.runningReads = 1000000; }); },
                   "no answer within 8s", -1},
        StatusCase{"LongerThanAnnounced",
                   [](sim::Panel& p) {
                     // The answer is 100 bytes but only 50 are announced, so the excess is
                     // refused.
                     p.Edit([](sim::Model& m) {
                       m.mailbox.rawAnswer = std::string(100, 'a');
                       m.mailbox.lengthField = "50";
                     });
                   },
                   "mailbox response longer than announced", 1},
        StatusCase{"ChunkNotHex", [](sim::Panel& p) { p.Answer("GMBO", "(61626X)"); },
                   "invalid mailbox response chunk", 1},
        StatusCase{"EmptyChunk", [](sim::Panel& p) { p.Answer("GMBO", "()"); }, "invalid mailbox response chunk", 1},
        StatusCase{"ChunkRefused", [](sim::Panel& p) { p.Inject("GMBO", sim::Fault{sim::Fault::Refuse, {}, "busy"}); },
                   "device refused: busy", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailboxTest, NoAnswerInTimeKeepsPollingTheStatusEveryFiftyMilliseconds) {
  OpenWith();
  panel.Edit([](sim::Model& m) { m.mailbox.runningReads = 1000000; });
  // The start time is kept so that the manual time that passed can be checked at the end.
  const auto t0 = manual->Now();
  auto call = std::async(std::launch::async, [&] { return s->Mailbox("r", 1s); });
  // After each status read, once the transaction sleeps again beside the
  // poller, the clock moves on by 50 ms.
  int reads = 0;
  while (call.wait_for(0s) != std::future_status::ready && reads < 100) {
    // This waits for status read number reads + 1 before letting the clock move on.
    if (!panel.WaitFor("GMBS", 5s, reads + 1)) break;
    ++reads;
    for (int i = 0; i < 1000 && manual->Sleepers() < 2 && call.wait_for(1ms) != std::future_status::ready; ++i) {
    }
    // Each 50 ms step lets the transaction take its next status read.
    manual->Advance(50ms);
  }
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kUnknownText + " (no answer within 1s)");
  // At once, then every 50 ms until the time limit has passed.
  EXPECT_EQ(Count("GMBS"), 21);
  EXPECT_GE(manual->Now() - t0, 1s);
}

// The link goes at each step of a transaction. Before "MBGO" the module has
// not seen the request and the error stays as it is; from "MBGO" on the
// outcome is unknown. Nothing is sent again afterwards.
TEST_F(MailboxTest, LinkLostAtEachStage) {
  struct Case {
    const char* code;
    bool unknown;
  } cases[] = {{"MBGN", false}, {"MBWR", false}, {"MBGO", true}, {"GMBS", true}, {"GMBO", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Replug restores the link that the previous case unplugged.
    panel.Replug();
    // A fresh recorder, passed to the session by OpenWith, makes WaitLosses count only this case's
    // loss.
    recorder = std::make_shared<testing_support::Recorder>();
    OpenWith();
    panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = "answer"; });
    panel.Inject(c.code, sim::Fault{sim::Fault::Hold});
    // A 60-byte request needs three writes, so the MBWR case fails partway through the request.
    auto call = std::async(std::launch::async, [&] { return s->Mailbox(std::string(60, 'q'), 8s); });
    // The test waits until the held command has reached the panel, so the link is lost at exactly
    // that step.
    ASSERT_TRUE(panel.WaitFor(c.code, 5s, 1));
    panel.Unplug();
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(base::Is(r.error(), session::ErrMailboxUnknown), c.unknown) << r.error().text();
    if (c.unknown) {
      EXPECT_TRUE(r.error().text().starts_with(kUnknownText + " (")) << r.error().text();
    }
    EXPECT_TRUE(recorder->WaitLosses(1));
    const auto sent = Sent();
    // The last mailbox command sent is the held one, so nothing went out after the link was lost.
    EXPECT_EQ(sent.back().substr(0, 4), c.code) << "sent after the failure";
    EXPECT_EQ(Count("MBGN"), 1);
    EXPECT_LE(Count("MBGO"), 1);
    s->Close();
    s.reset();
  }
}

TEST_F(MailboxTest, ALostReplyToTheHandOverIsAnUnknownOutcome) {
  OpenWith();
  // The panel hands the request over but its reply comes too late.
  panel.Inject("MBGO", sim::Fault{sim::Fault::Delay, 2s});
  auto r = Run("{\"operation\":\"module.restart\",\"args\":{\"confirm\":true}}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), session::ErrMailboxUnknown));
  EXPECT_TRUE(r.error().text().starts_with(kUnknownText + " (no reply to [MBGO")) << r.error().text();
  // The module got the request; it is not sent again, and no status is read.
  EXPECT_EQ(Box().requests.size(), 1u);
  EXPECT_EQ(Count("MBGO"), 1);
  EXPECT_EQ(Count("GMBS"), 0);
}

TEST_F(MailboxTest, PayloadsAndAnswersNeverReachTheLogOrAnError) {
  OpenWith();
  const std::string secret = "hunter2-planted";
  const std::string request = R"({"operation":"settings.set","args":{"password":")" + secret + R"("}})";
  panel.Edit([&](sim::Model& m) {
    m.mailbox.rawAnswer = R"({"ok":true,"ap_password":")" + secret + R"("})";
    // 16-byte chunks spread the answer over several GMBO reads, so every chunk passes through the
    // redaction.
    m.mailbox.chunk = 16;
  });
  // A good round trip, then a write that goes unanswered, one the panel
  // refuses, and answer chunks that arrive broken.
  auto ok = Run(request);
  ASSERT_TRUE(ok) << ok.error().text();
  ExpectNowhere(secret);
  // Each fault applies to the next run only, and every run must fail without the secret appearing
  // anywhere.
  std::vector<std::function<void()>> faults = {
      [&] { panel.Inject("MBWR", sim::Fault{sim::Fault::Drop}); },
      [&] { panel.Inject("MBWR", sim::Fault{sim::Fault::Refuse, {}, "bad argument"}); },
      [&] { panel.Inject("GMBO", sim::Fault{sim::Fault::Partial, {}, "(" + base::text::HexUpper(secret)}); },
      [&] { panel.Inject("GMBO", sim::Fault{sim::Fault::Garbage, {}, "!" + base::text::HexUpper(secret) + ")"}); },
      [&] { panel.Inject("GMBO", sim::Fault{sim::Fault::Garbage, {}, "(" + base::text::HexUpper(secret) + "Z)"}); },
  };
  for (auto& fault : faults) {
    fault();
    auto r = Run(request);
    ASSERT_FALSE(r);
    ExpectNowhere(secret, &r);
  }
  // The failures were logged, without their payloads.
  std::vector<std::string> errors;
  for (const auto& l : recorder->LogTexts()) {
    if (l.starts_with("error ")) errors.push_back(l);
  }
  ASSERT_GE(errors.size(), 3u);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const auto& l) { return l.starts_with("error [MBWR0|…] no reply to [MBWR] within"); }));
}

TEST_F(MailboxTest, OneTransactionAtATimeInTheWholeProgram) {
  OpenWith();
  // A second simulated panel gives a second session that shares this test's recorder and clock.
  sim::Panel other;
  other.Edit([](sim::Model& m) {
    m.capabilities = kBridgeCaps;
    m.mailbox.rawAnswer = "B";
  });
  auto link = transport::OpenSerial(other.path());
  ASSERT_TRUE(link);
  auto second = session::Session::Open(std::move(*link), "usb:other", other.path(), "", recorder, *clock);
  ASSERT_TRUE(second);
  // The first transaction stalls on its status read; the second session's
  // transaction waits for it before it sends anything.
  panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = "A"; });
  panel.Inject("GMBS", sim::Fault{sim::Fault::Hold});
  auto first = std::async(std::launch::async, [&] { return s->Mailbox("one", 8s); });
  ASSERT_TRUE(panel.WaitFor("GMBS", 5s, 1));
  auto next = std::async(std::launch::async, [&] { return (*second)->Mailbox("two", 8s); });
  // No MBGN reaches the other panel while the first transaction is held, so the mailbox lock spans
  // sessions and not only threads.
  EXPECT_FALSE(other.WaitFor("MBGN", 300ms, 1));
  panel.Release();
  // value_or turns a failure into "failed", so the comparison shows which transaction did not end.
  EXPECT_EQ(first.get().value_or("failed"), "A");
  EXPECT_EQ(next.get().value_or("failed"), "B");
  (*second)->Close();
}

TEST_F(MailboxTest, TransactionsOfTwoThreadsDoNotInterleave) {
  OpenWith();
  panel.Edit([](sim::Model& m) { m.mailbox.rawAnswer = std::string(100, 'z'); });
  // Each 90-byte request needs four writes, which is 90 divided by 28, rounded up.
  auto a = std::async(std::launch::async, [&] { return s->Mailbox(std::string(90, 'a'), 8s); });
  auto b = std::async(std::launch::async, [&] { return s->Mailbox(std::string(90, 'b'), 8s); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  // MBGN, 4 MBWR, MBGO, GMBS, GMBO0, GMBO64 each, one after the other.
  const std::vector<std::string> codes{"MBGN", "MBWR", "MBWR", "MBWR", "MBWR", "MBGO", "GMBS", "GMBO", "GMBO"};
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2 * codes.size());
  // The sent commands must form two complete runs of the nine codes back to back.
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].substr(0, 4), codes[i % codes.size()]) << i;
}

TEST_F(MailboxTest, TheModulesIdentityIsReportedWhenItChanges) {
  OpenWith();
  const auto before = recorder->Devices().size();
  s->SetModule("a4:cf:12:0b:3e:91", "1.4.2", "11");
  // Repeating the same identity must not report the device again.
  s->SetModule("a4:cf:12:0b:3e:91", "1.4.2", "11");
  ASSERT_EQ(recorder->Devices().size(), before + 1);
  const auto d = recorder->Devices().back();
  EXPECT_EQ(d.ModuleID, "a4:cf:12:0b:3e:91");
  EXPECT_EQ(d.ModuleVersion, "1.4.2");
  EXPECT_EQ(d.ModuleBootID, "11");
  // A change of boot ID alone is enough for a new report.
  s->SetModule("a4:cf:12:0b:3e:91", "1.4.2", "12");
  EXPECT_EQ(recorder->Devices().size(), before + 2);
  EXPECT_EQ(s->Device().ModuleBootID, "12");
}

// Module calls in their envelope, through the session to the simulated
// module and back.
TEST_F(MailboxTest, ModuleCallsTravelThroughTheMailbox) {
  OpenWith();
  // The module caller is given a function that forwards each request and time-out to the session's
  // Mailbox.
  module::Mailbox mb([&](const std::string& req, std::chrono::nanoseconds t) { return s->Mailbox(req, t); });

  module::Reply state = mb.ModuleCall("state.read", base::Json{{"sections", {"settings"}}}, 20s);
  ASSERT_TRUE(state.ok()) << state.error.error().text();
  EXPECT_EQ(state.answer["identity"], "a4:cf:12:0b:3e:91");
  EXPECT_EQ(state.answer["settings"]["ssid"], "Observatory");
  // Only the requested settings section comes back, so no network section appears.
  EXPECT_FALSE(state.answer.contains("network"));

  module::Reply saved = mb.ModuleCall("settings.set", base::Json{{"ssid", "Dome"}, {"password", "wifi-pw-9"}}, 20s);
  ASSERT_TRUE(saved.ok()) << saved.error.error().text();
  module::Reply refused = mb.ModuleCall("module.restart", base::Json(), 20s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error.error().text(), "confirmation required");
  module::Reply ap = mb.ModuleCall("ap_password.read", base::Json(), 20s);
  EXPECT_EQ(ap.answer.value("ap_password", ""), "direct-pass-1");

  panel.Edit([](sim::Model& m) {
    m.mailbox.module.pageSize = 2;
    // Two events per page make the export take more than one page, and the token field in the
    // second event must not reach the recording.
    m.mailbox.module.events = base::Json::parse(R"([{"e":1},{"e":2,"token":"t"},{"e":3}])");
    m.mailbox.module.summaries = base::Json::parse(R"([{"s":1}])");
  });
  auto rec = module::ExportRecording(mb);
  ASSERT_TRUE(rec) << rec.error().text();
  // The recording holds all three events, with the token removed.
  EXPECT_EQ((*rec)["events"], base::Json::parse(R"([{"e":1},{"e":2},{"e":3}])"));

  sim::Mailbox box = Box();
  EXPECT_EQ(box.module.settings["ssid"], "Dome");
  EXPECT_EQ(box.module.password, "wifi-pw-9");
  // An export id of zero means the export was ended after the recording was read.
  EXPECT_EQ(box.module.exportId, 0u) << "the export was ended";
  EXPECT_EQ(box.module.calls.front().args, (base::Json{{"sections", {"settings"}}}));
  // Neither the password that was set nor the one that was read may reach the logs or the device
  // reports.
  ExpectNowhere("wifi-pw-9");
  ExpectNowhere("direct-pass-1");

  // The module's own refusal of something it cannot read.
  panel.Edit([](sim::Model& m) { m.mailbox.module.answers["wifi.scan"] = "not json"; });
  module::Reply bad = mb.ModuleCall("wifi.scan", base::Json(), 20s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.error().text(), "the Wi-Fi module sent an invalid answer; the outcome is unknown");
}

}  // namespace
