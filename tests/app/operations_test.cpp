// The page's operations of the shell, the table of operations and events,
// the event sink and the window's options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <set>

#include "app/clean_json.h"
#include "app/events.h"
#include "app/harness.h"
#include "app/window.h"
#include "panel/support.h"
#include "support/result_text.h"

namespace app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::FakeServiceDevice;
using testing_support::Harness;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Parses the operation table from the JSON file whose path the build passes in as KR4_API_JSON.
base::Json ReadApiTable() {
  std::ifstream in(KR4_API_JSON);
  return base::Json::parse(in);
}

TEST(ApiTableTest, ListsEveryOperationAndEvent) {
  base::Json api = ReadApiTable();
  // The table's counts are fixed here: 71 operations with distinct names, 64 reachable from the
  // page and 20 that never answer an error. Adding or removing an entry means changing these
  // numbers.
  ASSERT_EQ(api["operations"].size(), 71u);
  std::set<std::string> names;
  int page = 0, never = 0;
  for (const auto& op : api["operations"]) {
    names.insert(op["name"].get<std::string>());
    page += op["page"].get<bool>() ? 1 : 0;
    // never counts entries whose error flag is false, that is, operations that cannot fail.
    never += op["error"].get<bool>() ? 0 : 1;
  }
  EXPECT_EQ(names.size(), 71u);
  EXPECT_EQ(page, 64);
  EXPECT_EQ(never, 20);
  std::vector<std::string> events;
  // Both the names and their order are checked, so reordering the events list in the table fails
  // this test.
  for (const auto& ev : api["events"]) events.push_back(ev["name"]);
  EXPECT_THAT(events, ElementsAre("status", "device", "lost", "log", "flash", "download", "notice", "package"));
}

TEST(ApiTableTest, EveryBoundOperationMatchesItsEntry) {
  base::Json api = ReadApiTable();
  std::map<std::string, base::Json> table;
  for (const auto& op : api["operations"]) table[op["name"]] = op;
  Harness h;
  // Walks every operation the app binds and finds its table entry by name. The arity must equal
  // the length of the entry's args list, and canFail must equal its error flag. Only the bound
  // side is walked, so a table entry with no binding still passes.
  for (const auto& [name, op] : h.Make().Operations()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(table.contains(name));
    EXPECT_EQ(op.arity, table[name]["args"].size());
    EXPECT_EQ(op.canFail, table[name]["error"].get<bool>());
  }
}

