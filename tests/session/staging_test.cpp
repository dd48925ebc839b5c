// The panel image staged and committed, and the module image's bulk
// transfer, against the simulated panel on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/format.h"
#include "session/errors.h"
#include "session/fixture.h"
#include "session/staging.h"

namespace {

using namespace std::chrono_literals;
using session::BulkState;
using session::ErrBulkUnknown;

// Builds a fixed byte pattern of length n. The i/251 term shifts the 256-byte cycle of i*7 every
// 251 bytes, so 2048-byte blocks at different offsets differ and a misplaced block changes its
// CRC. For example, byte 251 is (1757 + 1) & 0xff = 222.
std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

class Staging : public testing_support::SessionTest {
 protected:
  void SetUp() override {
    // Staging, bridge and bulk support with a credit window of 4 are announced before the session
    // opens, so the session can use them.
    panel.Edit([](sim::Model& m) { m.capabilities = "v=2,staging=1,bridge=1,bulk=2,bulk_window=4,component_stream=1"; });
    s = OpenOrDie();
    ASSERT_TRUE(s);
  }

  // Runs f on a thread of its own while the manual clock moves `step` at a
  // time, each step once the transfer has read it, so the transfer's waits
  // pass without waiting in real time and no limit runs out while a reply
  // is on its way. `meanwhile` runs on the test's thread in between.
  template <class F>
  auto Pumped(F f, std::chrono::milliseconds step = 2ms, std::function<void()> meanwhile = nullptr) {
    auto run = std::async(std::launch::async, [&] {
      manual->Follow();
      return f();
    });
    // Set only once the transfer has finished, so the pump keeps stepping the clock for as long as
    // the transfer may wait on it.
    std::atomic<bool> done{false};
    std::thread pump([&] {
      testing_support::Lockstep lockstep(*manual);
      while (!done) {
        lockstep.Step(step);
        std::this_thread::sleep_for(200us);
      }
    });
    // Runs while the pump is active, so a panel change made here lands in the middle of the
    // transfer.
    if (meanwhile) meanwhile();
    run.wait();
    done = true;
    pump.join();
    return run.get();
  }

  // The commands from `from` on whose code is one of `codes`.
  std::vector<std::string> Sent(std::size_t from, std::initializer_list<const char*> codes) const {
    std::vector<std::string> out;
    for (const auto& c : CommandsFrom(from)) {
      for (const char* code : codes) {
        if (c.starts_with(code)) out.push_back(c);
      }
    }
    return out;
  }

  std::vector<std::uint32_t> Offsets() {
    std::vector<std::uint32_t> out;
    // Copies the offsets of the blocks the simulator received, under Edit.
    panel.Edit([&](sim::Model& m) { out = m.bulk.offsets; });
    return out;
  }

