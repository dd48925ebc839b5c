// The support bundle: its members in order on a simulated connection, with
// the simulated Wi-Fi module behind the panel's mailbox, and no planted
// secret anywhere in its bytes; the configuration files' page operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/harness.h"
#include "app/support.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::Harness;
using testing_support::ReadFile;

// Collects member names in the object's iteration order, so the comparisons below check key order,
// not just which keys are present.
std::vector<std::string> Keys(const base::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// A fixed wall time plus 120 ms. The file name drops the fraction, while exported_at shows it as
// ".12".
app::WallTime At() { return std::chrono::system_clock::from_time_t(1765600000) + std::chrono::milliseconds(120); }

// No device and no package: only the KR4 diagnostics source is unavailable, with reason "no panel
// connected", and panel_reports is an empty object.
TEST(SupportBundle, NothingConnected) {
  app::SupportSources src;
  src.device = [] { return std::optional<core::DeviceInfo>(); };
  src.package = [] { return std::optional<core::PackageView>(); };
  src.logs = [] { return std::vector<std::string>{"2026-12-13 03:00:00.000 INFO started"}; };
  src.now = At;
  // The bundle's name and text both take the time from src.now, so the expected strings below
  // follow from At.
  app::SupportBundle b = app::BuildSupport(src);
  EXPECT_EQ(b.name, "KR4-support-20251213-042640.json");
  EXPECT_EQ(b.unavailable, std::vector<std::string>{"KR4 diagnostics"});
  // The text ends without a trailing newline.
  EXPECT_NE(b.text.back(), '\n');
  base::Json j = base::Json::parse(b.text);
  // Keys come out sorted, and the members for connection, module, package, status and recording
  // are left out because no source supplied them.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"app", "client_diagnostics", "exported_at", "format", "panel_reports",
                                               "unavailable"}));
  EXPECT_EQ(j["exported_at"], "2025-12-13T04:26:40.12Z");
  EXPECT_EQ(j["app"], (base::Json{{"edition", ""}, {"name", "KR4 Control Panel"}, {"os", app::BuildTarget()},
                                  {"version", "2.0.0"}}));
  // The os field is whatever BuildTarget reports; on this build it must start with "linux/".
  EXPECT_TRUE(app::BuildTarget().starts_with("linux/"));
  EXPECT_EQ(j["panel_reports"], base::Json::object());
  EXPECT_EQ(j["unavailable"], (base::Json::array({{{"reason", "no panel connected"}, {"source", "KR4 diagnostics"}}})));
}

// MaskSecrets matches key names without regard to case and masks only the value: inside JSON the
// value between quotes, in "Name: value" up to the next space, in "name=value" up to '&'. The bare
// word "secret" with no value is untouched, and the quoted value after " : " loses its quotes.
TEST(SupportBundle, LogLinesLoseTheirSecrets) {
  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {R"(TX settings.set {"password":"a b","ssid":"x"})", R"(TX settings.set {"password":"…","ssid":"x"})"},
      {"X-KR4-Token: abc123 sent", "X-KR4-Token: … sent"},
      {"api_token=abc&x=1", "api_token=…&x=1"},
      {"the secret word", "the secret word"},
      {"Client_Secret : 'x'", "Client_Secret : …"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::MaskSecrets(c.line), c.want);
}

// Fixture: a simulated panel on USB whose mailbox module holds secrets planted in its settings, in
// nested sections and in its event recording, plus a canned DEBG reply. SetUp opens the panel and
// TearDown closes it.
class SupportOnPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.Edit([](sim::Model& m) {
      m.capabilities = "v=2,bridge=1,presets=1,brightness_min=0,brightness_max=4096,heater=0|2";
      auto& mc = m.mailbox.module;
      // Planted secrets in the module's settings, its state and its recording.
      mc.settings["password"] = "hunter2-planted-pw";
      mc.sections["service"]["api_token"] = "tok-planted-99";
      // The secret sits two levels down under a mixed-case key, so masking has to reach nested
      // objects and ignore case.
      mc.sections["network"]["nested"] = {{"deep", {{"Client_Secret", "sec-planted-42"}}}};
      mc.sections["debug"] = {{"enabled", true}, {"available", true}};
      mc.events = base::Json::array({{{"t", 1}, {"auth_token", "tok-planted-99"}}});
    });
    // The trailing "(OK)" line is expected to be stripped: the diagnostics.read output below holds
    // only the first two lines.
    sim.Answer("DEBG", "uptime: 12\r\nLED preset idx: 2\r\n(OK)");
    auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
    // The ASSERT in SetUp stops the test before its body if the simulated port cannot be opened.
    ASSERT_TRUE(opened) << opened.error().text();
  }
  void TearDown() override {
    p->Close();
  }
  // Members are built in declaration order, so clock exists before pump and p, which both take it.
  sim::Panel sim;
  testing_support::FollowedClock clock;
  testing_support::ClockPump pump{clock};
  std::shared_ptr<testing_support::RecordingEvents> events = std::make_shared<testing_support::RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua", clock);
};