TEST(OperationsTest, ForwardToTheControllerByName) {
  Harness h;
  h.Start();
  auto ops = h.app->Operations();
  // call looks the operation up with at, so a misspelt name throws instead of returning an empty
  // result. Its arguments default to an empty JSON array.
  auto call = [&](const std::string& name, base::Json args = base::Json::array()) {
    return ops.at(name).handler(args);
  };

  // With no device attached, an operation that needs one answers the error text not connected.
  // Queries answer a disconnected status or null instead of failing.
  EXPECT_EQ(*call("OpenCover").error, "not connected");
  EXPECT_EQ(call("GetStatus").value["connected"], false);
  EXPECT_TRUE(call("Device").value.is_null());
  EXPECT_TRUE(call("SimControls").value.is_null());
  // The argument check runs before the controller is reached and names the argument by its 1-based
  // position.
  EXPECT_EQ(*call("SetBrightness", {"bright"}).error, "argument 1: expected a whole number");

  auto dev = std::make_shared<FakeServiceDevice>();
  // attach places the fake device behind the panel, and the fake records each call in order.
  // Device answers without calling the device, because only LightOn, SetHeater and Stop appear in
  // the record.
  panel::PanelTestAccess::attach(*h.Panel(), dev);
  EXPECT_EQ(call("LightOn", {2048, false}).value, false);
  EXPECT_FALSE(call("SetHeater", {2}).error);
  EXPECT_FALSE(call("Stop").error);
  EXPECT_EQ(call("Device").value["conn"], "usb");
  EXPECT_THAT(dev->Calls(), ElementsAre("LightOn", "SetHeater", "Stop"));
  // Settings travel as their records; a save answers its result.
  EXPECT_EQ(call("ReadSettings").value["has"], base::Json::object());
  // A settings record pairs its values with a has map that marks which members are set. Here
  // obstacle 800 is marked, and the answer echoes it under settings with an empty saved list.
  auto saved = call("SaveSettings", base::Json::array({{{"obstacle", 800}, {"has", {{"obstacle", true}}}}}));
  EXPECT_FALSE(saved.error);
  EXPECT_EQ(saved.value["saved"], base::Json::array());
  EXPECT_EQ(saved.value["settings"]["obstacle"], 800);
  EXPECT_EQ(call("SavePreset", base::Json::array({{{"slot", 9}}})).value["conflict"], false);

  // A record with a member its field cannot hold is refused whole: nothing
  // reaches the device.
  struct Refused {
    const char* op;
    base::Json record;
    std::string error;
  };
  const base::Json has = {{"obstacle", true}};
  // The range cases are 99999999999 for obstacle, 4294969344 for a preset value and -1 for a
  // revision. The other cases are a fraction, a numeric string, a whole number inside has and a
  // string where a flag or text is expected.
  const Refused refused[] = {
      {"SaveSettings", {{"obstacle", 99999999999}, {"has", has}},
       R"(argument 1: member "obstacle": expected a whole number in range)"},
      {"SaveSettings", {{"obstacle", 800.5}, {"has", has}}, R"(argument 1: member "obstacle": expected a whole number)"},
      {"SaveSettings", {{"obstacle", "800"}, {"has", has}}, R"(argument 1: member "obstacle": expected a whole number)"},
      {"SaveSettings", {{"asiairPresets", {1, 2, true}}},
       R"(argument 1: member "asiairPresets": item 2: expected a whole number)"},
      {"SaveSettings", {{"has", {{"obstacle", 1}}}},
       R"(argument 1: member "has": member "obstacle": expected true or false)"},
      {"SaveSettings", {{"circuitLed", "on"}}, R"(argument 1: member "circuitLed": expected true or false)"},
      {"SavePreset", {{"slot", 1}, {"active", true}, {"value", 4294969344}},
       R"(argument 1: member "value": expected a whole number in range)"},
      {"SavePreset", {{"revision", -1}}, R"(argument 1: member "revision": expected a whole number in range)"},
      {"SavePreset", {{"name", 7}}, R"(argument 1: member "name": expected a text)"},
      {"FlashSystem", {{"withoutBackup", "yes"}}, R"(argument 1: member "withoutBackup": expected true or false)"},
  };
  // Comparing the call count before and after shows that no refused record reached the device, not
  // only that each one answered an error.
  const std::size_t before = dev->Calls().size();
  for (const Refused& c : refused) {
    auto r = call(c.op, base::Json::array({c.record}));
    ASSERT_TRUE(r.error) << c.op << " " << c.record.dump();
    EXPECT_EQ(*r.error, c.error);
  }
  EXPECT_EQ(dev->Calls().size(), before);
  // Null members keep their defaults, as missing ones do.
  EXPECT_FALSE(call("SaveSettings", base::Json::array({{{"obstacle", nullptr}}})).error);

  // Quit is passed on to the window context, which counts it.
  call("Quit");
  EXPECT_EQ(h.ctx.Quits(), 1);
}

TEST(InfoTest, ReportsTheApplicationFacts) {
  Harness h;
  base::Json info = h.Start().Info();
  // Info must equal this object exactly, so a new member or a changed value fails. dataDir is the
  // harness's own folder, and trust lists the production key names, a false development flag and
  // an empty local list.
  base::Json want = {
      {"version", "2.0.0"},
      {"backend", "real"},
      {"sim", false},
      {"dataDir", h.DataDir()},
      {"os", "linux"},
      {"defaultRepository", "https://updates.orvenic.example"},
      {"trust",
       {{"production", {"type-foo", "vjk-kr4-test-1", "vjk-kr4-test-2"}},
        {"development", false},
        {"local", base::Json::array()}}},
      {"edition", ""},
  };
  EXPECT_EQ(info, want);
}

