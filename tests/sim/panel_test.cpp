/*
 * Tests the simulated panel from the program's side of the link: each test opens the slave through
 * Port, writes bracketed commands and compares the exact bytes that come back, then checks the
 * panel's own record through Commands, Uploads, Blocks, Edit and the baud queries. Because replies
 * carry no line end, reads stop at a final ")" or after a fixed span, and an empty ReadFor shows
 * that nothing extra was sent. PanelTest builds a fresh panel and then a port on its path; tests
 * that need a different order or setup build their own Panel.
 */
#include "sim/panel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/digest.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program's side of the link, reduced to plain open/write/read on the slave.
class Port {
 public:
  // O_NONBLOCK keeps every read and write from blocking the test thread, and O_NOCTTY stops the
  // slave from becoming the process's controlling terminal; a failed open leaves fd_ at -1, which
  // only the first test checks.
  explicit Port(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  // Loops until every byte is out: a short write advances done, and EAGAIN waits up to 100 ms for
  // room before retrying.
  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else {
        // A return of 0 also fails this check; ASSERT_TRUE returns from Write only, so the calling
        // test goes on.
        ASSERT_TRUE(n < 0 && errno == EAGAIN) << "write: " << errno;
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }

  // Reads until `enough` says so or `limit` passes; everything read.
  template <class Pred>
  std::string ReadUntil(Pred enough, std::chrono::milliseconds limit = 2000ms) {
    // Returns whatever was read, also when the deadline passes first.
    std::string got;
    auto deadline = Clock::now() + limit;
    // The predicate is checked before each read, but one read can bring up to 4096 bytes, so the
    // result may hold more than the predicate needed.
    while (!enough(got) && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The 10 ms poll bounds how long the deadline can be overrun; read errors such as EIO after
      // a hang-up are ignored and the loop simply runs until the deadline.
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Stops at any chunk that ends in ")", so a reply with ")" inside it can come back cut short if
  // a read boundary falls there.
  std::string ReadReply(std::chrono::milliseconds limit = 2000ms) {  // up to a final ")"
    return ReadUntil([](const std::string& s) { return s.ends_with(")"); }, limit);
  }
  // The predicate never holds, so this always waits the whole span.
  std::string ReadFor(std::chrono::milliseconds span) {  // everything within `span`
    return ReadUntil([](const std::string&) { return false; }, span);
  }
  // One command per call; assumes no unread bytes are left over from earlier.
  std::string Ask(const std::string& command) {
    Write("[" + command + "]");
    return ReadReply();
  }

 private:
  int fd_;
};

// panel is declared before port so it exists when port opens panel.path(); in destruction the port
// is closed first.
class PanelTest : public ::testing::Test {
 protected:
  Panel panel;
  Port port{panel.path()};
};

TEST_F(PanelTest, ModelAnswersReadsAndSetters) {
  ASSERT_GE(port.fd(), 0);
  // With this speed SMOV finishes before the next GPOS, which therefore already reads the target
  // 100.
  panel.Edit([](Model& m) { m.speed = 1'000'000'000; });  // a move all but instant
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"GFRM", "(board=Orvenic.KR4,version=2.0.1)"},
      {"GPRD", "(1)"},
      {"GCAP", "(v=2,brightness_min=0,brightness_max=4096,heater=0|2)"},
      {"GSID", "(KR4-000123)"},
      {"GACC", "(mode=NONE)"},
      {"GSTA", "(ok, remote control mode)"},
      {"GOPS", "(0)"},
      {"STRG100", "(OK)"},
      {"GPOS", "(270)"},
      {"GTRG", "(100)"},
      {"SMOV", "(OK)"},
      {"GPOS", "(100)"},
      {"GOPS", "(1)"},
      {"SLBR3000", "(OK)"},
      {"SLBR0", "(OK)"},
      {"GLBR", "(0)"},
      {"GLBS", "(3000)"},
      {"SLON1", "(OK)"},
      {"GLON", "(1)"},
      {"SHTM2", "(OK)"},
      {"GHTM", "(2)"},
      {"GHTT", "(21.5)"},
      {"STRG271", "!(bad argument)"},
      {"SLONx", "!(bad argument)"},
      {"GPOS1", "!(bad argument)"},
      {"XYZW", "(!100)"},
      {"", "(!100)"},
  };
  // Each Ask waits for its reply before the next write, so replies never interleave.
  for (const auto& [command, reply] : steps) EXPECT_EQ(port.Ask(command), reply) << command;
  EXPECT_EQ(port.ReadFor(50ms), "") << "a reply ends exactly at its \")\"";
  // Every step is recorded as one command, including the empty "[]" and the refused ones.
  EXPECT_EQ(panel.Commands().size(), steps.size());
}

TEST_F(PanelTest, FramingTakesTheTextAfterTheLastOpeningBracket) {
  // "noise]" has no opening bracket and is ignored, "[GP[GPRD]" yields GPRD because the last "["
  // counts, and "stray" never closes, so exactly two commands result.
  port.Write("noise]\r\n[GP[GPRD][GSID]stray");
  // "(1)" plus "(KR4-000123)" is 3 + 12 = 15 bytes.
  EXPECT_EQ(port.ReadUntil([](const std::string& s) { return s.size() >= 15; }), "(1)(KR4-000123)");
  auto commands = panel.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, "GPRD");
  EXPECT_EQ(commands[1].command, "GSID");
  EXPECT_LE(commands[0].at, commands[1].at);
  // Already received, so this returns at once; the next call wants a second GPRD that never comes
  // and gives up after 10 ms.
  EXPECT_TRUE(panel.WaitFor("GSID", 10ms));
  EXPECT_FALSE(panel.WaitFor("GPRD", 10ms, 2));
}

TEST_F(PanelTest, ScriptedRepliesOverrideTheModel) {
  // GPOS is scripted for one command, STRG for every command, and the exact text STRG90 takes
  // precedence over the code-level STRG reply.
  panel.Answer("GPOS", "(42)", 1);
  panel.Answer("STRG", "!(conflict)");
  panel.Answer("STRG90", "(OK)");
  panel.Answer("DEBG", "line1\r\nline (2)\r\n(OK)");
  panel.Unknown("GCAP");
  EXPECT_EQ(port.Ask("GPOS"), "(42)");
  EXPECT_EQ(port.Ask("GPOS"), "(270)") << "used up after one command";
  EXPECT_EQ(port.Ask("STRG100"), "!(conflict)");
  EXPECT_EQ(port.Ask("STRG90"), "(OK)") << "the exact command comes before its code";
  EXPECT_EQ(port.Ask("GCAP"), "(!100)");
  port.Write("[DEBG]");
  // ReadReply could stop after "line (2)" because that chunk ends in ")", so the read waits for
  // the final "(OK)".
  EXPECT_EQ(port.ReadUntil([](const std::string& s) { return s.ends_with("(OK)"); }), "line1\r\nline (2)\r\n(OK)");
  panel.Clear("STRG");
  panel.Clear("GCAP");
  EXPECT_EQ(port.Ask("STRG100"), "(OK)");
  EXPECT_EQ(port.Ask("GCAP").substr(0, 4), "(v=2");
  EXPECT_EQ(port.ReadFor(50ms), "");
}

TEST_F(PanelTest, FaultsReplaceOrDisturbTheReply) {
  struct Case {
    Fault fault;
    std::string wire;
  };
  const std::vector<Case> cases = {
      {{Fault::Drop}, ""},
      {{Fault::Partial, 0ms, "(2"}, "(2"},
      {{Fault::Garbage, 0ms, "\x01\xff~"}, "\x01\xff~"},
      {{Fault::Noise, 0ms, "x(y"}, "x(y(270)"},
      {{Fault::Refuse, 0ms, "busy"}, "!(busy)"},
      {{Fault::DeviceError, 0ms, "300"}, "(!300)"},
  };
  for (const auto& c : cases) {
    panel.Inject("GPOS", c.fault);
    port.Write("[GPOS]");
    // ReadFor rather than ReadReply because Drop, Partial and Garbage never end in ")"; the whole
    // 150 ms is waited, so late bytes would show.
    EXPECT_EQ(port.ReadFor(150ms), c.wire) << c.fault.kind;
    EXPECT_EQ(port.Ask("GPOS"), "(270)") << "a fault lasts one command by default";
  }
}

TEST_F(PanelTest, RefusedSetterLeavesTheModelAlone) {
  // Refuse replaces the reply, so the target must stay at its default 270.
  panel.Inject("STRG", {Fault::Refuse, 0ms, "busy"});
  EXPECT_EQ(port.Ask("STRG0"), "!(busy)");
  EXPECT_EQ(port.Ask("GTRG"), "(270)");
}

TEST_F(PanelTest, HeldAndDelayedRepliesDoNotBlockLaterCommands) {
  panel.Inject("GPOS", {Fault::Hold});
  panel.Inject("GTRG", {Fault::Delay, 300ms});
  // GPRD has no fault and is answered first; the delayed GTRG follows after 300 ms, well within
  // ReadReply's 2 s.
  port.Write("[GPOS][GTRG][GPRD]");
  EXPECT_EQ(port.ReadReply(), "(1)");
  EXPECT_EQ(port.ReadReply(), "(270)") << "the delayed GTRG";
  EXPECT_EQ(port.ReadFor(100ms), "") << "GPOS is still held";
  panel.Release();
  EXPECT_EQ(port.ReadReply(), "(270)");
}

TEST_F(PanelTest, EndlessStreamStopsAtTheNextCommand) {
  panel.Inject("GPOS", {Fault::Endless});
  port.Write("[GPOS]");
  // Endless sends bytes without a ")" until another command arrives.
  std::string stream = port.ReadUntil([](const std::string& s) { return s.size() > 20000; });
  EXPECT_GT(stream.size(), 20000u);
  EXPECT_EQ(stream.find(')'), std::string::npos);
  port.Write("[GPRD]");
  // ends_with because stream bytes written before the panel saw GPRD may precede "(1)".
  EXPECT_TRUE(port.ReadReply().ends_with("(1)"));
  // An empty read shows that the stream stopped.
  EXPECT_EQ(port.ReadFor(100ms), "");
}

TEST_F(PanelTest, UnaskedBytesAreSentAsGiven) {
  panel.SendRaw("(270)\r\n");
  EXPECT_EQ(port.ReadUntil([](const std::string& s) { return s.size() >= 7; }), "(270)\r\n");
}

TEST_F(PanelTest, UploadChecksTheMd5) {
  std::string image(40000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 251);  // has "[" and "]"
  port.Write("[UFRM40000|" + base::Md5Hex(image) + "]");
  // 40000 bytes arrive over several reads, and the bracket bytes in them must not be taken as
  // commands.
  port.Write(image);
  EXPECT_EQ(port.ReadReply(), "(OK)");

  std::string wrong = image;
  wrong[100] ^= 1;
  // The header carries the MD5 of the correct image while the data has one bit flipped at byte
  // 100, so the checksum fails; header and data go out in one write.
  port.Write("[USTG40000|" + base::Md5Hex(image) + "]" + wrong);
  EXPECT_EQ(port.ReadReply(), "(!200)");

  // A full-length upload is kept even when its checksum fails.
  EXPECT_EQ(panel.Uploads(), (std::vector<std::string>{image, wrong}));
  EXPECT_EQ(port.Ask("GPRD"), "(1)") << "back to commands after the data";
}

TEST_F(PanelTest, AStagedImageIsKeptUnlessAFaultReplacesItsAnswer) {
  const std::string image(4096, 'k');
  const std::string md5 = base::Md5Hex(image);
  // A held answer is the normal one, sent late: the image waits for its
  // commit. A refusal stores nothing.
  panel.Inject("USTG", {Fault::Hold});
  port.Write("[USTG4096|" + md5 + "]" + image);
  // The held answer is not sent, so the 300 ms read stays empty.
  EXPECT_EQ(port.ReadReply(300ms), "");
  panel.Release();
  EXPECT_EQ(port.ReadReply(), "(OK)");
  panel.Edit([&](Model& m) { EXPECT_EQ(m.firmware.stagedMd5, md5); });

  // Clearing the staged image means only the refused upload below could stage it again, and the
  // UCMT reply shows whether it did.
  panel.Edit([](Model& m) { m.firmware.staged.clear(); });
  panel.Inject("USTG", {Fault::Refuse, {}, "busy"});
  port.Write("[USTG4096|" + md5 + "]" + image);
  EXPECT_EQ(port.ReadReply(), "!(busy)");
  EXPECT_EQ(port.Ask("UCMT" + md5), "!(nothing staged)");
}

// A release lets go of the answer to an upload whose header has arrived, though the answer is made
// only once the data is in; an upload that comes after the release is held again.
TEST_F(PanelTest, AReleaseFreesTheHeldAnswerOfAnUploadStillReadingItsData) {
  const std::string image(4096, 'u');
  const std::string header = "UFRM4096|" + base::Md5Hex(image);
  // times = 2, so both uploads in this test are held.
  panel.Inject("UFRM", {Fault::Hold}, 2);
  port.Write("[" + header + "]");
  // Waiting for the header makes the release land while the upload is still reading its data.
  ASSERT_TRUE(panel.WaitFor(header, 2s));
  panel.Release();
  port.Write(image);
  EXPECT_EQ(port.ReadReply(), "(OK)");

  // The second Hold is used up here, so this answer waits for the next Release.
  port.Write("[" + header + "]" + image);
  EXPECT_EQ(port.ReadReply(300ms), "") << "held again";
  panel.Release();
  EXPECT_EQ(port.ReadReply(), "(OK)");
  EXPECT_EQ(panel.Uploads().size(), 2u);
}

// The restart that follows an install waits until the program has read the answer: a hang-up
// drops what it has not read yet, and a loaded machine can take its time.
TEST_F(PanelTest, AnInstallHangsUpOnceItsAnswerWasTaken) {
  const std::string image(100, 'x');
  const std::string md5 = base::Md5Hex(image);
  port.Write("[USTG100|" + md5 + "]" + image);
  EXPECT_EQ(port.ReadReply(), "(OK)");
  port.Write("[UCMT" + md5 + "]");
  // The pause shows the panel keeps the connection open until the answer has been read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(port.ReadReply(), "(OK)");
  pollfd p{port.fd(), POLLIN, 0};
  // Once the answer is taken, the hang-up has to show within 1 s.
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
}

TEST_F(PanelTest, UploadThatStopsShortIsAnsweredAfterTwoSeconds) {
  // Only 60 of the 100 announced bytes are sent; the checksum never matters because the data never
  // completes.
  port.Write("[UFRM100|" + base::Md5Hex("x") + "]" + std::string(60, 'a'));
  // After 1.5 s the 2 s stall has not yet run out; the next read covers it.
  EXPECT_EQ(port.ReadReply(1500ms), "");
  EXPECT_EQ(port.ReadReply(2000ms), "(!201)");
  EXPECT_TRUE(panel.Uploads().empty());
  EXPECT_EQ(port.Ask("GPRD"), "(1)");
}

TEST_F(PanelTest, BulkReadsOneBlockBetweenTwoReplies) {
  // Registers an 8-byte block for UBWR, answered "(7)" once the block is in.
  panel.Bulk("UBWR", 8, "(7)");
  EXPECT_EQ(port.Ask("UBWR0"), "(READY)");
  // The explicit length keeps the NUL byte; the block contains "[GPOS]" and must be stored as
  // data, not served as a command.
  const std::string block("[GPOS]\x00\xff", 8);
  port.Write(block);
  EXPECT_EQ(port.ReadReply(), "(7)");
  EXPECT_EQ(panel.Blocks(), std::vector<std::string>{block});

  // A one-time scripted refusal replaces the "(READY)" step, so no block is read and the next
  // bytes are commands again.
  panel.Answer("UBWR", "!(busy)", 1);
  EXPECT_EQ(port.Ask("UBWR1"), "!(busy)");
  EXPECT_EQ(port.Ask("GPRD"), "(1)") << "no block is read after a refusal";
  EXPECT_EQ(panel.Blocks().size(), 1u);
}

TEST_F(PanelTest, UnplugHangsUpTheProgramsPort) {
  EXPECT_EQ(port.Ask("GPRD"), "(1)");
  panel.Unplug();
  pollfd p{port.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  ssize_t n = read(port.fd(), &c, 1);
  // After a hang-up the slave reads either end of file or EIO.
  EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
  EXPECT_EQ(write(port.fd(), "[GPOS]", 6), -1);
  EXPECT_EQ(errno, EIO);
  // What was received before the unplug stays readable.
  EXPECT_EQ(panel.Commands().size(), 1u);
  panel.Unplug();  // twice is harmless
}

TEST_F(PanelTest, SeesTheSpeedTheProgramSets) {
  // ASSERT inside the lambda returns only from the lambda; both speeds are set, as a program
  // would.
  auto setSpeed = [&](speed_t speed) {
    termios t{};
    ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(port.fd(), TCSANOW, &t), 0);
  };
  EXPECT_FALSE(panel.SawBaud(1200));
  setSpeed(B1200);
  EXPECT_EQ(panel.SlaveBaud(), 1200);
  setSpeed(B115200);
  EXPECT_EQ(panel.SlaveBaud(), 115200);
  EXPECT_TRUE(panel.SawBaud(1200));
}

TEST(PanelAlone, NoticesABriefSpeedChangeWithoutTraffic) {
  Panel panel;
  {
    // The port is closed at the end of this block, before the checks, so no traffic ever carries
    // the speed change.
    Port port(panel.path());
    termios t{};
    ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
    cfsetispeed(&t, B1200);
    cfsetospeed(&t, B1200);
    ASSERT_EQ(tcsetattr(port.fd(), TCSANOW, &t), 0);
    // The 1200-baud phase lasts 100 ms and is seen only through the panel's periodic look at the
    // slave.
    std::this_thread::sleep_for(100ms);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    ASSERT_EQ(tcsetattr(port.fd(), TCSANOW, &t), 0);
  }
  EXPECT_TRUE(panel.SawBaud(1200));
  EXPECT_EQ(panel.SlaveBaud(), 115200);
}

TEST(PanelAlone, EditChangesWhatThePanelAnswers) {
  Panel panel;
  // Edited before any port is opened, so the first replies already use the new values.
  panel.Edit([](Model& m) {
    m.product = 4;
    m.temperature = "-3.0";
  });
  Port port(panel.path());
  EXPECT_EQ(port.Ask("GPRD"), "(4)");
  EXPECT_EQ(port.Ask("GHTT"), "(-3.0)");
}

// The number in a reply such as "(135)", or INT_MIN.
int Number(const std::string& reply) {
  if (reply.size() < 3 || reply.front() != '(' || reply.back() != ')') return INT_MIN;
  return std::stoi(reply.substr(1, reply.size() - 2));
}

TEST_F(PanelTest, CoverMovesOverTimeAndStopsAtTheTarget) {
  EXPECT_EQ(port.Ask("STRG0"), "(OK)");
  EXPECT_EQ(port.Ask("GPOS"), "(270)") << "STRG alone does not move";
  EXPECT_EQ(port.Ask("SMOV"), "(OK)");
  EXPECT_EQ(port.Ask("GMOV"), "(1)");
  EXPECT_EQ(port.Ask("GOPS"), "(2)");
  std::vector<int> seen;
  // Samples the position while GMOV reports a move, for at most 3 s.
  const auto deadline = Clock::now() + 3s;
  while (port.Ask("GMOV") == "(1)" && Clock::now() < deadline) seen.push_back(Number(port.Ask("GPOS")));
  EXPECT_EQ(port.Ask("GPOS"), "(0)");
  EXPECT_EQ(port.Ask("GOPS"), "(1)");
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend())) << "the position only falls on the way open";
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 270; }));

  EXPECT_EQ(port.Ask("STRG270"), "(OK)");
  EXPECT_EQ(port.Ask("SMOV"), "(OK)");
  EXPECT_EQ(port.Ask("GOPS"), "(2)");
  // At the default speed 270 units take 200 ms, so 300 ms leaves room for the cover to arrive.
  std::this_thread::sleep_for(300ms);  // 270 units take 200 ms
  EXPECT_EQ(port.Ask("GMOV"), "(0)");
  EXPECT_EQ(port.Ask("GPOS"), "(270)");
  EXPECT_EQ(port.Ask("GOPS"), "(0)");
  EXPECT_EQ(port.Ask("SMOV"), "(OK)");
  // SMOV with the target equal to the position starts no move.
  EXPECT_EQ(port.Ask("GMOV"), "(0)") << "a move to where the cover is does nothing";
}