  // Binds the simulator's bulk session to id and sets its credit window. With takes false the
  // module accepts nothing, so credits are not given back.
  void Bind(std::uint32_t id, std::uint32_t window = 4, bool takes = true) {
    panel.Edit([&](sim::Model& m) {
      m.bulk.Bind(id);
      m.bulk.window = window;
      m.bulk.moduleTakes = takes;
    });
  }
};

// --- staging ---

TEST_F(Staging, StagesTheImageAndCommitsItsChecksum) {
  // 40000 bytes is well past the 256 and 16384 steps of the progress callback.
  const std::string image = Bytes(40000);
  const std::string md5 = base::Md5Hex(image);
  recorder->ClearLogs();
  const std::size_t before = CommandCount();
  std::vector<std::pair<int, int>> calls;
  auto staged = s->StageRP(image, [&](int done, int total) { calls.emplace_back(done, total); });
  ASSERT_TRUE(staged) << staged.error().text();
  EXPECT_EQ(*staged, md5);
  EXPECT_EQ(Sent(before, {"USTG"}), std::vector<std::string>{"USTG40000|" + md5});
  EXPECT_EQ(panel.Uploads(), std::vector<std::string>{image});
  EXPECT_EQ(recorder->LogTexts(), (std::vector<std::string>{"tx [USTG40000|" + md5 + "] + 40000 bytes", "rx (OK)"}));
  // Progress comes after the first 256 bytes and then every 16384: 256, 16640, 33024. The next
  // step, 49408, would pass 40000, so the last call reports the total.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{256, 40000}, {16640, 40000}, {33024, 40000}, {40000, 40000}}));
  int installs = -1;
  panel.Edit([&](sim::Model& m) { installs = m.firmware.installs; });
  // Staging alone must leave the panel's install count at zero; only the commit installs.
  EXPECT_EQ(installs, 0) << "staging alone activates nothing";

  // The commit activates the staged image: the panel answers and restarts.
  ASSERT_TRUE(s->CommitRP(*staged));
  EXPECT_EQ(Sent(before, {"UCMT"}), std::vector<std::string>{"UCMT" + md5});
  // Waits up to about two seconds of real time for the panel to drop off the line as it restarts
  // after the commit.
  for (int i = 0; i < 2000 && panel.Plugged(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(panel.Plugged());
  panel.Replug();
  panel.Edit([](sim::Model& m) {
    EXPECT_EQ(m.firmware.installs, 1);
    EXPECT_EQ(m.version, "2.1.0");
    EXPECT_EQ(m.bootId, "5e1d7a02-1");
  });
}

TEST_F(Staging, StagingJudgesThePanelsReply) {
  // Only a plain "(OK)" reply counts as success. Each other reply maps to its own error text.
  struct Case {
    std::string reply, error;
  } cases[] = {
      {"(BUSY)", "unexpected staging reply \"(BUSY)\""},
      {"(OK 1)", "unexpected staging reply \"(OK 1)\""},
      {"(!200)", "firmware upload failed: checksum mismatch (!200)"},
      {"!(flash locked)", "device refused: flash locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    panel.Answer("USTG", c.reply, 1);
    auto staged = s->StageRP(Bytes(1000), nullptr);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().text(), c.error);
  }
  const std::size_t before = CommandCount();
  // An empty image is refused before any command is sent.
  auto empty = s->StageRP("", nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "empty firmware image");
  EXPECT_EQ(CommandCount(), before);
}

TEST_F(Staging, CommitRefusesAChecksumThatIsNotThirtyTwoLowerCaseHexDigits) {
  const std::string md5 = base::Md5Hex("x");
  // Refused, in order: empty, 31 digits, 33 digits, upper case, a non-hex bracket, and the letter
  // g.
  const std::string bad[] = {"", md5.substr(1), md5 + "0", "D41D8CD98F00B204E9800998ECF8427E",
                             md5.substr(0, 30) + "][", md5.substr(0, 31) + "g"};
  const std::size_t before = CommandCount();
  for (const auto& b : bad) {
    auto st = s->CommitRP(b);
    ASSERT_FALSE(st) << b;
    EXPECT_EQ(st.error().text(), "invalid image checksum " + base::Quote(b));
  }
  EXPECT_EQ(CommandCount(), before);
  // Nothing staged: the panel's refusal comes back.
  auto st = s->CommitRP(md5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "device refused: nothing staged");
}

// --- bulk status ---

TEST(BulkState, ReadsElevenFieldsAndChecksTheCounters) {
  auto ok = session::ParseBulkState("7|100|2048|receiving|2148|3|1|2|3|4|5");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, (BulkState{7, 100, 2048, 2148, 3, 1, 2, 3, 4, 5, "receiving"}));
  EXPECT_TRUE(session::ParseBulkState("4294967295|0|0|ready|0|4|0|0|0|0|4294967295"));

  struct Case {
    const char* value;
    const char* error;  // "invalid" or "inconsistent"
  } cases[] = {
      {"7|0|0|ready|0|4|0|0|0|0", "invalid"},          // ten fields
      {"7|0|0|ready|0|4|0|0|0|0|0|0", "invalid"},      // twelve
      {"7|0|0|idle|0|4|0|0|0|0|0", "invalid"},         // unknown state
      {"7|0|0|ready|0|x|0|0|0|0|0", "invalid"},        // not a number
      {"7|0|0|ready|0|4|0|0|0|0|", "invalid"},         // empty field
      {"7|-1|0|ready|0|4|0|0|0|0|0", "invalid"},       // a sign
      {"4294967296|0|0|ready|0|4|0|0|0|0|0", "invalid"},  // 2^32
      {"7|0|0|ready|0|5|0|0|0|0|0", "inconsistent"},   // credits 5
      {"7|0|10|ready|20|4|0|0|0|0|0", "inconsistent"},  // buffered != stored - accepted
      // accepted above stored: the subtraction would wrap to exactly buffered
      {"7|10|4294967286|ready|0|4|0|0|0|0|0", "inconsistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = session::ParseBulkState(c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string(c.error) + " bulk status " + base::Quote(c.value));
  }
}

// --- bulk transfer ---

TEST_F(Staging, SendsBlocksOfAtMost2048BytesEachOnceWithItsCrc) {
  // 5000 bytes split into blocks of 2048, 2048 and 904, each sent with the CRC32 of its own bytes.
  const std::string data = Bytes(5000);
  Bind(9);
  const std::size_t before = CommandCount();
  std::vector<std::pair<int, int>> calls;
  auto st = Pumped([&] { return s->BulkSend(9, data, [&](int d, int t) { calls.emplace_back(d, t); }); });
  ASSERT_TRUE(st) << st.error().text();
  const auto blocks = Sent(before, {"UBWR"});
  EXPECT_EQ(blocks, (std::vector<std::string>{
                        "UBWR9|0|2048|" + std::to_string(base::Crc32(data.substr(0, 2048))),
                        "UBWR9|2048|2048|" + std::to_string(base::Crc32(data.substr(2048, 2048))),
                        "UBWR9|4096|904|" + std::to_string(base::Crc32(data.substr(4096))),
                    }));
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{2048, 5000}, {4096, 5000}, {5000, 5000}}));
  EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 2048, 4096}));
  panel.Edit([&](sim::Model& m) { EXPECT_EQ(m.bulk.received, data); });
  // The status poll stays paused from the first status read to the last.
  const auto all = CommandsFrom(before);
  auto first = std::find(all.begin(), all.end(), "GBST");
  // The base() of the reverse iterator points one past the last GBST, so the range includes it.
  auto last = std::find(all.rbegin(), all.rend(), "GBST").base();
  EXPECT_TRUE(std::all_of(first, last, [](const std::string& c) { return c == "GBST" || c.starts_with("UBWR"); }));
}

