// The serial link against the simulated panel, through a real pseudo-terminal.
#include "transport/serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/digest.h"
#include "base/error.h"
#include "sim/panel.h"
#include "transport/transport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes of every value, brackets and parentheses included.
std::string Image(std::size_t size) {
  // Image is a fixed pseudo-random sequence, so every run uploads the same bytes. Each byte comes
  // from bits 16 to 23 of the state, so every byte value can occur.
  std::string data(size, '\0');
  unsigned x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return data;
}

class SerialTest : public ::testing::Test {
 protected:
  // Each test gets a fresh simulated panel and an opened port. port is declared after panel, so it
  // is destroyed first, while the pseudo-terminal still exists.
  void SetUp() override {
    auto opened = transport::OpenSerial(panel.path());
    ASSERT_TRUE(opened) << opened.error().text();
    port = std::move(*opened);
  }

  base::Result<std::string> Ask(const std::string& cmd, std::chrono::nanoseconds timeout = 1500ms,
                                bool isLong = false) {
    // The fourth Exchange field is false here. NoReplyReturnsAtOnce sets it to true and gets an
    // empty reply without waiting.
    return port->Exchange({cmd, timeout, isLong, false});
  }

  sim::Panel panel;
  std::unique_ptr<transport::Serial> port;
};

TEST_F(SerialTest, ExchangeSendsTheBracketedCommandAndReturnsTheReply) {
  EXPECT_EQ(port->Kind(), core::ConnKind::USB);
  EXPECT_EQ(port->Name(), panel.path());
  auto reply = Ask("GPOS");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
  auto set = Ask("STRG120");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(*set, "(OK)");
  // The panel records commands without their brackets.
  auto commands = panel.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, "GPOS");
  EXPECT_EQ(commands[1].command, "STRG120");
}

TEST_F(SerialTest, NoReplyReturnsAtOnce) {
  // The panel drops SLON, yet the exchange returns "" at once. WaitFor confirms the command still
  // reached the panel.
  panel.Inject("SLON", {sim::Fault::Drop});
  auto reply = port->Exchange({"SLON1", 5s, false, true});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "");
  EXPECT_TRUE(panel.WaitFor("SLON1", 2s));
}

TEST_F(SerialTest, RepliesAreCutAsTheyArriveOnTheWire) {
  struct Case {
    std::string cmd;
    bool isLong;
    std::string reply;  // sent by the panel in one piece
    std::string want;
  };
  const Case cases[] = {
      {"GLBR", false, "(1)x(!(y)(42)", "(42)"},
      {"SMOV", false, "(junk)!(busy)", "!(busy)"},
      {"GHTT", false, "(!201)", "!201)"},
      {"DEBG", true, "a (1)\r\nb) c(\r\n(OK)", "a (1)\r\nb) c(\r\n(OK)"},
      {"CALD", true, "line (x)\r\nline 2\r\n(!300)", "!300)"},
  };
  for (const Case& c : cases) {
    // Each reply is answered once and sent in one piece. It is cut by the same rules as
    // transport::Complete, keeping the reply from the last opening marker.
    panel.Answer(c.cmd, c.reply, 1);
    auto reply = Ask(c.cmd, 1500ms, c.isLong);
    ASSERT_TRUE(reply) << c.cmd << ": " << reply.error().text();
    EXPECT_EQ(*reply, c.want) << c.cmd;
  }
}

TEST_F(SerialTest, ASplitReplyCompletesAtItsClosingParenthesis) {
  panel.Inject("GPOS", {sim::Fault::Partial, 0ms, "(4"});
  auto pending = std::async(std::launch::async, [&] { return Ask("GPOS"); });
  ASSERT_TRUE(panel.WaitFor("GPOS", 2s));
  // The sleep lets "(4" arrive and be read on its own. The reply must then join it with "2)".
  std::this_thread::sleep_for(100ms);  // the first half is read on its own
  panel.SendRaw("2)");
  auto reply = pending.get();
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(42)");
}

TEST_F(SerialTest, NoiseBeforeTheReplyIsDropped) {
  panel.Inject("GPOS", {sim::Fault::Noise, 0ms, "x(1)y!(a)z"});
  auto reply = Ask("GPOS");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
}

TEST_F(SerialTest, StaleInputIsDrainedBeforeACommand) {
  const std::string stale = "(999)!(busy)\r\nold lines";
  panel.SendRaw(stale);
  // The simulator writes on its own thread: wait until every stale byte is
  // in the port's input queue (a second descriptor of the same terminal
  // sees that queue), so the drain has something to drop.
  int probe = ::open(panel.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  // The wait polls FIONREAD for up to 10 seconds until every stale byte is queued.
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    int queued = 0;
    if (::ioctl(probe, FIONREAD, &queued) == 0 && queued >= static_cast<int>(stale.size())) break;
    std::this_thread::sleep_for(1ms);
  }
  ::close(probe);
  auto reply = Ask("GPOS");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
}

