// The Wi-Fi module of the connected panel: reached over the network through
// the simulated module on loopback, and over USB through the mailbox of the
// simulated panel on a pseudo-terminal, with one simulated module answering
// both; the controller's own checks against a recording module device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "module/envelope.h"
#include "session/errors.h"
#include "panel/support.h"
#include "sim/module_calls.h"
#include "sim/panel.h"
#include "sim/wifi_module.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::FakeBackend;
using testing_support::FakeDevice;
using testing_support::RecordingEvents;

using testing_support::kCard;
// Capabilities the simulated panel reports for these tests. The bridge=1 entry is what the USB
// route needs; a default simulated panel lacks it, as FirmwareWithoutTheBridgeGivesItsSentence
// shows.
const std::string kAccessBridgeCaps = "v=2,bridge=1,brightness_min=0,brightness_max=4096,heater=0|2";
// The whole sentence every module call must give when the panel cannot forward to the module. The
// tests compare full strings, so a change to the controller's wording must be made here too.
const std::string kNoBridge =
    "this panel firmware cannot reach the Wi-Fi module over USB (needs protocol v2)";

// Whether any text the program put out (log lines, events) holds `secret`.
bool Leaks(const RecordingEvents& events, const std::string& secret) {
  // Searches log texts, device records and the entries of `losses`, all inside events.Read, and
  // stops at the first hit.
  return events.Read([&] {
    for (const auto& l : events.logs) {
      if (l.Text.find(secret) != std::string::npos) return true;
    }
    for (const auto& d : events.devices) {
      // Each device record is dumped as JSON text, so a secret held in any field, however nested,
      // is found by a plain substring search.
      if (base::Dump(base::Json(d)).find(secret) != std::string::npos) return true;
    }
    for (const auto& r : events.losses) {
      if (r.find(secret) != std::string::npos) return true;
    }
    return false;
  });
}

// Counts lines equal to `line` in full; a prefix match does not count. Used to show that a log
// line never appeared.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// --- over both routes ---

enum class Route { Http, Usb };

// Runs every test twice. One run connects the card over the network to the simulated module. The
// other connects over USB to the simulated panel, whose mailbox holds a module. The same
// assertions then cover both routes.
class ModuleRoutes : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    // The capabilities must be in place before ConnectRoute, so that the session made by the
    // connection sees the bridge.
    sim.Edit([](sim::Model& m) { m.capabilities = kAccessBridgeCaps; });
    // The same single USB port is registered for both routes. It points at the simulated panel's
    // link.
    be->SetPorts({core::PortInfo{sim.link(), "usb", true, false, "2e8a", "000a", "Orvenic KR4", "KR4-000123"}});
    if (http()) {
      // Only the network route needs discovery to report the simulated module's host.
      PanelTestAccess::setNet(*p, {testing_support::SimModuleFound(module.host())});
    }
    // The route is chosen by the text "wifi" or "usb". If the connection fails, the test stops
    // here and prints the controller's error text.
    auto info = p->ConnectRoute(kCard, http() ? "wifi" : "usb");
    ASSERT_TRUE(info) << info.error().text();
  }
  // Closing in TearDown ends the connection even when an assertion inside the test has failed.
  void TearDown() override { p->Close(); }

  bool http() const { return GetParam() == Route::Http; }
  // Runs f on the simulated module of the route in use.
  template <class F>
  void Module(F f) {
    // The module state lives in a different simulator for each route. Either way, f is handed the
    // same kind of object, m.mailbox.module, so tests need not know the route.
    if (http()) {
      module.Edit([&](sim::Model& m, sim::ModuleState&) { f(m.mailbox.module); });
    } else {
      sim.Edit([&](sim::Model& m) { f(m.mailbox.module); });
    }
  }
  std::vector<sim::ModuleCalls::Call> Calls() {
    std::vector<sim::ModuleCalls::Call> out;
    // Copies the call list out inside the edit, so the test works on a snapshot rather than on
    // live simulator state.
    Module([&](sim::ModuleCalls& c) { out = c.calls; });
    return out;
  }
  // Later matches overwrite earlier ones, so the newest matching log line wins. If nothing
  // matches, the result is empty, which makes starts_with checks on it fail.
  std::string Last(const std::string& prefix) {
    std::string found;
    for (const auto& l : events->LogTexts()) {
      if (l.starts_with(prefix)) found = l;
    }
    return found;
  }

  // Members are initialised in declaration order. `p` comes last because its initialiser uses dir,
  // clock, be and events.
  testing_support::TempDir dir;
  sim::Panel sim;
  sim::WifiModule module;
  base::ManualClock clock;
  std::shared_ptr<FakeBackend> be = std::make_shared<FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // The directory handed to the panel is where remembered cards are kept.
  // AnIdentityIsRememberedOnce finds devices.json there.
  std::shared_ptr<panel::Panel> p = panel::New(be, events, dir.str(), "VJK-KR4-ControlPanel/2.0.0", clock);
};