TEST_F(Staging, WaitsForCreditsBeforeTheNextBlock) {
  // Two credits at binding and a module that takes nothing yet.
  Bind(3, 2, false);
  const std::string data = Bytes(3 * 2048);
  const std::size_t before = CommandCount();
  // Status reads are counted from the start of the session so that WaitFor can ask for five more
  // than this.
  const int statusReads = static_cast<int>(Sent(0, {"GBST"}).size());
  std::size_t blocksWhileWaiting = 0;
  auto st = Pumped([&] { return s->BulkSend(3, data, nullptr); }, 2ms, [&] {
    // Two blocks go out, then the status is read until the module takes them.
    EXPECT_TRUE(panel.WaitFor("GBST", 5s, statusReads + 5));
    blocksWhileWaiting = Sent(before, {"UBWR"}).size();
    panel.Edit([](sim::Model& m) { m.bulk.moduleTakes = true; });
  });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(blocksWhileWaiting, 2u);
  EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 2048, 4096}));
}

TEST_F(Staging, AStalledModuleStopsTheTransferWithoutResending) {
  Bind(5, 4, false);
  const std::size_t before = CommandCount();
  // Four credits let four of the six blocks out. The 50ms clock steps run out the credit wait, and
  // the transfer ends without sending any block again.
  auto st = Pumped([&] { return s->BulkSend(5, Bytes(6 * 2048), nullptr); }, 50ms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrBulkUnknown));
  EXPECT_EQ(st.error().text(), ErrBulkUnknown.text() + " (no receiver credit)");
  EXPECT_EQ(Sent(before, {"UBWR"}).size(), 4u);
  EXPECT_EQ(Offsets(), (std::vector<std::uint32_t>{0, 2048, 4096, 6144}));
}

TEST_F(Staging, ACrcErrorEndsTheTransferAtThatBlock) {
  Bind(5);
  // The first block arrives with a bad CRC. The panel's reply ends the transfer after that one
  // block.
  panel.Edit([](sim::Model& m) { m.bulk.corruptBlocks = 1; });
  const std::size_t before = CommandCount();
  auto st = Pumped([&] { return s->BulkSend(5, Bytes(3 * 2048), nullptr); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrBulkUnknown));
  EXPECT_EQ(st.error().text(), ErrBulkUnknown.text() + " (!203))");  // the reply as the line gave it
  EXPECT_EQ(Sent(before, {"UBWR"}).size(), 1u) << "nothing is resent";
  panel.Edit([](sim::Model& m) { EXPECT_EQ(m.bulk.crcErrors, 1u); });
}

