/*
 * Tests the Wi-Fi module's JSON request and answer layer. module::Decode checks the bytes of one
 * operation's answer and returns a module::Reply holding the parsed answer and an error status;
 * module::Envelope builds the compact request; module::Mailbox joins the two around a transport
 * function the caller supplies; and module::Redact removes secret-named members from a JSON tree.
 * Decode separates three outcomes: an invalid answer gives ErrModuleInvalid with a null answer, a
 * refusal keeps the whole answer along with the module's error text, and an accepted answer keeps
 * it with no error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "module/envelope.h"
#include "module/redact.h"

namespace {

using base::Json;
using namespace std::chrono_literals;

// Exactly one outcome applies: with invalid set, errorText is ignored; otherwise errorText is the
// expected refusal text, or empty for success.
struct DecodeCase {
  const char* name;
  std::string operation;
  std::string bytes;
  bool invalid;           // ErrModuleInvalid and no answer
  std::string errorText;  // otherwise: the refusal's text, "" for none
};

// Each DecodeCase becomes one test instance, named by its name field.
class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ChecksTheAnswer) {
  const auto& c = GetParam();
  module::Reply r = module::Decode(c.operation, c.bytes);
  if (c.invalid) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error.error(), module::ErrModuleInvalid));
    EXPECT_EQ(r.error.error().text(), "the Wi-Fi module sent an invalid answer; the outcome is unknown");
    EXPECT_TRUE(r.answer.is_null());
    return;
  }
  // Valid answers, refused or not, come back whole.
  EXPECT_EQ(r.answer, Json::parse(c.bytes));
  if (c.errorText.empty()) {
    EXPECT_TRUE(r.ok()) << r.error.error().text();
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.error().text(), c.errorText);
    EXPECT_FALSE(base::Is(r.error.error(), module::ErrModuleInvalid));
  }
}

// Nested(3) gives [[{"ok":true,"x":1}]], three levels counting the object, with an array at the
// top.
std::string Nested(int depth) { return std::string(depth - 1, '[') + "{\"ok\":true,\"x\":" + "1" + "}" + std::string(depth - 1, ']'); }
// NestedInObject(64) wraps 63 arrays in the object, 64 levels in all; the 64-level case is valid
// and the 65-level case invalid, which fixes the depth limit at 64 counting the outer object.
std::string NestedInObject(int levels) {
  // {"ok":true,"x":[[...[]...]]} with `levels` levels in all.
  return "{\"ok\":true,\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// "ok" must be a boolean under exactly that key. A refusal whose "error" is missing, empty or not
// text gets the generic refusal text. "update.status" answers need a text "phase" instead of "ok",
// and trailing bytes or invalid UTF-8 make an answer invalid.
INSTANTIATE_TEST_SUITE_P(
    Answers, Decoding,
    ::testing::Values(
        DecodeCase{"OkTrue", "state.read", R"({"ok":true,"version":"1.4.2","n":3})", false, ""},
        DecodeCase{"OkFalseWithoutError", "settings.set", R"({"ok":false,"field":"ssid"})", false,
                   "the Wi-Fi module refused the operation"},
        DecodeCase{"OkFalseWithEmptyError", "settings.set", R"({"ok":false,"error":""})", false,
                   "the Wi-Fi module refused the operation"},
        DecodeCase{"OkFalseWithErrorText", "settings.set", R"({"ok":false,"error":"ssid is too long"})", false,
                   "ssid is too long"},
        DecodeCase{"OkFalseWithNonTextError", "wifi.scan", R"({"ok":false,"error":7})", false,
                   "the Wi-Fi module refused the operation"},
        DecodeCase{"OkAsText", "state.read", R"({"ok":"true"})", true, ""},
        DecodeCase{"OkMissing", "state.read", R"({"version":"1.4.2"})", true, ""},
        DecodeCase{"OkInOtherCase", "state.read", R"({"OK":true})", true, ""},
        DecodeCase{"AnArray", "state.read", R"([{"ok":true}])", true, ""},
        DecodeCase{"JsonNull", "state.read", "null", true, ""},
        DecodeCase{"EmptyText", "state.read", "", true, ""},
        DecodeCase{"NotJson", "state.read", "ok", true, ""},
        DecodeCase{"CutShort", "state.read", R"({"ok":true,"a":[1,2)", true, ""},
        DecodeCase{"TrailingBytes", "state.read", R"({"ok":true} x)", true, ""},
        DecodeCase{"InvalidUtf8", "state.read", "{\"ok\":true,\"n\":\"\xff\"}", true, ""},
        DecodeCase{"PhaseOnly", "update.status", R"({"phase":"writing","active":true})", false, ""},
        DecodeCase{"StatusWithOkButNoPhase", "update.status", R"({"ok":true})", true, ""},
        DecodeCase{"StatusPhaseNotText", "update.status", R"({"phase":3,"ok":true})", true, ""},
        DecodeCase{"SixtyFourLevels", "state.read", NestedInObject(64), false, ""},
        DecodeCase{"SixtyFiveLevels", "state.read", NestedInObject(65), true, ""},
        DecodeCase{"DeepInsideAnArray", "state.read", Nested(70000), true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Null args are sent as an empty object, and the output has no spaces or newlines whatever the
// args hold.
TEST(Envelope, IsCompactAndGivesEmptyArgsForNone) {
  EXPECT_EQ(module::Envelope("state.read", Json()), R"({"operation":"state.read","args":{}})");
  Json args{{"ssid", "Roof"}, {"idle_minutes", 30}, {"air_slot_brightness", {1, 2.5}}};
  auto env = Json::parse(module::Envelope("settings.set", args));
  EXPECT_EQ(env, (Json{{"operation", "settings.set"}, {"args", args}}));
  EXPECT_EQ(module::Envelope("x", args).find_first_of(" \n"), std::string::npos);
}

// The transport receives the envelope and the same timeout. A refusal's "error" text becomes the
// error, and extra members such as "retry" remain readable in the answer.
TEST(Mailbox, SendsTheEnvelopeAndDecodesTheAnswer) {
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> sent;
  module::Mailbox mb([&](const std::string& req, std::chrono::nanoseconds t) -> base::Result<std::string> {
    sent.emplace_back(req, t);
    return std::string(R"({"ok":false,"error":"busy","retry":2})");
  });
  module::Reply r = mb.ModuleCall("wifi.scan", Json(), 20s);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, R"({"operation":"wifi.scan","args":{}})");
  EXPECT_EQ(sent[0].second, 20s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.error().text(), "busy");
  EXPECT_EQ(r.answer.value("retry", 0), 2);
}

// The transport's error is returned wrapped but still matches the original through base::Is, and
// the answer stays null because nothing was decoded.
TEST(Mailbox, PassesTheCarriersErrorThroughWithItsIdentity) {
  const base::Error unknown("the answer is unknown");
  module::Mailbox mb([&](const std::string&, std::chrono::nanoseconds) -> base::Result<std::string> {
    return base::Errorf("%w (lost)", unknown);
  });
  module::Reply r = mb.ModuleCall("module.restart", Json{{"confirm", true}}, 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error.error(), unknown));
  EXPECT_EQ(r.error.error().text(), "the answer is unknown (lost)");
  EXPECT_TRUE(r.answer.is_null());
}

// Any member whose key contains password, token or secret in any case is dropped at every depth,
// even "tokenless" and "passwords". String values are kept, even "password", and the input is left
// unchanged.
TEST(Redact, DropsSecretMembersAtEveryDepthAndKeepsTheRest) {
  const Json in = Json::parse(R"({
    "ssid": "Roof", "Password": "p1", "api_token": "t", "secret_key": "s", "AP_PASSWORD": "p2",
    "settings": {"hostname": "kr4", "password": "p3", "nested": {"Token": 1, "keep": [1, {"mySecret": 2, "x": 3}]}},
    "list": [{"password": "p4", "ok": true}, [{"token": "t2", "y": null}], "password", 5],
    "passwords": {"all": "gone"}, "tokenless": false
  })");
  const Json before = in;
  const Json out = module::Redact(in);
  EXPECT_EQ(out, Json::parse(R"({
    "ssid": "Roof",
    "settings": {"hostname": "kr4", "nested": {"keep": [1, {"x": 3}]}},
    "list": [{"ok": true}, [{"y": null}], "password", 5]
  })"));
  EXPECT_EQ(in, before);
  // Member order is kept.
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ssid", "settings", "list"}));
}

TEST(Redact, LeavesScalarsAndDeepValuesAlone) {
  EXPECT_EQ(module::Redact(Json("password")), Json("password"));
  EXPECT_EQ(module::Redact(Json(nullptr)), Json(nullptr));
  EXPECT_EQ(module::Redact(Json(4.5)), Json(4.5));
  // Far deeper than any answer may be: no recursion to run out of stack.
  Json deep = Json::object();
  Json* at = &deep;
  for (int i = 0; i < 100000; ++i) {
    (*at)["password"] = "x";
    // Each pass moves to a newly created "d" member, so the deepest "d" ends up null and 100000
    // objects are built.
    at = &(*at)["d"];
  }
  Json out = module::Redact(deep);
  int levels = 0;
  bool secret = false;
  for (const Json* v = &out; v->is_object(); v = &(*v)["d"]) {
    ++levels;
    secret = secret || v->contains("password");
    // Stopping when there is no "d" avoids reading a missing member through const operator[].
    if (!v->contains("d")) break;
  }
  EXPECT_EQ(levels, 100000);
  EXPECT_FALSE(secret);
}

}  // namespace