// Every source reads the live panel. The raw bundle text is then searched for each planted value,
// so a secret that leaks through any member fails the test.
TEST_F(SupportOnPanel, MembersInOrderAndNoPlantedSecret) {
  app::SupportSources src;
  src.device = [&] { return p->Device(); };
  src.status = [&] { return p->Status(); };
  src.debug = [&] { return p->Debug(); };
  src.motorDebug = [&] { return p->MotorDebug(); };
  src.moduleState = [&] { return p->ModuleState(std::nullopt); };
  src.moduleRecording = [&] { return p->ModuleRecording(); };
  src.package = [] { return std::optional<core::PackageView>(core::PackageView{.Name = "kr4.vjk", .Version = "2.1.0"}); };
  src.logs = [] {
    return std::vector<std::string>{R"(2026-12-13 03:00:00.000 TX settings.set {"password":"hunter2-planted-pw"})",
                                    "2026-12-13 03:00:01.000 INFO X-KR4-Token: tok-planted-99",
                                    "2026-12-13 03:00:02.000 DEBG client_secret=sec-planted-42"};
  };
  src.now = At;
  app::SupportBundle b = app::BuildSupport(src);
  for (const char* secret : {"hunter2-planted-pw", "tok-planted-99", "sec-planted-42"}) {
    EXPECT_EQ(b.text.find(secret), std::string::npos) << secret;
  }
  base::Json j = base::Json::parse(b.text);
  // All members in sorted order, including an unavailable list that must be empty.
  std::vector<std::string> want = {"app", "client_diagnostics", "connection", "exported_at", "format", "module",
                                   "package", "panel_reports", "panel_status", "recording", "unavailable"};
  EXPECT_EQ(Keys(j), want);
  EXPECT_EQ(Keys(j["connection"]), (std::vector<std::string>{"accessory", "address", "firmware", "label", "module_id",
                                                             "module_version", "panel_serial", "product", "protocol",
                                                             "route"}));
  EXPECT_EQ(j["connection"]["route"], "usb");
  // panel_status keeps the Status record's own member order instead of being sorted like module.
  EXPECT_EQ(Keys(j["panel_status"]), Keys(base::Json(p->Status())));  // the record's own order
  EXPECT_EQ(j["panel_reports"]["diagnostics.read"],
            (base::Json{{"captured_at", "2025-12-13T04:26:40.12Z"}, {"output", "uptime: 12\r\nLED preset idx: 2"}}));
  auto moduleKeys = Keys(j["module"]);
  EXPECT_TRUE(std::is_sorted(moduleKeys.begin(), moduleKeys.end()));
  // A masked module key is dropped rather than replaced, so the object that held only
  // Client_Secret becomes empty.
  EXPECT_FALSE(j["module"]["service"].contains("api_token"));
  EXPECT_EQ(j["module"]["network"]["nested"]["deep"], base::Json::object());
  // sha256 is written as empty when the package view gives none.
  EXPECT_EQ(j["package"], (base::Json{{"name", "kr4.vjk"}, {"sha256", ""}, {"version", "2.1.0"}}));
  // All three log lines survive, masked, as entries of client_diagnostics.log.
  EXPECT_EQ(j["client_diagnostics"]["log"].size(), 3u);
  EXPECT_EQ(j["unavailable"], base::Json::array());
  EXPECT_TRUE(b.unavailable.empty());
  // This product has no serial-bus servo: its motor report is not asked for.
  ASSERT_FALSE(kr4::CapsOf(1).STS);
  EXPECT_FALSE(j["panel_reports"].contains("motor.diagnostics"));
}

