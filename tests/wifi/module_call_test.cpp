// The Wi-Fi module's own operations over its HTTP API, against the
// simulated module on loopback.
#include <gtest/gtest.h>

#include <future>

#include "module/envelope.h"
#include "session/errors.h"
#include "session/recorder.h"
#include "sim/wifi_module.h"
#include "wifi/device.h"
#include "support/result_text.h"

using namespace std::chrono_literals;

namespace {

class ModuleCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = wifi::Device::Open(module.host(), "panel:KR4-000123", "ua", rec, clock);
    ASSERT_TRUE(d) << d.error().text();
    dev = *d;
  }
  void TearDown() override {
    if (dev) dev->Close();
  }
  sim::HttpRequest LastCall() {
    for (const auto& r : module.Requests()) {
      if (r.path == "/api/v2/module") last = r;
    }
    return last;
  }

  sim::WifiModule module;
  base::ManualClock clock;
  std::shared_ptr<testing_support::Recorder> rec = std::make_shared<testing_support::Recorder>();
  std::shared_ptr<wifi::Device> dev;
  sim::HttpRequest last;
};

TEST_F(ModuleCallTest, PostsTheEnvelopeWithTheToken) {
  auto r = dev->ModuleCall("state.read", base::Json(), 20s);
  ASSERT_TRUE(r.ok()) << r.error.error().text();
  EXPECT_EQ(r.answer["identity"], "a4:cf:12:0b:3e:91");
  EXPECT_EQ(LastCall().body, R"({"operation":"state.read","args":{}})");
  EXPECT_EQ(last.header("X-KR4-Token"), "t-11");
  EXPECT_EQ(last.header("Content-Type"), "application/json");
  EXPECT_EQ(rec->LogTexts().back(), "tx module state.read");
  // A restart gives the module a new token: the call is sent again after a
  // fresh state read.
  ASSERT_TRUE(dev->ModuleCall("module.restart", {{"confirm", true}}, 20s).ok());
  module.Edit([](sim::Model&, sim::ModuleState& s) { EXPECT_EQ(s.bootId, 12u); });
  ASSERT_TRUE(dev->ModuleCall("ap_password.read", base::Json(), 20s).ok());
  EXPECT_EQ(LastCall().header("X-KR4-Token"), "t-12");
}

// However the module refuses, the refusal's text and its other members
// reach the caller and the log, whatever the status; an answer that is not
// the module's is the post's error.
TEST_F(ModuleCallTest, ARefusalKeepsItsTextAndMembers) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool answer;  // the refused answer comes with the error
    bool logged;  // an "error" log line names the call and the error
  };
  const std::string host = module.host();
  const std::vector<Case> cases = {
      {200, R"({"ok":false,"error":"busy","retry_s":5})", "busy", true, true},
      {400, R"({"ok":false,"error":"busy","retry_s":5})", "busy", true, true},
      {500, R"({"ok":false,"retry_s":5})", "the Wi-Fi module refused the operation", true, true},
      {500, R"(oops)", host + ": HTTP 500", false, true},
      {503, R"({"error":"starting"})", "starting", false, true},
      {200, R"(oops)", module::ErrModuleInvalid.text(), false, false},
      {200, R"({"ok":"yes"})", module::ErrModuleInvalid.text(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    module.Script("POST", "/api/v2/module", {c.status, c.body}, 1);
    auto r = dev->ModuleCall("debug.set", {{"enabled", true}}, 20s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.error().text(), c.error);
    EXPECT_EQ(r.answer.is_object() && r.answer.value("retry_s", 0) == 5, c.answer);
    EXPECT_EQ(rec->LogTexts().back(), c.logged ? "error module debug.set: " + c.error : "tx module debug.set");
  }
  // The simulated module refuses with an error status itself.
  auto r = dev->ModuleCall("module.reset", base::Json::object(), 20s);
  EXPECT_EQ(r.error.error().text(), "confirmation required");
  EXPECT_EQ(r.answer["ok"], false);
  EXPECT_EQ(rec->LogTexts().back(), "error module module.reset: confirmation required");
}

TEST_F(ModuleCallTest, WaitsForTheCallersTimeLimit) {
  module.Script("POST", "/api/v2/module", {.body = R"({"ok":true,"networks":[]})", .hold = true}, 1);
  auto pending = std::async(std::launch::async, [&] { return dev->ModuleCall("wifi.scan", base::Json(), 20s); });
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/module", 1));
  clock.Advance(5s);  // past the client's own limit of other requests
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  module.Release();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok());

  module.Script("POST", "/api/v2/module", {.hold = true}, 1);
  pending = std::async(std::launch::async, [&] { return dev->ModuleCall("wifi.scan", base::Json(), 20s); });
  ASSERT_TRUE(module.WaitFor("POST", "/api/v2/module", 2));
  clock.Advance(19s);
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  clock.Advance(1s);
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error.error(), base::ErrDeadlineExceeded)) << r.error.error().text();
  module.Release();
}

TEST_F(ModuleCallTest, AClosedDeviceSendsNothing) {
  dev->Close();
  auto r = dev->ModuleCall("state.read", base::Json(), 20s);
  EXPECT_TRUE(testing_support::FailedWith(r.error, session::ErrNotConnected));
  EXPECT_EQ(module.Count("POST", "/api/v2/module"), 0);
}

}  // namespace