// The name generator gives the two instances the readable suffixes Http and Usb.
INSTANTIATE_TEST_SUITE_P(Both, ModuleRoutes, ::testing::Values(Route::Http, Route::Usb),
                         [](const auto& info) { return info.param == Route::Http ? "Http" : "Usb"; });

TEST_P(ModuleRoutes, ReadsStateSectionsWithoutSecrets) {
  // The route name appears as a word in the timing log line, after the section list.
  const std::string via = http() ? "http" : "usb";
  // Passing nullopt asks for every section. The timing line then labels the read "full" instead of
  // listing sections.
  auto full = p->ModuleState(std::nullopt);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ((*full)["identity"], "a4:cf:12:0b:3e:91");
  EXPECT_TRUE(full->contains("network") && full->contains("settings"));
  // The api_token key is absent from the service section, while the rest of the state comes
  // through.
  EXPECT_FALSE((*full)["service"].contains("api_token"));  // redacted before the page sees it
  EXPECT_TRUE(Last("info timing: module state.read").starts_with("info timing: module state.read full " + via + " "));

  auto some = p->ModuleState(std::vector<std::string>{"panel", "settings"});
  ASSERT_TRUE(some) << some.error().text();
  EXPECT_TRUE(some->contains("panel") && some->contains("settings"));
  EXPECT_FALSE(some->contains("network"));
  // A partial read sends the chosen section names, in the order given, as the "sections" argument
  // of the last call.
  EXPECT_EQ(Calls().back().args, base::Json::parse(R"({"sections":["panel","settings"]})"));
  const std::string line = Last("info timing: module state.read");
  EXPECT_TRUE(line.starts_with("info timing: module state.read [panel,settings] " + via + " ")) << line;
  // The timing line is checked only at its edges, because its middle varies from run to run.
  EXPECT_TRUE(line.ends_with(" B"));

  // The remembered card now expects this module.
  auto known = PanelTestAccess::known(*p).at(kCard);
  // The first successful state read moves the remembered card to "expected" and records the module
  // identity it reported.
  EXPECT_EQ(known.Module, "expected");
  EXPECT_EQ(known.ModuleID, "a4:cf:12:0b:3e:91");
  // Only the USB session is checked for the module identity and boot id. The value 11 is the boot
  // id that the restart in the next test raises to 12.
  if (!http()) {
    // The session learnt the module's identity.
    EXPECT_EQ(p->Device()->ModuleID, "a4:cf:12:0b:3e:91");
    EXPECT_EQ(p->Device()->ModuleBootID, "11");
  }
}

