/*
 * Tests the page bridge from both sides. ParseMessage accepts only call messages (string doc,
 * integer id, string op, optional array args) and ready messages whose ready is true. The script
 * builders are fed mixed valid and invalid UTF-8 and must still produce only ASCII. The last test
 * writes the bridge script, the answer scripts and a JavaScript driver into a temporary folder and
 * runs them under node. Each answer script uses the @DOC@ placeholder, so one script can be aimed
 * at the page's own document or at another.
 */
#include "wl/bridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace wl {
namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s) {
    // Any byte at or above 0x80 belongs to a multi-byte or invalid UTF-8 sequence, so finding none
    // means the text is plain ASCII.
    if (c >= 0x80) return false;
  }
  return true;
}

TEST(Bridge, ParsesCallsAndReadyMessages) {
  auto call = ParseMessage(R"({"doc":"d1","id":7,"op":"LightOn","args":[2048,false]})");
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->ready);
  EXPECT_EQ(call->doc, "d1");
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->op, "LightOn");
  EXPECT_EQ(call->args, base::Json::parse("[2048,false]"));

  auto bare = ParseMessage(R"({"doc":"d1","id":8,"op":"Info"})");
  ASSERT_TRUE(bare);
  // A call without args gets an empty array rather than null.
  EXPECT_EQ(bare->args, base::Json::array());

  auto ready = ParseMessage(R"({"doc":"d2","ready":true})");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->ready);
  EXPECT_EQ(ready->doc, "d2");
}

TEST(Bridge, RefusesMessagesOfOtherShapes) {
  for (const char* text : {
           "",
           "not json",
           "[1]",
           R"({"id":1,"op":"x"})",
           R"({"doc":1,"id":1,"op":"x"})",
           R"({"doc":"d","id":"1","op":"x"})",
           R"({"doc":"d","id":1.5,"op":"x"})",
           R"({"doc":"d","id":1})",
           R"({"doc":"d","id":1,"op":2})",
           R"({"doc":"d","id":1,"op":"x","args":{}})",
           R"({"doc":"d","ready":false})",
       }) {
    // Each case fails for one reason: empty or non-JSON text, a non-object, a doc that is missing
    // or not a string, an id that is a string or not whole, an op that is missing or not a string,
    // args that is not an array, or ready set to false.
    EXPECT_FALSE(ParseMessage(text)) << text;
  }
}

TEST(Bridge, ScriptsAreAsciiWhateverTheBytes) {
  // The input mixes valid multi-byte characters, a lone invalid byte and a closing script tag, so
  // each builder must escape or replace all of them to stay ASCII.
  std::string bad = "caf\xc3\xa9 \xff </script> \xe2\x80\xa8 \xf0\x9f\x98\x80";
  // The answer pair is a value and an optional error message: a value with no error settles the
  // call, and a null value with a message rejects it, as the err script below shows.
  EXPECT_TRUE(IsAscii(SettleScript("d", 1, {bad, std::nullopt})));
  EXPECT_TRUE(IsAscii(SettleScript("d", 1, {nullptr, bad})));
  EXPECT_TRUE(IsAscii(EmitScript("d", {EncodeEvent(bad, {{bad, bad}})})));
  EXPECT_TRUE(IsAscii(BridgeScript({"Echo", bad})));
  EXPECT_EQ(AsciiJson("\xe2\x80\xa8"), R"("\u2028")");
}

// Runs the page script and the window's answers in node, on a stand-in for
// the web view's message channel.
constexpr const char* kDriver = R"JS(
const fs = require("fs"), vm = require("vm");
const [shimPath, scriptsPath] = process.argv.slice(2);
const posted = [], logged = [];
const window = { webkit: { messageHandlers: { kr4: { postMessage: (m) => posted.push(JSON.parse(m)) } } } };
const sandbox = { window, console: { error: (e) => logged.push(String(e && e.message)) } };
vm.createContext(sandbox);
const shim = fs.readFileSync(shimPath, "utf8");
vm.runInContext(shim, sandbox);
const b = window.kr4bridge;
vm.runInContext(shim, sandbox);
const isError = (e) => Object.prototype.toString.call(e) === "[object Error]";
const out = {
  same: window.kr4bridge === b,
  frozen: Object.isFrozen(b) && Object.isFrozen(b.ops),
  ops: b.ops,
  visible: Object.keys(window),
  settled: {},
  events: [],
};
const track = (name, p) => p.then((v) => (out.settled[name] = { value: v }),
                                  (e) => (out.settled[name] = { error: e.message, isError: isError(e) }));
