// The install or recovery a page loaded again finds: its progress while it
// runs, and its answer until a page has taken it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/harness.h"
#include "app/last_run.h"

namespace app {
namespace {

using testing_support::Harness;

base::Json View(const LastRun& run) {
  std::uint64_t ended = 0;
  return run.View(ended);
}

TEST(LastRunTest, KeepsTheProgressOfTheRunUnderWayAndRefusesASecond) {
  LastRun run;
  EXPECT_TRUE(View(run).is_null());
  run.Event({"backup", "active", -1, "before any run"});
  const std::uint64_t id = run.Begin("system", {{"id", "dev-1"}});
  ASSERT_NE(id, 0u);
  // A stage's reports in one state are kept as one, with the last
  // percentage and the last message given; a change of state is kept.
  run.Event({"backup", "active", -1, "Reading settings…"});
  run.Event({"backup", "ok", -1, "Settings backed up"});
  run.Event({"panel", "active", 0, "Receiving panel firmware 2.1.0…"});
  run.Event({"panel", "active", 40, "Sent 8 of 20 KiB"});
  run.Event({"panel", "active", -1, ""});
  // Another run cannot begin meanwhile, nor end this one.
  EXPECT_EQ(run.Begin("update", nullptr), 0u);
  run.End(id + 1, {"another", std::nullopt, {}});

  std::uint64_t ended = 1;
  base::Json view = run.View(ended);
  EXPECT_EQ(ended, 0u);  // nothing to take while it runs
  EXPECT_EQ(view, base::Json::parse(R"({"kind":"system","running":true,"device":{"id":"dev-1"},"events":[
      {"stage":"backup","state":"active","percent":-1,"message":"Reading settings…"},
      {"stage":"backup","state":"ok","percent":-1,"message":"Settings backed up"},
      {"stage":"panel","state":"active","percent":-1,"message":"Sent 8 of 20 KiB"}]})"));
  run.Taken(id);  // a run under way is never taken
  EXPECT_EQ(View(run)["running"], true);
}

TEST(LastRunTest, KeepsTheAnswerUntilAPageHasTakenIt) {
  struct Case {
    const char* name;
    wl::CallResult answer;
    const char* member;
    base::Json value;
  };
  const Case cases[] = {
      {"result", {{{"ok", false}, {"backupConsent", true}}, std::nullopt, {}}, "result",
       {{"ok", false}, {"backupConsent", true}}},
      {"no result", {nullptr, std::nullopt, {}}, "result", nullptr},
      {"error", {nullptr, "not connected", {}}, "error", "not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastRun run;
    const std::uint64_t id = run.Begin("update", nullptr);
    run.End(id, c.answer);
    run.Event({"verify", "ok", -1, "too late"});  // after the end: not kept
    for (int look = 0; look < 2; ++look) {  // reading it takes nothing
      std::uint64_t ended = 0;
      base::Json view = run.View(ended);
      EXPECT_EQ(ended, id);
      EXPECT_EQ(view["running"], false);
      EXPECT_EQ(view["events"], base::Json::array());
      EXPECT_EQ(view[c.member], c.value);
      EXPECT_EQ(view.contains("result") + view.contains("error"), 1);
    }
    run.Taken(id + 1);
    EXPECT_FALSE(View(run).is_null());
    run.Taken(id);
    EXPECT_TRUE(View(run).is_null());
    // The next run starts afresh; the last one's take does not reach it.
    const std::uint64_t next = run.Begin("recovery", nullptr);
    run.End(next, c.answer);
    run.Taken(id);
    EXPECT_EQ(View(run)["kind"], "recovery");
  }
}

// The page's operations: an install's or recovery's answer that did not
// reach the page that asked is kept for the next page, which takes it with
// the answer of "Run".
TEST(LastRunTest, AnAnswerThatNoPageTookIsReadOnceByTheNextPage) {
  Harness h;
  h.Start();
  auto ops = h.app->Operations();
  auto call = [&](const std::string& name) { return ops.at(name).handler(base::Json::array()); };
  EXPECT_TRUE(call("Run").value.is_null());
  const std::string refused =
      "choose a .vjk file with a recovery image first (packages from firmware 1.0.15 on; older .vjk files have none)";

  // Taken by the page that asked: nothing is kept.
  wl::CallResult answer = call("Recover");
  EXPECT_EQ(answer.error, refused);
  ASSERT_TRUE(answer.delivered);
  answer.delivered(true);
  EXPECT_TRUE(call("Run").value.is_null());

  // That page had gone: the next page reads it until an answer with it has
  // reached that page.
  answer = call("Recover");
  answer.delivered(false);
  for (bool reached : {false, true}) {
    wl::CallResult run = call("Run");
    EXPECT_EQ(run.value, (base::Json{{"kind", "recovery"}, {"running", false}, {"device", nullptr},
                                     {"events", base::Json::array()}, {"error", refused}}));
    ASSERT_TRUE(run.delivered);
    run.delivered(reached);
  }
  wl::CallResult none = call("Run");
  EXPECT_TRUE(none.value.is_null());
  EXPECT_FALSE(none.delivered);
}

}  // namespace
}  // namespace app