TEST_F(PanelTest, StopHoldsTheCoverWhereItIs) {
  // At 270 units per second, 150 ms moves about 40 units, so the stop lands well inside 0 to 270.
  panel.Edit([](Model& m) { m.speed = 270; });  // one second from end to end
  EXPECT_EQ(port.Ask("STRG0"), "(OK)");
  EXPECT_EQ(port.Ask("SMOV"), "(OK)");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(port.Ask("STOP"), "(OK)");
  const int stopped = Number(port.Ask("GPOS"));
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, 270);
  EXPECT_EQ(port.Ask("GMOV"), "(0)");
  EXPECT_EQ(port.Ask("GOPS"), "(1)");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Number(port.Ask("GPOS")), stopped);
  // STOP sets the target to where the cover stopped.
  EXPECT_EQ(Number(port.Ask("GTRG")), stopped);
}

TEST_F(PanelTest, ScriptedOpenStateAndACoverThatNeverArrives) {
  // A scripted open state overrides what GOPS would report from the position.
  panel.Edit([](Model& m) { m.openState = 1; });
  EXPECT_EQ(port.Ask("GPOS"), "(270)");
  EXPECT_EQ(port.Ask("GOPS"), "(1)") << "at 270 but not reported closed";
  panel.Edit([](Model& m) {
    // Speed 0 means a started move never leaves 270 and GMOV stays 1.
    m.speed = 0;
    m.customOpen = 120;
  });
  EXPECT_EQ(port.Ask("GCEP"), "(120)");
  EXPECT_EQ(port.Ask("STRG0"), "(OK)");
  EXPECT_EQ(port.Ask("SMOV"), "(OK)");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(port.Ask("GMOV"), "(1)");
  EXPECT_EQ(port.Ask("GOPS"), "(2)");
  EXPECT_EQ(port.Ask("GPOS"), "(270)");
  EXPECT_EQ(port.Ask("STOP"), "(OK)");
  EXPECT_EQ(port.Ask("GOPS"), "(0)") << "stopped at 270, the move forgot the scripted open state";
}

