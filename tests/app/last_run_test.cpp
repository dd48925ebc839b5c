// The install or recovery a page loaded again finds: its progress while it
// runs, and its answer until a page has shown it and settled its offers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/harness.h"
#include "app/last_run.h"

namespace app {
namespace {

using testing_support::Harness;

TEST(LastRunTest, KeepsTheProgressOfTheRunUnderWayAndRefusesASecond) {
  LastRun run;
  EXPECT_TRUE(run.View().is_null());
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
  run.End(id + 1, {"another", std::nullopt});

  base::Json view = run.View();
  EXPECT_EQ(view["run"], id);
  view.erase("run");
  EXPECT_EQ(view, base::Json::parse(R"({"kind":"system","running":true,"device":{"id":"dev-1"},"events":[
      {"stage":"backup","state":"active","percent":-1,"message":"Reading settings…"},
      {"stage":"backup","state":"ok","percent":-1,"message":"Settings backed up"},
      {"stage":"panel","state":"active","percent":-1,"message":"Sent 8 of 20 KiB"}]})"));
  run.Taken(id);  // a run under way is never taken
  EXPECT_EQ(run.View()["running"], true);
}

TEST(LastRunTest, KeepsTheAnswerUntilAPageHasTakenIt) {
  struct Case {
    const char* name;
    wl::CallResult answer;
    const char* member;
    base::Json value;
  };
  const Case cases[] = {
      {"result", {{{"ok", false}, {"backupConsent", true}}, std::nullopt}, "result",
       {{"ok", false}, {"backupConsent", true}}},
      {"no result", {nullptr, std::nullopt}, "result", nullptr},
      {"error", {nullptr, "not connected"}, "error", "not connected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastRun run;
    const std::uint64_t id = run.Begin("update", nullptr);
    run.End(id, c.answer);
    run.Event({"verify", "ok", -1, "too late"});  // after the end: not kept
    for (int look = 0; look < 2; ++look) {  // reading it takes nothing
      base::Json view = run.View();
      EXPECT_EQ(view["run"], id);
      EXPECT_EQ(view["running"], false);
      EXPECT_EQ(view["events"], base::Json::array());
      EXPECT_EQ(view[c.member], c.value);
      EXPECT_EQ(view.contains("result") + view.contains("error"), 1);
    }
    run.Taken(id + 1);
    EXPECT_FALSE(run.View().is_null());
    run.Taken(id);
    EXPECT_TRUE(run.View().is_null());
    // The next run starts afresh; the last one's take does not reach it.
    const std::uint64_t next = run.Begin("recovery", nullptr);
    run.End(next, c.answer);
    run.Taken(id);
    EXPECT_EQ(run.View()["kind"], "recovery");
  }
}

// The page's operations: an install's or recovery's answer is kept until a
// page names its run as shown; reading it takes nothing.
TEST(LastRunTest, AnAnswerIsKeptUntilAPageNamesItsRunAsShown) {
  Harness h;
  h.Start();
  auto ops = h.app->Operations();
  auto call = [&](const std::string& name, base::Json args = base::Json::array()) {
    return ops.at(name).handler(args);
  };
  EXPECT_TRUE(call("Run").value.is_null());
  const std::string refused =
      "choose a .vjk file with a recovery image first (packages from firmware 1.0.15 on; older .vjk files have none)";

  wl::CallResult answer = call("Recover");
  EXPECT_EQ(answer.error, refused);
  wl::CallResult first = call("Run");
  ASSERT_TRUE(first.value.is_object());
  const base::Json number = first.value["run"];
  EXPECT_EQ(first.value, (base::Json{{"run", number}, {"kind", "recovery"}, {"running", false}, {"device", nullptr},
                                     {"events", base::Json::array()}, {"error", refused}}));
  // Arguments that name no run, or another run, take nothing.
  for (const base::Json& args : {base::Json::array(), base::Json::array({nullptr}), base::Json::array({"1"}),
                                 base::Json::array({-1}), base::Json::array({number.get<std::uint64_t>() + 1})}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(call("Run", args).value, first.value);
  }
  // The page has shown it: taken before the answer is made.
  EXPECT_TRUE(call("Run", base::Json::array({number})).value.is_null());
  EXPECT_TRUE(call("Run").value.is_null());
  // The next run has the next number.
  EXPECT_EQ(call("Recover").error, refused);
  EXPECT_EQ(call("Run").value["run"], number.get<std::uint64_t>() + 1);
}

// A run that ends by an exception keeps the text the window gives its page
// for it, and a page takes it as any other end.
TEST(LastRunTest, ARunEndedByAnExceptionKeepsTheTextItsPageWasGiven) {
  struct Case {
    const char* name;
    wl::Handler run;
    const char* text;
  };
  const Case cases[] = {
      {"exception", [](const base::Json&) -> wl::CallResult { throw std::runtime_error("the drive went away"); },
       "the drive went away"},
      {"anything else", [](const base::Json&) -> wl::CallResult { throw 7; }, "the operation failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.Start();
    wl::CallResult answer = AppTestAccess::runKept(*h.app, "system", c.run);
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(answer.error, c.text);
    auto ops = h.app->Operations();
    base::Json view = ops.at("Run").handler(base::Json::array()).value;
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(view["kind"], "system");
    EXPECT_EQ(view["error"], c.text);
    EXPECT_TRUE(ops.at("Run").handler(base::Json::array({view["run"]})).value.is_null());
  }
}

}  // namespace
}  // namespace app