// With product 3 the motor report is requested. The failing debug read, motor read and module
// state appear in unavailable in that order. An empty recording is left out without being counted
// as unavailable.
TEST_F(SupportOnPanel, AModuleThatCannotBeReadIsNamed) {
  app::SupportSources src;
  src.device = [&] {
    auto d = p->Device();
    d->Product = 3;  // a serial-bus servo: its motor report is asked for
    return d;
  };
  src.status = [&] { return p->Status(); };
  src.debug = [] { return base::Result<std::string>(base::Error("no reply")); };
  src.motorDebug = [] { return base::Result<std::string>(base::Error("no reply")); };
  src.moduleState = [] { return base::Result<base::Json>(base::Error("not available over this connection")); };
  src.moduleRecording = [] { return base::Result<base::Json>(base::Json::object()); };
  src.package = [] { return std::optional<core::PackageView>(); };
  src.logs = [] { return std::vector<std::string>{}; };
  src.now = At;
  app::SupportBundle b = app::BuildSupport(src);
  ASSERT_TRUE(kr4::CapsOf(3).STS);
  EXPECT_THAT(b.unavailable, ::testing::ElementsAre("diagnostics.read", "motor.diagnostics", "Wi-Fi module"));
  base::Json j = base::Json::parse(b.text);
  EXPECT_FALSE(j.contains("module"));
  EXPECT_FALSE(j.contains("recording"));
  // Entry 2 matches the third ElementsAre name; its reason is the failing Result's error text.
  EXPECT_EQ(j["unavailable"][2], (base::Json{{"reason", "not available over this connection"}, {"source", "Wi-Fi module"}}));
}

// --- the page operations ---

TEST(ConfigurationOperations, SupportAndExportsThroughTheDialogs) {
  // The harness starts with no panel, so the bundle lists KR4 diagnostics as unavailable and the
  // exports fail.
  Harness h;
  h.Start();
  std::string out = h.tmp.path() + "/bundle.json";
  // AnswerDialog sets the path the next save or open dialog returns; an empty string stands for a
  // cancel.
  h.ctx.AnswerDialog(out);
  auto saved = h.app->SaveSupport();
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ((*saved)["saved"], true);
  EXPECT_EQ((*saved)["name"], "bundle.json");
  EXPECT_EQ((*saved)["unavailable"], base::Json::array({"KR4 diagnostics"}));
  // The saved bundle file gets mode 0600.
  EXPECT_EQ(testing_support::Mode(out), 0600);
  EXPECT_EQ(base::Json::parse(ReadFile(out))["format"], "kr4-support-v2");
  h.ctx.AnswerDialog(std::string());
  // A cancelled save still succeeds, answering only saved=false.
  EXPECT_EQ(*h.app->SaveSupport(), (base::Json{{"saved", false}}));

  // The export without the flag is refused first for the unknown panel serial; the flagged export
  // and the backup report "not connected".
  EXPECT_EQ(testing_support::ErrorText(h.app->ExportConfiguration(false)), "the panel serial is not known yet");
  EXPECT_EQ(testing_support::ErrorText(h.app->ExportConfiguration(true)), "not connected");
  EXPECT_EQ(testing_support::ErrorText(h.app->ExportBackup()), "not connected");
}

TEST(ConfigurationOperations, TheKeptFileIsUsedOnce) {
  Harness h;
  h.Start();
  // RestoreConfiguration needs a file kept by a successful preflight; with none kept it asks for
  // the file again.
  EXPECT_EQ(testing_support::ErrorText(h.app->RestoreConfiguration("direct-pass", "")), "choose the configuration file again");
  // A failed preflight keeps nothing.
  std::string file = h.tmp.path() + "/c.json";
  testing_support::WriteFile(file, R"({"format": "kr4-system-configuration-v1"})");
  h.ctx.AnswerDialog(file);
  EXPECT_EQ(testing_support::ErrorText(h.app->PreflightConfiguration()), "not connected");
  // The open dialog receives its title, filter name and pattern joined by '|'.
  EXPECT_THAT(h.ctx.OpenAsked(), ::testing::ElementsAre("Restore configuration|Configuration (*.json)|*.json"));
  EXPECT_EQ(testing_support::ErrorText(h.app->RestoreConfiguration("direct-pass", "")), "choose the configuration file again");
  // A cancel answers null.
  h.ctx.AnswerDialog(std::string());
  auto cancelled = h.app->PreflightConfiguration();
  ASSERT_TRUE(cancelled);
  // A cancelled preflight succeeds with false rather than failing.
  EXPECT_FALSE(*cancelled);
  // A settings file above 16 KiB is refused by the open dialog's reader.
  testing_support::WriteFile(file, std::string(16385, ' '));
  h.ctx.AnswerDialog(file);
  EXPECT_EQ(testing_support::ErrorText(h.app->RestoreBackup()), "c.json is too large");
}

}  // namespace