TEST_F(Staging, ARefusedBlockWasNotWritten) {
  Bind(5);
  // A refusal means the block was not written, so the error is not ErrBulkUnknown and no offset is
  // recorded.
  panel.Inject("UBWR", sim::Fault{sim::Fault::Refuse, 0ms, "busy"});
  auto st = Pumped([&] { return s->BulkSend(5, Bytes(100), nullptr); });
  ASSERT_FALSE(st);
  EXPECT_FALSE(base::Is(st.error(), ErrBulkUnknown));
  EXPECT_EQ(st.error().text(), "the panel refused the block: !(busy)");
  EXPECT_TRUE(Offsets().empty());
}

TEST_F(Staging, BindingWaitsForTheNewSession) {
  // The panel stays bound to session 4. With 20ms steps, the wait for session 5 to be bound runs
  // out before any block is sent.
  Bind(4);  // the previous session
  const std::size_t before = CommandCount();
  auto st = Pumped([&] { return s->BulkSend(5, Bytes(10), nullptr); }, 20ms);
  ASSERT_FALSE(st);
  EXPECT_FALSE(base::Is(st.error(), ErrBulkUnknown));
  EXPECT_EQ(st.error().text(), "the panel did not bind the update session");
  EXPECT_TRUE(Sent(before, {"UBWR"}).empty());

  // A status that does not read is returned as it is.
  panel.Answer("GBST", "(5|0|0|idle|0|4|0|0|0|0|0)", 1);
  st = Pumped([&] { return s->BulkSend(5, Bytes(10), nullptr); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid bulk status \"5|0|0|idle|0|4|0|0|0|0|0\"");

  // Empty data binds and completes at once.
  Bind(5);
  st = Pumped([&] { return s->BulkSend(5, "", nullptr); });
  EXPECT_TRUE(st) << st.error().text();
}

TEST_F(Staging, AStatusThatDisagreesWithTheTransferStopsIt) {
  Bind(6, 1, false);
  // After the first block the panel claims a stored count that is not the offset.
  auto st = Pumped([&] { return s->BulkSend(6, Bytes(3000), nullptr); }, 2ms, [&] {
    for (int i = 0; i < 5000 && Offsets().empty(); ++i) std::this_thread::sleep_for(1ms);
    panel.Edit([](sim::Model& m) {
      m.bulk.stored = m.bulk.buffered = 4096;
      m.bulk.window = 4;
    });
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), ErrBulkUnknown.text() + " (session/offset mismatch)");
  EXPECT_EQ(Offsets(), std::vector<std::uint32_t>{0});
}

TEST_F(Staging, DrainWaitsUntilTheModuleTookEveryByte) {
  Bind(8, 4, false);
  // One block fits the window, but the module never accepts it. With 200ms steps the drain's wait
  // runs out.
  auto st = Pumped([&] { return s->BulkSend(8, Bytes(2048), nullptr); }, 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), ErrBulkUnknown.text() + " (the module did not accept every byte)");

  // A status of another session while draining: the session is lost.
  Bind(8, 4, false);
  st = Pumped([&] { return s->BulkSend(8, Bytes(100), nullptr); }, 2ms, [&] {
    for (int i = 0; i < 5000 && Offsets().empty(); ++i) std::this_thread::sleep_for(1ms);
    // Binding session 9 while session 8 drains makes the next status belong to another session.
    panel.Edit([](sim::Model& m) { m.bulk.Bind(9); });
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), ErrBulkUnknown.text() + " (session lost)");
}

TEST_F(Staging, AClosedSessionSendsNothing) {
  // Once the session is closed, both transfers fail with "not connected" before sending anything.
  s->Close();
  auto staged = s->StageRP(Bytes(10), nullptr);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text(), "not connected");
  auto bulk = s->BulkSend(1, Bytes(10), nullptr);
  ASSERT_FALSE(bulk);
  EXPECT_EQ(bulk.error().text(), "not connected");
}

}  // namespace