TEST(EventsTest, PushesEveryReportAndRecordsTheLogLines) {
  Harness h;
  App& a = h.Start();
  // events turns controller reports into page events. Log lines and a lost connection also reach
  // the program's log, but status and device reports do not.
  events sink(a);
  sink.Log(core::LogLine{"10:00:00.000", "tx", "GPOS", false});
  sink.Log(core::LogLine{"10:00:00.100", "rx", "(GPOS 270)", true});
  sink.Log(core::LogLine{"10:00:00.200", "warn", "slow reply", false});
  sink.Lost("the port was closed");
  core::Status st = core::InitialStatus();
  sink.Status(st);
  core::DeviceInfo d;
  d.Label = "KR4";
  sink.Device(d);

  // The rx line marked as a poll is missing here because poll lines go only to the page. Kinds are
  // written in upper case, and a lost connection is recorded as an ERROR with its reason.
  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)", "TX GPOS",
                                     "WARN slow reply", "ERROR connection lost: the port was closed"));
  std::vector<std::string> names;
  for (const auto& e : h.ctx.Events()) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("log", "log", "log", "lost", "status", "device"));
  auto logs = h.ctx.Payloads("log");
  // Events keep the order they were sent in, so logs[1] is the poll line, and its payload still
  // carries poll true.
  EXPECT_EQ(logs[1]["poll"], true);
  EXPECT_EQ(logs[1]["text"], "(GPOS 270)");
  EXPECT_EQ(h.ctx.Payloads("lost")[0], "the port was closed");
  EXPECT_EQ(h.ctx.Payloads("device")[0]["label"], "KR4");
  EXPECT_EQ(h.ctx.Payloads("status")[0]["cover"], "Unknown");
}

// The log records each line as one line; the console gets the same text with
// its line breaks kept (a CR LF pair, a lone LF, a lone CR: one line feed
// each) and every other control escaped as the log escapes it, so a dump
// reads as lines there while a backslash the text carries stays a backslash.
TEST(EventsTest, TheConsoleGetsTheLogsTextWithItsLineBreaksKept) {
  // Each row pairs a log line with the text its page event must carry and the line the log must
  // record after the start line.
  struct Row {
    core::LogLine line;
    std::string shown, recorded;  // recorded: "" for a poll line, which only the page gets
  };
  // The rows cover CR LF pairs, then an LF before text shaped like a timestamp, then escape, tab,
  // U+2028 and U+0085, which are escaped on both sides. Next come a lone CR in a poll line, shown
  // as a line feed and never recorded, and backslash sequences typed literally, which stay as
  // typed. The last row shows that LF then CR is two breaks, not one pair: a\n\rb\r\r\nc\n becomes
  // a, two line feeds, b, two line feeds, c and one line feed.
  const Row rows[] = {
      {{"12:00:01.000", "rx", "uptime 3600 s\r\nlast reset: power on\r\n", false},
       "uptime 3600 s\nlast reset: power on\n",
       "RX uptime 3600 s\\r\\nlast reset: power on\\r\\n"},
      {{"12:00:02.000", "error", "module debug.set: busy\n12:00:00.000  ← forged line", false},
       "module debug.set: busy\n12:00:00.000  ← forged line",
       "ERROR module debug.set: busy\\n12:00:00.000  ← forged line"},
      {{"12:00:03.000", "warn", "catalogue: \x1b[2Jgone\tnow\u2028next\u0085last", false},
       "catalogue: \\x1b[2Jgone\\tnow\\u2028next\\u0085last",
       "WARN catalogue: \\x1b[2Jgone\\tnow\\u2028next\\u0085last"},
      {{"12:00:04.000", "error", "[GPOS] no reply\r12:00:00.000  ← forged", true},
       "[GPOS] no reply\n12:00:00.000  ← forged", ""},
      {{"12:00:05.000", "rx", "(NAME a\\nb\\r)", false}, "(NAME a\\nb\\r)", "RX (NAME a\\nb\\r)"},
      {{"12:00:06.000", "rx", "a\n\rb\r\r\nc\n", false}, "a\n\nb\n\nc\n", "RX a\\n\\rb\\r\\r\\nc\\n"},
  };
  Harness h;
  App& a = h.Start();
  events sink(a);
  for (const Row& row : rows) sink.Log(row.line);

  auto logs = h.ctx.Payloads("log");
  ASSERT_EQ(logs.size(), std::size(rows));
  std::vector<std::string> recorded;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(rows[i].line.Text);
    EXPECT_EQ(logs[i]["text"], rows[i].shown);
    EXPECT_EQ(logs[i]["kind"], rows[i].line.Kind);
    EXPECT_EQ(logs[i]["poll"], rows[i].line.Poll);
    if (!rows[i].recorded.empty()) recorded.push_back(rows[i].recorded);
  }
  std::vector<std::string> lines = h.Lines();
  lines.erase(lines.begin());  // the start line
  EXPECT_EQ(lines, recorded);
}

