/*
 * Tests module::ExportRecording and module::exportKind, which drive a module's "debug.export"
 * operation through a module::Caller. A begin call returns an export id and the expected counts,
 * page calls read events and then summaries at growing offsets, and an end call closes the export.
 * Recorder plays the module: it serves items from its own arrays a page at a time, lets a hook
 * replace any page answer, and logs every call so tests can check the order of actions, the
 * timeouts and the arguments. The tests fix that the record is redacted and ordered, that a bad
 * begin sends no end, that every later failure still sends exactly one end, and that paging stops
 * after 64 pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "module/recording.h"

namespace {

using base::Json;
using namespace std::chrono_literals;

// A caller that answers "debug.export" like a module holding a recording,
// paged `page` items at a time, and keeps every call.
class Recorder : public module::Caller {
 public:
  // One logged call, kept exactly as ExportRecording passed it.
  struct Call {
    std::string operation;
    Json args;
    std::chrono::nanoseconds timeout;
  };

  // The default begin answer gives export id 41, 3 events and 2 samples; sample_count is the
  // expected number of summaries.
  Json begin = Json{{"ok", true}, {"export_id", 41}, {"capture", {{"event_count", 3}, {"sample_count", 2}}}};
  // The second event and the second summary carry secret-named members that the exported record
  // must not contain.
  Json events = Json::array({Json{{"t", 1}, {"e", "boot"}}, Json{{"t", 2}, {"e", "join"}, {"ap_password", "x"}},
                             Json{{"t", 3}, {"e", "idle"}}});
  Json summaries = Json::array({Json{{"n", 1}}, Json{{"n", 2}, {"token", "t"}}});
  // The most items one page answer holds; the tests lower it to force more page calls.
  std::size_t page = 2;
  // Replaces the answer to a page call when it returns something.
  std::function<std::optional<module::Reply>(const std::string& kind, std::int64_t offset)> pageHook;
  std::vector<Call> calls;

  // Calls are answered by action: begin and end get fixed answers, and any other action is served
  // as a page of the kind and offset in args, unless the hook supplies a reply.
  module::Reply ModuleCall(const std::string& operation, const Json& args, std::chrono::nanoseconds timeout) override {
    calls.push_back({operation, args, timeout});
    const std::string action = args.value("action", "");
    if (action == "begin") return {begin, base::Ok()};
    if (action == "end") return {Json{{"ok", true}}, base::Ok()};
    const std::string kind = args.value("kind", "");
    const std::int64_t offset = args.value("offset", std::int64_t{0});
    if (pageHook) {
      if (auto r = pageHook(kind, offset)) return *r;
    }
    const Json& all = kind == "events" ? events : summaries;
    Json items = Json::array();
    // With page 2 and three events, offset 0 returns items 0 and 1 with next 2 and done false, and
    // offset 2 returns item 2 with next 3 and done true.
    for (std::size_t i = offset; i < all.size() && items.size() < page; ++i) items.push_back(all[i]);
    const auto next = offset + static_cast<std::int64_t>(items.size());
    return {Json{{"ok", true}, {"items", items}, {"next", next}, {"done", next >= static_cast<std::int64_t>(all.size())}},
            base::Ok()};
  }

  // Each call is rendered as its action, and page calls add kind and offset, as in "page events
  // 2".
  std::vector<std::string> Actions() const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      std::string a = c.args.value("action", "");
      if (a == "page") a += " " + c.args.value("kind", "") + " " + std::to_string(c.args.value("offset", 0));
      out.push_back(a);
    }
    return out;
  }
  // The last call must be an end whose args are exactly the action and this id, with a timeout of
  // 10 seconds.
  bool EndedWith(std::uint32_t id) const {
    return !calls.empty() && calls.back().args == Json{{"action", "end"}, {"export_id", id}} &&
           calls.back().timeout == 10s;
  }
};

// Page builds an accepted page from any JSON, so tests can send items, next or done of the wrong
// type.
module::Reply Page(Json items, Json next, Json done) {
  return {Json{{"ok", true}, {"items", std::move(items)}, {"next", std::move(next)}, {"done", std::move(done)}},
          base::Ok()};
}

// Events are read before summaries. Every call except end uses 20 seconds, every page carries the
// begin's export id, the record's members come in a fixed order with an exported time in UTC, and
// the secret members are gone.
TEST(ExportRecording, PagesBothKindsIntoARedactedRecord) {
  Recorder m;
  auto rec = module::ExportRecording(m);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(m.Actions(), (std::vector<std::string>{"begin", "page events 0", "page events 2", "page summaries 0",
                                                   "end"}));
  for (const auto& c : m.calls) {
    EXPECT_EQ(c.operation, "debug.export");
    if (c.args["action"] != "end") {
      EXPECT_EQ(c.timeout, 20s);
    }
    if (c.args["action"] == "page") {
      EXPECT_EQ(c.args["export_id"], 41);
    }
  }
  EXPECT_TRUE(m.EndedWith(41));
  std::vector<std::string> keys;
  for (auto it = rec->begin(); it != rec->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "capture", "exported", "events", "summaries"}));
  EXPECT_EQ((*rec)["format"], "kr4-module-recording-v1");
  EXPECT_EQ((*rec)["capture"], m.begin["capture"]);
  EXPECT_TRUE(std::regex_match((*rec)["exported"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ((*rec)["events"], Json::parse(R"([{"t":1,"e":"boot"},{"t":2,"e":"join"},{"t":3,"e":"idle"}])"));
  EXPECT_EQ((*rec)["summaries"], Json::parse(R"([{"n":1},{"n":2}])"));
}

// Zero counts still read one page per kind, which comes back done, and a sample_count of 0.0 is
// accepted as a whole number.
TEST(ExportRecording, AnEmptyCaptureReadsOneDonePagePerKind) {
  Recorder m;
  m.begin["capture"] = {{"event_count", 0}, {"sample_count", 0.0}};
  m.events = Json::array();
  m.summaries = Json::array();
  auto rec = module::ExportRecording(m);
  ASSERT_TRUE(rec) << rec.error().text();
  EXPECT_EQ(m.Actions(), (std::vector<std::string>{"begin", "page events 0", "page summaries 0", "end"}));
  EXPECT_TRUE((*rec)["events"].is_array());
  EXPECT_TRUE((*rec)["events"].empty());
}

// An export id must be a whole number from 1 to 4294967295; zero, fractions, values above 32 bits,
// text and a missing id all stop before any page is read and send no end.
TEST(ExportRecording, AnInvalidBeginSendsNoEnd) {
  for (Json id : {Json(0), Json(1.5), Json(4294967296LL), Json("7"), Json()}) {
    Recorder m;
    m.begin["export_id"] = id;
    auto rec = module::ExportRecording(m);
    ASSERT_FALSE(rec) << id;
    EXPECT_EQ(rec.error().text(), "the Wi-Fi module started an export without a valid export id");
    EXPECT_EQ(m.Actions(), std::vector<std::string>{"begin"});
  }
  Recorder highest;
  highest.begin["export_id"] = 4294967295LL;
  EXPECT_TRUE(module::ExportRecording(highest));
  EXPECT_TRUE(highest.EndedWith(4294967295u));

  // A refused begin returns the module's error as it is.
  struct Refusing : Recorder {
    base::Error err{"an export is running"};
    module::Reply ModuleCall(const std::string&, const Json&, std::chrono::nanoseconds) override {
      calls.push_back({});
      return {Json{{"ok", false}}, err};
    }
  } r;
  auto rec = module::ExportRecording(r);
  ASSERT_FALSE(rec);
  EXPECT_TRUE(base::Is(rec.error(), r.err));
  EXPECT_EQ(r.calls.size(), 1u);
}

// Once the begin succeeds, each failure below must still send one end with id 41 as the last call.
// The table shows that event_count 1001 is over the limit, that next must equal the offset plus
// the item count as a whole number, and that done before the expected count or an empty page that
// is not done are both incomplete.
TEST(ExportRecording, EveryFailureAfterTheBeginStillEnds) {
  const base::Error lost("link lost");
  struct Case {
    const char* name;
    std::function<void(Recorder&)> setup;
    std::string error;
  } cases[] = {
      {"NoCapture", [](Recorder& m) { m.begin.erase("capture"); }, "the Wi-Fi module reported an invalid event_count"},
      {"CaptureNotAnObject", [](Recorder& m) { m.begin["capture"] = "3"; },
       "the Wi-Fi module reported an invalid event_count"},
      {"TooManyEvents", [](Recorder& m) { m.begin["capture"]["event_count"] = 1001; },
       "the Wi-Fi module reported an invalid event_count"},
      {"FractionalSamples", [](Recorder& m) { m.begin["capture"]["sample_count"] = 1.5; },
       "the Wi-Fi module reported an invalid sample_count"},
      {"CallFails",
       [&](Recorder& m) {
         // lost is captured by reference, which works because the hook runs only while cases is
         // alive in this test.
         m.pageHook = [&](const std::string& kind, std::int64_t) -> std::optional<module::Reply> {
           if (kind == "summaries") return module::Reply{Json(), lost};
           return std::nullopt;
         };
       },
       "link lost"},
      {"Malformed",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
           if (off == 2) return Page(Json::array(), "4", false);
           return std::nullopt;
         };
       },
       "incomplete recording: the events page at 2 is malformed"},
      {"ItemsNotAList",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t) -> std::optional<module::Reply> {
           return Page(Json::object(), 0, true);
         };
       },
       "incomplete recording: the events page at 0 is malformed"},
      {"CursorDoesNotAdvance",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
           return Page(Json::array({1, 2}), off + 3, false);
         };
       },
       "incomplete recording: the events cursor did not advance correctly at 0"},
      {"CursorNotWhole",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
           return Page(Json::array({1}), off + 1.5, false);
         };
       },
       "incomplete recording: the events cursor did not advance correctly at 0"},
      {"DoneTooEarly",
       [](Recorder& m) {
         m.pageHook = [](const std::string& kind, std::int64_t off) -> std::optional<module::Reply> {
           if (kind == "summaries") return Page(Json::array({1}), off + 1, true);
           return std::nullopt;
         };
       },
       "incomplete recording: 1 of 2 summaries"},
      {"EmptyPageNotDone",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
           if (off == 2) return Page(Json::array(), 2, false);
           return std::nullopt;
         };
       },
       "incomplete recording: the events pages stopped at 2 of 3"},
      {"PagesPastTheCount",
       [](Recorder& m) {
         m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
           return Page(Json::array({1, 2, 3, 4}), off + 4, false);
         };
       },
       "incomplete recording: the events pages stopped at 4 of 3"},
  };
  // Each case gets a fresh Recorder, so hooks and changed answers do not carry over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder m;
    c.setup(m);
    auto rec = module::ExportRecording(m);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text(), c.error);
    EXPECT_TRUE(m.EndedWith(41));
    const auto actions = m.Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), std::string("end")), 1);
  }
}

TEST(ExportRecording, StopsAfterSixtyFourPages) {
  // 1000 events, 10 a page, never done: the 65th page is not read.
  Recorder m;
  m.begin["capture"]["event_count"] = 1000;
  m.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) items.push_back(off + i);
    return Page(items, off + 10, false);
  };
  auto rec = module::ExportRecording(m);
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().text(), "incomplete recording: too many events pages");
  // One begin, 64 pages and one end: the 65th page call is never made.
  EXPECT_EQ(m.calls.size(), 1u + 64u + 1u);
  EXPECT_TRUE(m.EndedWith(41));

  // 100 a page with a count of 1000: "next" passes the count after ten pages.
  Recorder big;
  big.begin["capture"]["event_count"] = 1000;
  big.pageHook = [](const std::string&, std::int64_t off) -> std::optional<module::Reply> {
    return Page(Json(std::vector<int>(100, 0)), off + 100, false);
  };
  // After ten pages next equals 1000 but done is still false, so an eleventh page is read, and
  // next 1100 past the count ends the export with this error.
  auto r2 = module::ExportRecording(big);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text(), "incomplete recording: the events pages stopped at 1100 of 1000");
}

// exportKind takes the caller, the export id, the kind and the expected count, and it sends no
// begin or end. Its items come back unredacted, so the token in the second summary is still
// present; redaction happens only in ExportRecording.
TEST(ExportKind, ReadsUpToTheExpectedCountInPages) {
  Recorder m;
  m.page = 1;
  auto items = module::exportKind(m, 9, "summaries", 2);
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(*items, m.summaries);
  EXPECT_EQ(m.Actions(), (std::vector<std::string>{"page summaries 0", "page summaries 1"}));
  EXPECT_EQ(m.calls[1].args, (Json{{"action", "page"}, {"export_id", 9}, {"kind", "summaries"}, {"offset", 1}}));
}

}  // namespace
