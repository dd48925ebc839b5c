// Sessions against a simulated panel that answers oddly or goes away at a
// bad moment.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "session/errors.h"
#include "session/fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::SessionTest;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(SessionTest, OwnershipEpochsUpToTheUnsigned32BitLimitPollHealthy) {
  panel.Answer("GOWN", "(2147483648)");
  s = OpenOrDie();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_EQ(s->Status().Ownership, 2147483648);
  EXPECT_EQ(s->Status().Cover, "Closed");

  panel.Answer("GOWN", "(4294967295)");
  s->Refresh();
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_EQ(s->Status().Ownership, 4294967295);
  EXPECT_EQ(s->Status().Cover, "Closed");
  auto on = s->LightOn(1000, false);
  EXPECT_TRUE(on) << on.error().text();

  // Beyond the range the poll fails, and says why in a poll line.
  recorder->ClearLogs();
  panel.Answer("GOWN", "(4294967296)");
  s->Refresh();
  EXPECT_FALSE(s->Status().Healthy);
  EXPECT_EQ(s->Status().Ownership, 4294967295);
  EXPECT_TRUE(Contains(recorder->LogTexts(), "error [GOWN] number out of range \"4294967296\" [poll]"));
}

TEST_F(SessionTest, SessionDroppedWithoutCloseDuringAFailingExchange) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  // The poller's next read hangs on the panel; the owner drops the session
  // meanwhile, and the link then fails hard under the closing session.
  panel.Inject("GMOV", sim::Fault{sim::Fault::Hold});
  ASSERT_TRUE(manual->AwaitSleepers(1));
  manual->Advance(1s);
  ASSERT_TRUE(panel.WaitFor("GMOV", 5s, 2));  // once when opening, once now
  std::weak_ptr<session::Session> weak = s;
  std::thread dropping([owned = std::move(s)]() mutable { owned.reset(); });
  for (int i = 0; i < 5000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(weak.expired());
  panel.Unplug();
  dropping.join();
  EXPECT_TRUE(recorder->Losses().empty());
}

class OptionalHandshakeRead : public SessionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OptionalHandshakeRead, FailingOnceStillOpens) {
  // A reply that never ends is a link error of its own kind ("too long"),
  // which would end an open session at once.
  panel.Inject(GetParam(), sim::Fault{sim::Fault::Endless});
  auto opened = Open();
  ASSERT_TRUE(opened) << opened.error().text();
  s = *opened;
  EXPECT_TRUE(s->Status().Healthy);
  EXPECT_TRUE(recorder->Losses().empty());
  const core::DeviceInfo d = s->Device();
  EXPECT_EQ(d.BootID, std::string(GetParam()) == "GBID" ? "" : "5e1d7a02");
  EXPECT_EQ(d.PanelSerial, "KR4-000123");
  EXPECT_TRUE(s->Cmd("GPOS"));
}

INSTANTIATE_TEST_SUITE_P(Reads, OptionalHandshakeRead, ::testing::Values("GBID", "GOWN", "GACC"));

TEST_F(SessionTest, RequiredHandshakeReadFailingEndsTheOpening) {
  panel.Inject("GSID", sim::Fault{sim::Fault::Endless});
  auto opened = Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(),
            "the panel on " + panel.path() + " did not report its serial ([GSID]): reply to [GSID] too long");
}

TEST_F(SessionTest, StalledLongReplyGivesAShortErrorLine) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  recorder->ClearLogs();
  panel.Inject("GLBR", sim::Fault{sim::Fault::Partial, 0ms, "(" + std::string(200000, '7')});
  session::Job job;
  job.req = transport::Request{"GLBR", 1s, false, false};
  auto r = s->submit(std::move(job));
  ASSERT_FALSE(r);
  const std::string want = "incomplete reply to [GLBR]: \"(" + std::string(199, '7') + "\"…";
  EXPECT_EQ(r.error().text(), want);
  EXPECT_EQ(recorder->LogTexts(), (std::vector<std::string>{"tx [GLBR]", "error [GLBR] " + want}));
  EXPECT_TRUE(recorder->Losses().empty());

  // A long value that is not a number is quoted short too.
  panel.Answer("GLBR", "(" + std::string(5000, '9') + "x)", 1);
  auto n = s->num("GLBR");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "[GLBR] returned \"" + std::string(200, '9') + "\"…");
}

TEST_F(SessionTest, MalformedMailboxReplyLeavesNoPayloadBehind) {
  s = OpenOrDie();
  ASSERT_TRUE(s);
  const std::string payload = "7b2270617373776f7264223a22686f6e6579706f74227d";
  recorder->ClearLogs();
  panel.Answer("GMBO", "7|" + payload + ")", 1);
  auto r = s->Cmd("GMBO7");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "malformed reply (…)");
  EXPECT_EQ(recorder->LogTexts(), (std::vector<std::string>{"tx [GMBO7]", "error (…)"}));
  // The panel's own error answers stay readable.
  panel.Answer("GMBO", "!(mailbox empty)", 1);
  auto refused = s->Cmd("GMBO7");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "device refused: mailbox empty");
  EXPECT_FALSE(Contains(recorder->LogTexts(), payload.substr(0, 8)));
}

}  // namespace