TEST_P(ModuleRoutes, RunsAnAllowedOperationAndPassesARefusalOn) {
  // An allowed operation's answer comes back unchanged in shape. Here that is the scan's network
  // list.
  auto scan = p->ModuleOp("wifi.scan", base::Json::object());
  ASSERT_TRUE(scan) << scan.error().text();
  EXPECT_EQ((*scan)["networks"][0]["ssid"], "Observatory");
  EXPECT_EQ(Last("info Wi-Fi module:"), "info Wi-Fi module: wifi.scan done");

  // module.restart needs confirm to be JSON true. The simulated module counts the restart by
  // raising its boot id.
  ASSERT_TRUE(p->ModuleOp("module.restart", {{"confirm", true}}));
  Module([](sim::ModuleCalls& c) { EXPECT_EQ(c.bootId, 12u); });

  // The module's own refusal comes back with its text.
  Module([](sim::ModuleCalls& c) { c.answers["debug.set"] = R"({"ok":false,"error":"debug capture is locked"})"; });
  // A scripted answer with ok false makes the controller return the module's own error text as the
  // failure.
  auto refused = p->ModuleOp("debug.set", {{"enabled", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "debug capture is locked");
  // A refused operation logs no "done" line, so the last module log line is still the restart's.
  EXPECT_EQ(Last("info Wi-Fi module:"), "info Wi-Fi module: module.restart done");

  // Refused here: nothing reaches the module.
  const std::size_t sent = Calls().size();
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("settings.set", {{"name", "x"}})),
            "module operation settings.set is not available here");
  // A confirm given as the text "true" is not accepted as confirmation; only a boolean passes.
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("module.reset", {{"confirm", "true"}})), "confirmation required");
  EXPECT_EQ(Calls().size(), sent);
}

TEST_P(ModuleRoutes, SavesSettingsAndKeepsPasswordsOutOfEveryText) {
  const std::string secret = "Planted-Secret-42";
  // One call carries a name, the access-point password and a number. The module must receive all
  // three as given.
  ASSERT_TRUE(p->ModuleSettings({{"name", "Dome flat"}, {"ap_password", secret}, {"idle_minutes", 45}}));
  Module([&](sim::ModuleCalls& c) {
    EXPECT_EQ(c.settings["name"], "Dome flat");
    EXPECT_EQ(c.settings["idle_minutes"], 45);
    EXPECT_EQ(c.apPassword, secret);
  });
  // The saved log line names every changed key, including ap_password. The password value itself
  // is checked against every text at the end of this test.
  const std::string saved = Last("info Wi-Fi module settings saved: ");
  for (const char* key : {"name", "ap_password", "idle_minutes"}) EXPECT_NE(saved.find(key), std::string::npos);

  // A change the rules refuse is never sent.
  const std::size_t sent = Calls().size();
  // Type and range rules run before sending. The value 0 is outside the 1–1440 range for
  // idle_minutes.
  EXPECT_EQ(testing_support::ErrorText(p->ModuleSettings({{"ssid", 42}})), "ssid must be a text");
  EXPECT_EQ(testing_support::ErrorText(p->ModuleSettings({{"idle_minutes", 0}})), "idle_minutes must be 1–1440");
  EXPECT_EQ(Calls().size(), sent);

  // The reveal answers the password, and nothing else keeps it.
  auto revealed = p->RevealAPPassword();
  // The reveal is the one path that returns the stored password. The next checks show that the
  // state read, the events and the device record still hold no copy of it.
  ASSERT_TRUE(revealed) << revealed.error().text();
  EXPECT_EQ(*revealed, secret);
  auto state = p->ModuleState(std::nullopt);
  ASSERT_TRUE(state);
  EXPECT_EQ(base::Dump(*state).find(secret), std::string::npos);
  EXPECT_FALSE(Leaks(*events, secret));
  EXPECT_EQ(base::Dump(base::Json(*p->Device())).find(secret), std::string::npos);
}