TEST(EventsTest, FlashEventsAreRecordedUnlessTheyCarryAPercentage) {
  Harness h;
  App& a = h.Start();
  events sink(a);
  sink.Flash(core::FlashEvent{"backup", "active", -1, "Reading settings…"});
  sink.Flash(core::FlashEvent{"panel", "active", 0, "Sending"});
  sink.Flash(core::FlashEvent{"panel", "fail", 40, ""});
  // Two of the three events are recorded: the backup step with percent -1, and the panel failure,
  // which is recorded even though it carries 40. The active panel step at 0 percent is not
  // recorded. Each line is FLASH, stage, state and message, so the empty message leaves a trailing
  // space.
  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)",
                                     "FLASH backup active Reading settings…", "FLASH panel fail "));
  auto flashes = h.ctx.Payloads("flash");
  ASSERT_EQ(flashes.size(), 3u);
  // All three events still reach the page, and a percent of 0 arrives as 0, not as missing.
  EXPECT_EQ(flashes[1]["percent"], 0);
  EXPECT_EQ(flashes[1]["stage"], "panel");
}

TEST(EventsTest, PanelBytesThatAreNotUtf8StayValidJson) {
  Harness h;
  App& a = h.Start();
  events sink(a);
  // 0xff, 0xfe and a lone 0xc3 lead byte are not valid UTF-8. Every payload must dump without
  // throwing and must hold U+FFFD in place of the bad bytes.
  sink.Log(core::LogLine{"10:00:00.000", "rx", "(GSTA \xff\xfe)", false});
  sink.Lost("bad \xc3");
  for (const auto& e : h.ctx.Events()) {
    std::string text;
    EXPECT_NO_THROW(text = e.payload.dump()) << e.name;  // nlohmann's strict dump throws on invalid UTF-8
    EXPECT_THAT(text, ::testing::HasSubstr("\xEF\xBF\xBD"));
  }
}

TEST(EventsTest, RepairInPlaceReachesNestedTextsAndKeysAndLeavesValidValuesAlone) {
  base::Json j = {{"busy", "ok \xff"}, {"general", {{"text", {"a", "b\xc3"}}}}, {"n", 3}};
  // The bad bytes sit in a top-level value, in an array item inside an object, and in a key. This
  // shows that SanitizeInPlace walks the whole tree and repairs key names as well as values.
  j["k\xfe"] = "v";
  base::Json valid = {{"cover", "Closed"}, {"light", true}};
  const base::Json before = valid;
  SanitizeInPlace(j);
  SanitizeInPlace(valid);
  // A value that is already valid UTF-8 must come back equal to what it was.
  EXPECT_EQ(valid, before);
  EXPECT_NO_THROW((void)j.dump());
  EXPECT_EQ(j["busy"], "ok \xEF\xBF\xBD");
  EXPECT_EQ(j["general"]["text"][1], "b\xEF\xBF\xBD");
  EXPECT_EQ(j["n"], 3);
  EXPECT_EQ(j["k\xEF\xBF\xBD"], "v");
  // Sanitized applies the same repair and returns the result as a value.
  EXPECT_EQ(Sanitized(base::Json("x\xff")), "x\xEF\xBF\xBD");
}

TEST(OpenDownloadPageTest, OpensOnlyTheMakersSiteOverHttps) {
  Harness h;
  App& a = h.Start();
  const std::string allowed[] = {"https://orvenic.example/", "https://www.orvenic.example/kr4/download",
                                 "https://static.orvenic.example/manuals/kr4.pdf"};
  // Only https URLs whose host is the maker's domain or a subdomain of it, and that have a path,
  // are opened. Refused are plain http, a missing path slash, a host that only starts with the
  // domain, user-info that puts another host after @, the domain appearing only in the path, an
  // upper-case scheme and host, a javascript URL and the empty string.
  const std::string refused[] = {"http://orvenic.example/",
                                 "https://orvenic.example",
                                 "https://orvenic.example.evil/",
                                 "https://orvenic.example@evil.example/",
                                 "https://evil.example/orvenic.example/",
                                 "HTTPS://ORVENIC.EXAMPLE/",
                                 "javascript:alert(1)",
                                 ""};
  for (const std::string& url : allowed) EXPECT_TRUE(a.OpenDownloadPage(url)) << url;
  for (const std::string& url : refused) {
    auto st = a.OpenDownloadPage(url);
    ASSERT_FALSE(st) << url;
    EXPECT_EQ(st.error().text(), "refusing to open " + url);
  }
  // Only the allowed URLs reach the context, in the order they were tried, so a refused URL never
  // opens anything.
  EXPECT_EQ(h.ctx.URLs(), std::vector<std::string>(std::begin(allowed), std::end(allowed)));
}