TEST_F(SerialTest, TimeOutTexts) {
  struct Case {
    std::string cmd;
    sim::Fault fault;
    bool isLong;
    std::chrono::milliseconds timeout;
    std::string want;
  };
  // This mailbox write must never appear in full in an error. Its label is cut to the four-letter
  // code.
  const std::string secret = "MBWR0|7b2270617373223a22686f6e6579706f74227d";
  // A 1500ms timeout prints as 1.5s, and 200ms stays 200ms. A partial long reply is reported as no
  // reply. In the 200 kB case the quote is "(" plus 199 sevens, 200 bytes, then an ellipsis. The
  // GMBO answer is not quoted at all.
  const Case cases[] = {
      {"GPOS", {sim::Fault::Drop}, false, 1500ms, "no reply to [GPOS] within 1.5s"},
      {"GPOS", {sim::Fault::Partial, 0ms, "(4"}, false, 200ms, "incomplete reply to [GPOS]: \"(4\""},
      // A stalled 200 kB reply is quoted up to 200 bytes.
      {"GLON", {sim::Fault::Partial, 0ms, "(" + std::string(200000, '7')}, false, 2s,
       "incomplete reply to [GLON]: \"(" + std::string(199, '7') + "\"…"},
      {"DEBG", {sim::Fault::Partial, 0ms, "line (1)\r\n"}, true, 200ms, "no reply to [DEBG] within 200ms"},
      // Wi-Fi module traffic: no payload in the label, no mailbox answer quoted.
      {secret, {sim::Fault::Partial, 0ms, "(pa"}, false, 200ms, "incomplete reply to [MBWR]: \"(pa\""},
      {secret, {sim::Fault::Drop}, false, 200ms, "no reply to [MBWR] within 200ms"},
      {"GMBO", {sim::Fault::Partial, 0ms, "({\"pass\":\"x"}, false, 200ms, "incomplete reply to [GMBO]"},
  };
  for (const Case& c : cases) {
    panel.Inject(c.cmd, c.fault);
    const auto start = Clock::now();
    auto reply = Ask(c.cmd, c.timeout, c.isLong);
    const auto took = Clock::now() - start;
    ASSERT_FALSE(reply) << c.want;
    EXPECT_EQ(reply.error().text(), c.want);
    // Each failure waits at least its full timeout before giving up.
    EXPECT_GE(took, c.timeout) << c.want;
  }
}

TEST_F(SerialTest, AnEndlessStreamIsTooLong) {
  panel.Inject("DEBG", {sim::Fault::Endless});
  const auto start = Clock::now();
  // The 60-second timeout is far above the 30-second bound checked below, so the failure must come
  // from the reply's length, not its time.
  auto reply = Ask("DEBG", 60s, true);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "reply to [DEBG] too long");
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST_F(SerialTest, AnUnpluggedPortEndsTheReadAtOnce) {
  panel.Inject("GPOS", {sim::Fault::Drop});
  const auto start = Clock::now();
  auto pending = std::async(std::launch::async, [&] { return Ask("GPOS", 10s); });
  ASSERT_TRUE(panel.WaitFor("GPOS", 2s));
  // Unplugging fails the pending read at once, well before its 10-second timeout. The following
  // write fails the same way.
  panel.Unplug();
  auto reply = pending.get();
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "read " + panel.path() + ": the port was disconnected");
  // The next command fails on its write, also at once.
  auto next = Ask("GPOS", 10s);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(), "write " + panel.path() + ": the port was disconnected");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(SerialTest, UploadWritesTheDataAndReportsProgress) {
  const std::string data = Image(40000);
  std::vector<std::pair<int, int>> calls;
  auto reply = port->Upload(
      "[UFRM40000|" + base::Md5Hex(data) + "]", data, [&](int done, int total) { calls.emplace_back(done, total); },
      5s);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(OK)");
  // The first report comes after 256 bytes, then every 16384 bytes: 256 + 16384 = 16640, and 16640
  // + 16384 = 33024. The last report is at the total, 40000.
  const std::vector<std::pair<int, int>> want = {{256, 40000}, {16640, 40000}, {33024, 40000}, {40000, 40000}};
  EXPECT_EQ(calls, want);
  auto uploads = panel.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0] == data) << "the panel received " << uploads[0].size() << " bytes";
}