TEST_F(PanelTest, RebootHangsUpAndReplugComesBackWithANewBootId) {
  std::string target(256, '\0');
  auto linkTarget = [&] {
    // A failed readlink gives an empty string; the 256-byte buffer bounds the target that can be
    // read.
    ssize_t n = readlink(panel.link().c_str(), target.data(), target.size());
    return n < 0 ? std::string() : target.substr(0, static_cast<std::size_t>(n));
  };
  const std::string first = panel.path();
  EXPECT_EQ(linkTarget(), first);
  // Only the first RBOT is scripted; the next one restarts the panel.
  panel.Answer("RBOT", "!(busy)", 1);
  EXPECT_EQ(port.Ask("RBOT"), "!(busy)") << "a scripted reply replaces the restart";
  EXPECT_EQ(port.Ask("GBID"), "(5e1d7a02)");
  panel.Edit([](Model& m) { m.serial = "KR4-777"; });

  port.Write("[RBOT][GPRD]");
  pollfd p{port.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  EXPECT_LE(read(port.fd(), &c, 1), 0) << "the restart answers nothing";
  // Both RBOTs were received; with a limit of 0 this checks only what is already recorded.
  EXPECT_TRUE(panel.WaitFor("RBOT", 0ms, 2));
  EXPECT_FALSE(panel.WaitFor("GPRD", 0ms)) << "nothing after RBOT is served";

  panel.Replug();
  EXPECT_NE(panel.path(), first);
  EXPECT_EQ(linkTarget(), panel.path());
  Port again(panel.link());
  // The first Replug appends "-1" to the boot id; the next gives "-2".
  EXPECT_EQ(again.Ask("GBID"), "(5e1d7a02-1)");
  EXPECT_EQ(again.Ask("GSID"), "(KR4-777)") << "the rest of the model stays";

  const std::string second = panel.path();
  panel.Replug();  // still plugged in: unplugged first
  EXPECT_NE(panel.path(), second);
  EXPECT_EQ(linkTarget(), panel.path());
  Port third(panel.link());
  EXPECT_EQ(third.Ask("GBID"), "(5e1d7a02-2)");
}

}  // namespace
}  // namespace sim