TEST(OpenLogsFolderTest, MakesThePrivateFolderAndOpensIt) {
  Harness h;
  std::vector<std::string> opened;
  // The folder opener is replaced so the test can record the path it receives. The logs folder
  // under the data folder must exist with mode 0700 by the time it is opened.
  h.opts.openFolder = [&](const std::string& path) {
    opened.push_back(path);
    return path.empty() ? base::Status(base::Error("no")) : base::Ok();
  };
  App& a = h.Start();
  ASSERT_TRUE(a.OpenLogsFolder());
  EXPECT_THAT(opened, ElementsAre(h.DataDir() + "/logs"));
  EXPECT_EQ(testing_support::Mode(h.DataDir() + "/logs"), 0700);

  // A fresh harness is started with an opener that always fails, and OpenLogsFolder hands the
  // opener's error text back unchanged.
  h.opts.openFolder = [](const std::string&) { return base::Status(base::Error("Failed to execute child process")); };
  Harness broken;
  broken.opts.openFolder = h.opts.openFolder;
  EXPECT_EQ(testing_support::ErrorText(broken.Start().OpenLogsFolder()), "Failed to execute child process");
}

class SaveTextTest : public ::testing::Test {
 protected:
  void SetUp() override { h.Start(); }
  // Queues the dialog's answer (a path, an empty string for cancel, or an error) and then asks the
  // app to save, so each call uses up one answer.
  base::Status Save(const std::string& name, const std::string& text, base::Result<std::string> answer) {
    h.ctx.AnswerDialog(std::move(answer));
    return h.app->SaveText(name, text);
  }
  Harness h;
};

TEST_F(SaveTextTest, WritesLineFeedsAsCarriageReturnLineFeed) {
  std::string out = h.tmp.path() + "/KR4-console.txt";
  struct Case {
    std::string text, bytes;
  };
  // Every LF becomes CR LF, including one that already follows a CR, so a\r\nb\n is written as
  // a\r\r\nb\r\n. Empty text gives an empty file, and each save to the same path replaces the
  // content.
  const Case cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb\n", "a\r\r\nb\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Save("KR4-console.txt", c.text, out));
    EXPECT_EQ(ReadFile(out), c.bytes);
  }
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(testing_support::Mode(out), 0600);
  EXPECT_THAT(h.ctx.SaveAsked(), Contains("KR4-console.txt"));
}

TEST_F(SaveTextTest, CleansTheProposedNameAndHonoursCancelAndErrors) {
  // Each slash, backslash and control byte becomes one underscore, and the .. pair becomes one
  // underscore. So ../x\KR4, a line feed, DEL and .txt becomes __x_KR4__.txt. The empty answer
  // then cancels the save, which still counts as success.
  ASSERT_TRUE(Save("../x\\KR4\n\x7f.txt", "a", std::string()));  // cancelled: nothing written
  EXPECT_THAT(h.ctx.SaveAsked(), ElementsAre("__x_KR4__.txt"));
  // A dialog that fails passes its error through as the save's error.
  auto st = Save("KR4-console.txt", "a", base::Error("the dialog could not be shown"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "the dialog could not be shown");
}

TEST_F(SaveTextTest, RefusesATargetThatIsNotARegularFile) {
  namespace fs = std::filesystem;
  std::string fifo = h.tmp.path() + "/pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string dangling = h.tmp.path() + "/dangling.txt";
  std::string nowhere = h.tmp.path() + "/nowhere/missing.txt";
  fs::create_symlink(nowhere, dangling);
  std::string folder = h.tmp.path() + "/folder.txt";
  fs::create_directory(folder);

  struct Case {
    std::string path, name;
  };
  // A FIFO, a symlink whose target folder does not exist, and a folder are each refused, with the
  // base name in the error text.
  for (const Case& c : {Case{fifo, "pipe.txt"}, Case{dangling, "dangling.txt"}, Case{folder, "folder.txt"}}) {
    SCOPED_TRACE(c.path);
    auto st = Save("KR4-console.txt", "a\n", c.path);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.name + " is not a regular file");
  }
  // Each stays what it was, and nothing was written beside them.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(fs::read_symlink(dangling), nowhere);
  EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(h.tmp.path())) left.push_back(e.path().filename());
  // Any name starting with a dot would be a temporary file left behind by a refused save.
  EXPECT_THAT(left, Not(Contains(::testing::StartsWith("."))));
}