TEST_F(SerialTest, UploadTimeOutNamesItsCommand) {
  const std::string data = Image(1000);
  // Both upload codes, UFRM and USTG, time out with their own name in the text.
  for (std::string code : {"UFRM", "USTG"}) {
    panel.Inject(code, {sim::Fault::Drop});
    auto reply = port->Upload("[" + code + "1000|" + base::Md5Hex(data) + "]", data, nullptr, 300ms);
    ASSERT_FALSE(reply) << code;
    EXPECT_EQ(reply.error().text(), "no reply to [" + code + "] within 300ms");
  }
}

TEST_F(SerialTest, BulkWritesTheBlockOnlyAfterReady) {
  const std::string block = Image(4096);
  panel.Bulk("UBWR", block.size(), "(OK 4096)");

  panel.Answer("UBWR", "!(busy)", 1);
  // A refusal is not an error: status is ok, first holds the refusal, and second stays empty
  // because the block is never written.
  auto refused = port->Bulk("UBWR0|4096", block, 1500ms);
  EXPECT_TRUE(refused.status) << refused.status.error().text();
  EXPECT_EQ(refused.first, "!(busy)");
  EXPECT_EQ(refused.second, "");
  // Nothing of the block went out: the next command is answered as usual.
  auto reply = Ask("GPOS");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
  EXPECT_TRUE(panel.Blocks().empty());

  // After "(READY)" the block is written and the second reply follows. The panel then holds
  // exactly one block, equal to the one sent.
  auto sent = port->Bulk("UBWR1|4096", block, 1500ms);
  EXPECT_TRUE(sent.status) << sent.status.error().text();
  EXPECT_EQ(sent.first, "(READY)");
  EXPECT_EQ(sent.second, "(OK 4096)");
  auto blocks = panel.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0] == block);
}

TEST_F(SerialTest, BulkTimeOutKeepsTheFirstReply) {
  const std::string block = Image(512);
  panel.Bulk("UBWR", block.size());
  panel.Inject("UBWR", {sim::Fault::Drop});
  // When the first reply never comes, status carries the timeout and first is empty.
  auto lost = port->Bulk("UBWR0|512", block, 200ms);
  ASSERT_FALSE(lost.status);
  EXPECT_EQ(lost.status.error().text(), "no reply to [UBWR] within 200ms");
  EXPECT_EQ(lost.first, "");
}

TEST_F(SerialTest, ASecondOpenOfTheSamePortIsBusy) {
  // While the port is open, a second open fails with ErrPortBusy, and its text carries the path
  // before the busy message.
  auto second = transport::OpenSerial(panel.path());
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), transport::ErrPortBusy));
  EXPECT_EQ(second.error().text(), "cannot open " + panel.path() + ": " + transport::ErrPortBusy.text());
  EXPECT_EQ(second.error().text(),
            "cannot open " + panel.path() +
                ": the port is used by another program (ASCOM driver, NINA, the old KR4 Control Panel \u2026) "
                "\u2014 close it first");
  // Closing lets the port go.
  ASSERT_TRUE(port->Close());
  auto again = transport::OpenSerial(panel.path());
  ASSERT_TRUE(again) << again.error().text();
  auto reply = (*again)->Exchange({"GPOS", 1500ms, false, false});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
}

TEST_F(SerialTest, AClosedPortRefusesWork) {
  ASSERT_TRUE(port->Close());
  // Closing twice succeeds, but any exchange after close fails with the closed-port text.
  EXPECT_TRUE(port->Close());
  auto reply = Ask("GPOS");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), panel.path() + ": the port is closed");
}

TEST(Touch1200, SwitchesThePortTo1200Baud) {
  sim::Panel panel;
  // Touch1200 opens the port and sets it to 1200 baud, which the panel records.
  ASSERT_TRUE(transport::Touch1200(panel.path()));
  EXPECT_TRUE(panel.SawBaud(1200));
}

TEST(OpenSerial, OpenFailuresNameThePort) {
  auto opened = transport::OpenSerial("/dev/kr4-no-such-port");
  ASSERT_FALSE(opened);
  // Open failures append the system's error text to the path, and they are not ErrPortBusy.
  EXPECT_EQ(opened.error().text(), "cannot open /dev/kr4-no-such-port: No such file or directory");
  EXPECT_FALSE(base::Is(opened.error(), transport::ErrPortBusy));
  auto touched = transport::Touch1200("/dev/kr4-no-such-port");
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().text(), "cannot open /dev/kr4-no-such-port: No such file or directory");
}

}  // namespace