TEST_P(ModuleRoutes, ExportsTheRecordingRedacted) {
  // A page size of 3 with 7 events needs three pages (3, 3, 1), so the export must follow the
  // paging to collect them all.
  Module([](sim::ModuleCalls& c) {
    c.pageSize = 3;
    for (int i = 0; i < 7; ++i) c.events.push_back({{"seq", i}, {"wifi_password", "hidden"}});
    c.summaries.push_back({{"kind", "summary"}});
  });
  auto rec = p->ModuleRecording();
  ASSERT_TRUE(rec) << rec.error().text();
  // The export is wrapped with a fixed format tag.
  EXPECT_EQ((*rec)["format"], "kr4-module-recording-v1");
  ASSERT_EQ((*rec)["events"].size(), 7u);
  // Events keep their order across pages: the seventh has seq 6.
  EXPECT_EQ((*rec)["events"][6]["seq"], 6);
  // The wifi_password key is removed from the exported events, while seq stays.
  EXPECT_FALSE((*rec)["events"][0].contains("wifi_password"));
  EXPECT_EQ((*rec)["summaries"].size(), 1u);
  // The export was ended.
  EXPECT_EQ(Calls().back().args["action"], "end");
}

// --- over USB: what the panel's firmware offers ---

TEST(ModuleOverUsb, FirmwareWithoutTheBridgeGivesItsSentence) {
  // A default simulated panel speaks protocol v2 without the module bridge, unlike the fixture
  // above.
  sim::Panel sim;  // protocol v2, but no module bridge
  auto be = std::make_shared<FakeBackend>();
  be->SetPorts({core::PortInfo{sim.link(), "usb", true, false, "2e8a", "000a", "Orvenic KR4", "KR4-000123"}});
  auto p = panel::New(be, std::make_shared<RecordingEvents>(), "", "ua");
  ASSERT_TRUE(p->ConnectRoute(kCard, "usb"));
  // All five module calls are refused with the same sentence, whatever their arguments.
  EXPECT_EQ(testing_support::ErrorText(p->ModuleState(std::nullopt)), kNoBridge);
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("wifi.scan", base::Json())), kNoBridge);
  EXPECT_EQ(testing_support::ErrorText(p->ModuleSettings({{"alpaca", true}})), kNoBridge);
  EXPECT_EQ(testing_support::ErrorText(p->RevealAPPassword()), kNoBridge);
  EXPECT_EQ(testing_support::ErrorText(p->ModuleRecording()), kNoBridge);
  // An empty mailbox request list shows that each refusal happened before anything was put to the
  // panel.
  bool sent = false;
  sim.Edit([&](sim::Model& m) { sent = !m.mailbox.requests.empty(); });
  EXPECT_FALSE(sent);
  p->Close();
}

TEST(ModuleOverUsb, ALostReplyIsAnUnknownOutcome) {
  sim::Panel sim;
  sim.Edit([](sim::Model& m) { m.capabilities = kAccessBridgeCaps; });
  auto be = std::make_shared<FakeBackend>();
  be->SetPorts({core::PortInfo{sim.link(), "usb", true, false, "2e8a", "000a", "Orvenic KR4", "KR4-000123"}});
  auto events = std::make_shared<RecordingEvents>();
  auto p = panel::New(be, events, "", "ua");
  ASSERT_TRUE(p->ConnectRoute(kCard, "usb"));
  // From here the simulated mailbox reports that the outcome of a request is unknown.
  sim.Edit([](sim::Model& m) { m.mailbox.outcome = "outcome_unknown"; });
  auto r = p->ModuleOp("module.restart", {{"confirm", true}});
  ASSERT_FALSE(r);
  // A lost reply is reported as ErrMailboxUnknown rather than as success or refusal. No "done"
  // line is logged, since the restart may or may not have happened.
  EXPECT_TRUE(base::Is(r.error(), session::ErrMailboxUnknown));
  EXPECT_EQ(Count(events->LogTexts(), "info Wi-Fi module: module.restart done"), 0);
  p->Close();
}

// --- the controller's own checks ---