track("ok", b.call("Echo", 1, "x", undefined));
track("err", b.call("Fail"));
track("other", b.call("Slow"));
b.on("a", (p) => { out.events.push(["a1", p]); throw new Error("listener failed"); });
b.on("a", (p) => out.events.push(["a2", p]));
b.on("b", (p) => out.events.push(["b", p]));
try { b.on("c", 1); } catch (e) { out.onRefused = e.message; }
b.ready();
out.posted = posted;
const doc = posted[0].doc;
const scripts = JSON.parse(fs.readFileSync(scriptsPath, "utf8"));
const run = (s, d) => vm.runInContext(s.split('"@DOC@"').join(JSON.stringify(d)), sandbox);
run(scripts.ok, doc);
run(scripts.err, doc);
run(scripts.other, "an-old-document");
run(scripts.mine, doc);
run(scripts.emit, doc);
run(scripts.emit, "an-old-document");
out.logged = logged;
setTimeout(() => console.log(JSON.stringify(out)), 0);
)JS";

TEST(Bridge, PageScriptSettlesCallsAndDeliversEventsOfItsOwnDocument) {
  // The page-side check needs node on PATH; without it the test is skipped, not failed.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  char dirTemplate[] = "/tmp/wl-bridge-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::filesystem::path dir(dirTemplate);
  std::string tricky = "h\xc3\xa9llo \xe2\x80\xa8 </script> \xf0\x9f\x98\x80 \xff";
  // Calls are numbered 1 to 3 in the order the driver makes them; call 3 is answered twice, once
  // aimed at an old document and once at this page.
  base::Json scripts = {
      {"ok", SettleScript("@DOC@", 1, {{{"s", tricky}, {"n", {1, 2.5, nullptr}}}, std::nullopt})},
      {"err", SettleScript("@DOC@", 2, {nullptr, "it broke: " + tricky})},
      {"other", SettleScript("@DOC@", 3, {"from an old page", std::nullopt})},
      {"mine", SettleScript("@DOC@", 3, {"for this page", std::nullopt})},
      {"emit", EmitScript("@DOC@", {EncodeEvent("a", 1), EncodeEvent("b", tricky), EncodeEvent("a", 2)})},
  };
  std::ofstream(dir / "shim.js") << BridgeScript({"Echo", "Fail"});
  std::ofstream(dir / "driver.js") << kDriver;
  // The scripts are stored as one JSON object, which the driver parses to get each script back as
  // a string.
  std::ofstream(dir / "scripts.json") << base::Dump(scripts);
  std::string command =
      "node " + (dir / "driver.js").string() + " " + (dir / "shim.js").string() + " " + (dir / "scripts.json").string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  // All of node's standard output is collected; the driver prints one JSON line, and pclose gives
  // node's exit status.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << text;
  // The folder is removed only after a clean exit; an ASSERT failure above returns early and
  // leaves it in /tmp.
  std::filesystem::remove_all(dir);

  base::Json out = base::Json::parse(text);
  // This is tricky with only the lone invalid last byte replaced by the three-byte replacement
  // sequence; the valid characters pass through unchanged.
  std::string replaced = "h\xc3\xa9llo \xe2\x80\xa8 </script> \xf0\x9f\x98\x80 \xef\xbf\xbd";
  EXPECT_EQ(out["same"], true);  // a second run of the script changes nothing
  EXPECT_EQ(out["frozen"], true);
  EXPECT_EQ(out["ops"], base::Json::parse(R"(["Echo","Fail"])"));
  // The bridge object is the only name the script adds to window.
  EXPECT_EQ(out["visible"], base::Json::parse(R"(["webkit","kr4bridge"])"));
  EXPECT_EQ(out["onRefused"], "kr4bridge.on needs a function");

  const base::Json& posted = out["posted"];
  // Three calls plus the ready message; the refused on() posts nothing.
  ASSERT_EQ(posted.size(), 4u);
  std::string doc = posted[0]["doc"];
  EXPECT_FALSE(doc.empty());
  EXPECT_EQ(posted[0], base::Json::parse(R"({"doc":")" + doc + R"(","id":1,"op":"Echo","args":[1,"x",null]})"));
  EXPECT_EQ(posted[1]["id"], 2);
  EXPECT_EQ(posted[3], base::Json::parse(R"({"doc":")" + doc + R"(","ready":true})"));

  const base::Json& settled = out["settled"];
  EXPECT_EQ(settled["ok"]["value"]["s"], replaced);
  EXPECT_EQ(settled["ok"]["value"]["n"], base::Json::parse("[1,2.5,null]"));
  EXPECT_EQ(settled["err"]["error"], "it broke: " + replaced);
  // isError shows that the rejection is a real Error object, not a bare string.
  EXPECT_EQ(settled["err"]["isError"], true);
  // An answer meant for another document is ignored; the one for this
  // document settles the call.
  EXPECT_EQ(settled["other"]["value"], "for this page");

  // Every listener of a name gets the event, in order, even after one fails;
  // events for another document are ignored.
  EXPECT_EQ(out["events"], base::Json::parse(R"([["a1",1],["a2",1],["b",")" + replaced + R"("],["a1",2],["a2",2]])"));
  // The throwing listener is logged through console.error once for each a event, and the listeners
  // after it still ran.
  EXPECT_EQ(out["logged"], base::Json::parse(R"(["listener failed","listener failed"])"));
}

}  // namespace
}  // namespace wl