TEST_F(SaveTextTest, ReplacesAFileAtomicallyAndKeepsItsMode) {
  std::string out = h.tmp.path() + "/notes.txt";
  WriteFile(out, "old contents");
  ::chmod(out.c_str(), 0640);
  std::string link = h.tmp.path() + "/link.txt";
  std::filesystem::create_symlink(out, link);

  // Saving through a symlink writes the file it points to and keeps that file's 0640 mode instead
  // of the 0600 a new file gets. The link itself stays a link.
  ASSERT_TRUE(Save("notes.txt", "new\n", link));
  EXPECT_EQ(ReadFile(out), "new\r\n");
  EXPECT_EQ(testing_support::Mode(out), 0640);
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A write that fails half-way (the file-size limit stands in for a full
  // disk) leaves the old file as it was and no temporary file behind.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ is ignored so that going past the 16-byte file-size limit makes the write fail with an
  // error instead of ending the process. The limit and the handler are both restored right after
  // the save.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 1000 bytes with no line feed stay 1000 bytes when written, which is well over the 16-byte
  // limit.
  auto st = Save("notes.txt", std::string(1000, 'z'), out);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write " + out + ": file too large");
  EXPECT_EQ(ReadFile(out), "new\r\n");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(h.tmp.path())) left.push_back(e.path().filename());
  // A name starting with .notes.txt. would be the save's temporary copy, so none may remain after
  // the failed write.
  EXPECT_THAT(left, Not(Contains(::testing::StartsWith(".notes.txt."))));
}

TEST(WindowTest, CarriesTheProgramsWindowOptions) {
  Harness h;
  App& a = h.Make();
  // WindowOptions builds the window settings for the app. The backend name passed in ends up at
  // the end of the instance id.
  wl::Options o = WindowOptions(a, "real");
  EXPECT_EQ(o.title, "Orvenic · KR4 Control Panel v2.0.0");
  EXPECT_EQ(o.width, 1120);
  EXPECT_EQ(o.height, 820);
  EXPECT_EQ(o.minWidth, 960);
  EXPECT_EQ(o.minHeight, 680);
  EXPECT_EQ(o.background.r, 16);
  EXPECT_EQ(o.background.g, 22);
  EXPECT_EQ(o.background.b, 39);
  EXPECT_EQ(o.background.a, 255);
  EXPECT_EQ(o.programName, "KR4 Control Panel");
  EXPECT_EQ(o.instanceId, "orvenic-kr4-control-panel-real");
  EXPECT_EQ(o.operations.size(), a.Operations().size());
  // All three hooks must be set: the window layer calls them at start, before closing, and when a
  // second start hands over.
  EXPECT_TRUE(o.onStartup && o.onBeforeClose && o.onSecondInstance);
  // What the window layer logs (a refused hand-over) joins the program's log.
  ASSERT_TRUE(o.onLog);
  o.onLog("WARN hand-over refused: the caller runs as user 1001");
  EXPECT_THAT(h.Lines(), Contains("WARN hand-over refused: the caller runs as user 1001"));

  // A PNG whose header says 256 x 256, 8-bit RGBA.
  const std::string& png = o.iconPng;
  // 33 bytes are the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of
  // data and 4 of CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // be32 reads four bytes as a big-endian number, the byte order PNG uses. IHDR's width is at
  // offset 16 and its height at offset 20.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 256);
  EXPECT_EQ(be32(20), 256);
  // Byte 24 is the bit depth and byte 25 the colour type, where 6 means RGBA.
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

}  // namespace
}  // namespace app