// A connection that makes module calls itself, answered by a simulated
// module; `during` runs inside each call.
class ModuleDevice : public FakeDevice, public module::Caller {
 public:
  using FakeDevice::FakeDevice;
  // Handles the call while holding mu, copies the hook, and runs the hook only after the lock is
  // released. The hook can therefore call back into the panel, for example Disconnect, or call
  // Sent, without blocking on mu. The hook runs after the module has recorded the call but before
  // the answer is decoded and returned. The timeout argument is not used.
  module::Reply ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds) override {
    std::function<void()> hook;
    std::string answer;
    {
      std::lock_guard lock(mu);
      answer = calls.Handle(module::Envelope(operation, args));
      hook = during;
    }
    if (hook) hook();
    return module::Decode(operation, answer);
  }
  // Counts calls under the same lock as ModuleCall, so a hook running on another thread cannot
  // race the count.
  std::size_t Sent() {
    std::lock_guard lock(mu);
    return calls.calls.size();
  }
  std::mutex mu;
  sim::ModuleCalls calls;
  std::function<void()> during;
};

// The panel has no connection until a test attaches dev. That is how input checks can be shown to
// come before the "not connected" check.
class ModuleChecks : public ::testing::Test {
 protected:
  void TearDown() override { p->Close(); }
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<panel::Panel> p = panel::New(testing_support::QuietReal(), events, "", "ua");
  // dev is made with the WiFi connection kind.
  std::shared_ptr<ModuleDevice> dev = std::make_shared<ModuleDevice>(core::ConnKind::WiFi);
};

TEST_F(ModuleChecks, SectionListsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::optional<std::vector<std::string>> sections;
    std::string want;  // the arguments, or the error
  };
  // nullopt becomes a JSON null argument. An empty list sends "sections": null. Known names pass
  // through in order. A repeat, a different letter case or an unknown name is refused, with the
  // name quoted and escaped in the error.
  const std::vector<Case> cases = {
      {std::nullopt, "null"},
      {std::vector<std::string>{}, R"({"sections":null})"},
      {std::vector<std::string>{"update", "status_led"}, R"({"sections":["update","status_led"]})"},
      {std::vector<std::string>{"panel", "panel"}, R"(unknown or repeated state section "panel")"},
      {std::vector<std::string>{"Panel"}, R"(unknown or repeated state section "Panel")"},
      {std::vector<std::string>{"a\"b\n"}, R"(unknown or repeated state section "a\"b\n")"},
  };
  for (const auto& c : cases) {
    auto args = panel::stateArgs(c.sections);
    EXPECT_EQ(args ? base::Dump(*args) : args.error().text(), c.want);
  }
  // Once a device that can take calls is attached, a list with one unknown name still fails, and
  // Sent stays 0.
  PanelTestAccess::attach(*p, dev);
  EXPECT_FALSE(p->ModuleState(std::vector<std::string>{"debug", "nope"}));
  EXPECT_EQ(dev->Sent(), 0u);
}

TEST_F(ModuleChecks, PreconditionsAndInputChecks) {
  // Input is checked before the connection is looked at.
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("module.restart", {{"confirm", "true"}})), "confirmation required");
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("module.restart", {{"confirm", 1}})), "confirmation required");
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("network.reset", base::Json())), "confirmation required");
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("ota.start", base::Json())), "module operation ota.start is not available here");
  EXPECT_EQ(testing_support::ErrorText(p->ModuleSettings(base::Json::object())), "nothing to change");
  // Only calls whose input passes reach the connection check.
  EXPECT_EQ(testing_support::ErrorText(p->ModuleState(std::nullopt)), "not connected");
  EXPECT_EQ(testing_support::ErrorText(p->RevealAPPassword()), "not connected");

  // A plain FakeDevice cannot take module calls. callerOf gives the same error text for it as for
  // a null device.
  auto plain = std::make_shared<FakeDevice>();
  PanelTestAccess::attach(*p, plain);
  EXPECT_EQ(testing_support::ErrorText(p->ModuleRecording()), "not available over this connection");
  EXPECT_EQ(testing_support::ErrorText(panel::callerOf(nullptr)), "not available over this connection");

  PanelTestAccess::attach(*p, dev);
  // While the busy label says firmware update, module operations are refused with a wait message.
  // Sent stays 0 through all of these checks.
  PanelTestAccess::setBusy(*p, core::BusyLabel::FirmwareUpdate);
  EXPECT_EQ(testing_support::ErrorText(p->ModuleOp("wifi.scan", base::Json())), "wait — firmware update in progress");
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);
  EXPECT_EQ(dev->Sent(), 0u);
}

