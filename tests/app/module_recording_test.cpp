// Saving the Wi-Fi module's debug recording where the user chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/harness.h"
#include "app/logs.h"
#include "module/envelope.h"
#include "panel/support.h"
#include "sim/module_calls.h"
#include "support/result_text.h"

namespace {

using testing::ElementsAre;
using testing_support::Harness;
using testing_support::ReadFile;

// A connection whose module is the simulated one.
class ModuleDevice : public testing_support::FakeDevice, public module::Caller {
 public:
  // A Wi-Fi fake whose module calls pass through an envelope to the simulated module and back
  // through Decode; mu lets only one call reach `calls` at a time.
  ModuleDevice() : FakeDevice(core::ConnKind::WiFi) {}
  module::Reply ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds) override {
    std::lock_guard lock(mu);
    return module::Decode(operation, calls.Handle(module::Envelope(operation, args)));
  }
  std::mutex mu;
  sim::ModuleCalls calls;
};

class SaveModuleRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.opts.now = [] { return testing_support::LocalTime(2026, 12, 13, 4, 5, 6); };
    h.Start();
    // The first event carries the token "t-1", which the saved record must leave out.
    dev->calls.events = {{{"seq", 1}, {"token", "t-1"}}, {{"seq", 2}}};
  }
  Harness h;
  std::shared_ptr<ModuleDevice> dev = std::make_shared<ModuleDevice>();
};

TEST_F(SaveModuleRecordingTest, WritesTheRedactedRecordIndented) {
  panel::PanelTestAccess::attach(*h.Panel(), dev);
  const std::string out = h.tmp.path() + "/recording.json";
  h.ctx.AnswerDialog(out);
  auto saved = h.app->SaveModuleRecording();
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_TRUE(*saved);
  // The proposed name takes its stamp from the fixed clock set in SetUp.
  EXPECT_THAT(h.ctx.SaveAsked(), ElementsAre("kr4-module-recording-20261213-040506.json"));
  const std::string text = ReadFile(out);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"kr4-module-recording-v1\",")) << text;
  EXPECT_EQ(text.find("t-1"), std::string::npos);
  auto record = base::Json::parse(text);
  EXPECT_EQ(record["events"].size(), 2u);
  EXPECT_EQ(testing_support::Mode(out), 0600);

  h.ctx.AnswerDialog(std::string());  // cancelled
  saved = h.app->SaveModuleRecording();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
}

// Before a device is attached the export fails with "not connected"; afterwards the module's own
// error is passed on, and SaveAsked stays empty, so no save dialog opens unless the export
// succeeds.
TEST_F(SaveModuleRecordingTest, AFailedExportAsksNothing) {
  EXPECT_EQ(testing_support::ErrorText(h.app->SaveModuleRecording()), "not connected");
  panel::PanelTestAccess::attach(*h.Panel(), dev);
  dev->calls.answers["debug.export"] = R"({"ok":false,"error":"no capture"})";
  EXPECT_EQ(testing_support::ErrorText(h.app->SaveModuleRecording()), "no capture");
  EXPECT_TRUE(h.ctx.SaveAsked().empty());
}

}  // namespace