TEST_F(ModuleChecks, SecretsAreTakenOutOfAnswersAtAnyDepth) {
  PanelTestAccess::attach(*p, dev);
  // Keys are matched regardless of letter case (Password, api_TOKEN, Secret_Key). They are removed
  // inside nested objects and inside array items, and the other keys, such as ssid, stay.
  dev->calls.answers["debug.read"] =
      R"({"ok":true,"Password":"x","debug":{"items":[{"api_TOKEN":"y","ssid":"Obs"}],"Secret_Key":"z"}})";
  auto r = p->ModuleOp("debug.read", base::Json());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(base::Dump(*r), R"({"ok":true,"debug":{"items":[{"ssid":"Obs"}]}})");
}

TEST_F(ModuleChecks, AConnectionChangeDuringAReadDropsTheAnswer) {
  // The card id "panel:A" is attached so the test can show below that it is cleared.
  PanelTestAccess::attach(*p, dev, "panel:A");
  // The hook disconnects while the module is being read. The controller must then discard the
  // answer it receives.
  dev->during = [&] { p->Disconnect(); };
  EXPECT_EQ(testing_support::ErrorText(p->ModuleState(std::nullopt)), "the connection changed while the Wi-Fi module was read");
  // Exactly one call was sent: the answer was dropped, and the call was not retried.
  EXPECT_EQ(dev->Sent(), 1u);
  // Once disconnected, neither the device nor the card id is current.
  const auto now = PanelTestAccess::current(*p);
  EXPECT_EQ(now.dev, nullptr);
  EXPECT_EQ(now.cardID, "");
}

TEST_F(ModuleChecks, ARevealWithoutAPasswordIsEmpty) {
  PanelTestAccess::attach(*p, dev);
  // An answer with no password field is not an error. The reveal returns an empty text.
  dev->calls.answers["ap_password.read"] = R"({"ok":true})";
  auto r = p->RevealAPPassword();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "");
  EXPECT_TRUE(events->LogTexts().empty());  // nothing logged for a reveal
}

// The remembered card is marked once; the same identity saves nothing more.
TEST(ModuleBookkeeping, AnIdentityIsRememberedOnce) {
  // The test uses a temporary directory so the saved devices.json can be found and deleted.
  testing_support::TempDir dir;
  sim::Panel sim;
  sim.Edit([](sim::Model& m) { m.capabilities = kAccessBridgeCaps; });
  auto be = std::make_shared<FakeBackend>();
  be->SetPorts({core::PortInfo{sim.link(), "usb", true, false, "2e8a", "000a", "Orvenic KR4", "KR4-000123"}});
  auto p = panel::New(be, std::make_shared<RecordingEvents>(), dir.str(), "ua");
  ASSERT_TRUE(p->ConnectRoute(kCard, "usb"));
  // Before any module read, the remembered card's module is "unknown".
  EXPECT_EQ(PanelTestAccess::known(*p).at(kCard).Module, "unknown");
  const auto file = dir.path() / "devices.json";
  ASSERT_TRUE(p->ModuleState(std::vector<std::string>{"network"}));
  EXPECT_EQ(PanelTestAccess::known(*p).at(kCard).Module, "expected");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("a4:cf:12:0b:3e:91"), std::string::npos);
  // The file is deleted so the test can see whether a second read with the same identity writes it
  // again. It must not.
  std::filesystem::remove(file);
  ASSERT_TRUE(p->ModuleState(std::vector<std::string>{"network"}));
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing new to save
  p->Close();
}

}  // namespace
