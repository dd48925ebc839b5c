// The Wi-Fi module's install through the panel's bridge: the envelope the
// module is offered, the boot id rule, the accessory session, and the whole
// install on the simulated panel with its module behind the mailbox.
#include <gtest/gtest.h>

#include <set>

#include "fwpkg/package.h"
#include "panel/device_list.h"
#include "panel/module_install.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"
#include "sysbundle/bundle.h"
#include "support/result_text.h"

namespace {

using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

// Besides the bridge, the install needs the staging, bulk and component-stream capabilities.
// PanelWithoutBulk replaces this string with one that lacks bulk.
const std::string kInstallBridgeCaps =
    "v=2,staging=1,bridge=1,bulk=2,bulk_window=4,component_stream=1,brightness_min=0,brightness_max=4096,heater=0|2";
// The result text of a fully proven install.
const char* const kOk = "Installed and verified";

// If the generated package does not parse, the failure is recorded and an empty Bundle is
// returned, so the test goes on and fails on later comparisons.
sysbundle::Bundle GeneratedBundle() {
  pkggen::Package pkg;
  auto parsed = sysbundle::Parse(std::make_shared<const std::string>(pkg.bytes()));
  EXPECT_TRUE(parsed) << parsed.error().text();
  return parsed ? *parsed : sysbundle::Bundle{};
}

// bootOf returns decimal text for whole numbers from 0 through 4294967295, and accepts 12.0 as 12.
// It returns an empty text for a fraction, a negative, 4294967296, a string, null, a missing key
// or a non-object.
TEST(ModuleInstallHelpers, BootIdIsAWholeUnsigned32BitNumber) {
  struct Case {
    const char* json;
    const char* boot;
  };
  const Case cases[] = {
      {R"({"boot_id": 12})", "12"},         {R"({"boot_id": 0})", "0"},
      {R"({"boot_id": 4294967295})", "4294967295"},
      {R"({"boot_id": 12.0})", "12"},       {R"({"boot_id": 3.5})", ""},
      {R"({"boot_id": -1})", ""},           {R"({"boot_id": 4294967296})", ""},
      {R"({"boot_id": "12"})", ""},         {R"({"boot_id": null})", ""},
      {R"({})", ""},                        {R"([12])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(panel::bootOf(base::Json::parse(c.json)), c.boot) << c.json;
}

// Choice of envelope: a true signed_component_stream gives components-v2, even when signed updates
// are required. Only component_stream true gives v1. Values that are not booleans count as absent,
// so "yes" still gives v1 and 1 gives a refusal. Required signing without a signed stream is
// refused, and a null or non-object report is refused.
TEST(ModuleInstallHelpers, EnvelopeFollowsWhatTheModuleOffers) {
  const sysbundle::Bundle bundle = GeneratedBundle();
  struct Case {
    const char* update;
    const char* format;  // "" for a refusal
    const char* error;
  };
  const Case cases[] = {
      {R"({"signed_component_stream": true, "component_stream": true})", "components-v2", ""},
      {R"({"signed_component_stream": true, "signed_updates_required": true})", "components-v2", ""},
      {R"({"component_stream": true})", "components-v1", ""},
      {R"({"component_stream": true, "signed_component_stream": "yes"})", "components-v1", ""},
      {R"({"component_stream": true, "signed_updates_required": true})", "",
       "the Wi-Fi module requires signed updates but offers no signed transport"},
      {R"({"component_stream": 1})", "", "this Wi-Fi module firmware does not accept component updates"},
      {R"(null)", "", "the Wi-Fi module did not report its update capabilities"},
      {R"("update")", "", "the Wi-Fi module did not report its update capabilities"},
  };
  for (const auto& c : cases) {
    auto env = panel::componentEnvelope(base::Json::parse(c.update), bundle, 2);
    // An empty format marks a case that must be refused.
    if (*c.format == 0) {
      ASSERT_FALSE(env) << c.update;
      EXPECT_EQ(env.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(env) << c.update << ": " << env.error().text();
    EXPECT_EQ(env->format, c.format);
    const bool v2 = std::string(c.format) == "components-v2";
    // The bytes must be exactly what the bundle's own builder makes for the same argument 2.
    EXPECT_EQ(env->bytes, *(v2 ? bundle.EnvelopeV2(2) : bundle.Envelope(2)));
  }
}

TEST(ModuleInstallHelpers, EnvelopeBuilderErrorsPassUnchanged) {
  sysbundle::Bundle bundle = GeneratedBundle();
  // Clearing the signature makes EnvelopeV2 fail. componentEnvelope must hand on that builder's
  // error unchanged rather than write its own.
  bundle.Signature = {};
  auto env = panel::componentEnvelope(base::Json{{"signed_component_stream", true}}, bundle, 2);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().text(), testing_support::ErrorText(bundle.EnvelopeV2(2)));
}

// The module part of a combined install, run on the simulated panel with
// the module behind its mailbox, the controller's waits on the manual clock.
class ModuleInstall : public ::testing::Test {
 protected:
  // The package carries module firmware 1.5.0 in a 16 KiB app image. Proof cases compare the
  // module's version after the restart with this value.
  void SetUp() override {
    pkg.espVersion = "1.5.0";
    pkg.img.espApp = pkggen::EspApp(pkg.espVersion, true, 16 * 1024);
    sim.Edit([](sim::Model& m) {
      m.capabilities = kInstallBridgeCaps;
      // The accessory setting is part of every install test's starting panel.
      m.accessory = "mode=WIFI";
    });
  }

  // Kept out of SetUp so each test can script the simulator first. Opens the USB session directly
  // from the card id built from the port name and serial, and loads the generated package into
  // ctx.
  void Open() {
    p = panel::New(be, events, dir.str(), "ua", clock);
    const core::PortInfo port{sim.link(), "usb", true, false, "2e8a", "000a", "KR4", "E6614103E7A1"};
    be->SetPorts({port});
    auto opened = PanelTestAccess::openUSB(*p, panel::portCardID(port.Name, port.Serial), port);
    ASSERT_TRUE(opened) << opened.error().text();
    sess = PanelTestAccess::session(*p);
    auto loaded = fwpkg::Open("KR4-System.vjk", std::make_shared<const std::string>(pkg.bytes()));
    ASSERT_TRUE(loaded) << loaded.error().text();
    ctx.package = std::make_shared<const fwpkg::Package>(std::move(*loaded));
    // Clears the calls made while opening, so Calls and Ops show only the install's own requests.
    sim.Edit([](sim::Model& m) { m.mailbox.module.calls.clear(); });
  }

  // The module part while the manual clock moves on whenever it waits.
  std::string Run(bool reinstall = false) {
    // Returns the result text of moduleUSB for the fixture's session and package. reinstall is
    // passed through unchanged.
    return testing_support::Pump(clock, 1, [&] { return p->moduleUSB(sess, ctx, reinstall); });
  }

  std::vector<sim::ModuleCalls::Call> Calls() {
    std::vector<sim::ModuleCalls::Call> out;
    sim.Edit([&](sim::Model& m) { out = m.mailbox.module.calls; });
    return out;
  }
  std::vector<std::string> Ops() {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.operation);
    return out;
  }
  // Whether op appears anywhere in the recorded calls, at any position.
  bool Sent(const std::string& op) {
    const auto ops = Ops();
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  }
  std::vector<core::FlashEvent> ModuleEvents() {
    std::vector<core::FlashEvent> out;
    events->Read([&] {
      for (const auto& e : events->flashes) {
        // Only flash events of the module stage are kept.
        if (e.Stage == "module") out.push_back(e);
      }
    });
    return out;
  }

  // p is null when a test failed before Open created the panel.
  void TearDown() override {
    if (p) p->Close();
  }

  sim::Panel sim;
  testing_support::FollowedClock clock;
  testing_support::TempDir dir;
  std::shared_ptr<testing_support::FakeBackend> be = std::make_shared<testing_support::FakeBackend>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  pkggen::Package pkg;
  std::shared_ptr<panel::Panel> p;
  std::shared_ptr<session::Session> sess;
  panel::flashContext ctx;
};

// The install reads the state, begins, streams and finishes, polls the status twice, commits, then
// reads the state again to prove the restart and the version.
TEST_F(ModuleInstall, StreamsTheSignedEnvelopeCommitsAndProvesTheRestart) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Run(), kOk);

  EXPECT_EQ(Ops(), (std::vector<std::string>{"state.read", "update.begin", "update.finish", "update.status",
                                             "update.status", "update.commit", "state.read"}));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 7u);
  const std::string envelope = *ctx.package->Sys->EnvelopeV2(2);
  // update.begin announces the envelope size and format, the bulk transport and baud, and
  // reinstall_esp false, because this run is not a reinstall.
  EXPECT_EQ(calls[1].args, (base::Json{{"size", envelope.size()},
                                       {"format", "components-v2"},
                                       {"transport", "usb-bulk-v2"},
                                       {"baud", 921600},
                                       {"reinstall_esp", false}}));
  // The module numbers its update sessions. finish and commit must carry the number the module
  // gave.
  std::uint32_t number = 0;
  std::string image;
  sim.Edit([&](sim::Model& m) {
    number = m.mailbox.module.update.sessions;
    image = m.mailbox.module.update.image;
    EXPECT_EQ(m.mailbox.module.version, "1.5.0");
    EXPECT_EQ(m.mailbox.module.update.slot, "ota_1");
  });
  // The image the module received equals the envelope byte for byte. It is written to slot ota_1.
  EXPECT_EQ(image, envelope) << "the module received the envelope byte for byte";
  EXPECT_EQ(calls[2].args, (base::Json{{"session", number}}));
  EXPECT_EQ(calls[5].args, (base::Json{{"session", number}, {"confirm", true}}));
  // After the proof, the session's device record holds the new module version.
  EXPECT_EQ(sess->Device().ModuleVersion, "1.5.0") << "the new state is booked on the session";

  std::vector<std::string> steps;
  int lastPercent = -1;
  for (const auto& e : ModuleEvents()) {
    // Receiving events must never go backwards in percent. Only the one at 100% is kept as a step,
    // so the list below does not depend on how many blocks were sent.
    if (e.Message.starts_with("Receiving: ")) {
      EXPECT_GE(e.Percent, lastPercent);
      lastPercent = e.Percent;
      if (e.Percent < 100) continue;
    }
    steps.push_back(e.State + " " + e.Message);
  }
  EXPECT_EQ(lastPercent, 100);
  // KiB is whole division. For example, an envelope of 17000 bytes shows 16 of 16 KiB.
  const std::string kib = std::to_string(envelope.size() / 1024);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "active Starting the module update session…",
                       "active Receiving: " + kib + " of " + kib + " KiB",
                       "active Verifying…",
                       "active Restarting the Wi-Fi module…",
                       "active Checking version…",
                       "ok Wi-Fi module 1.5.0 is running",
                   }));
}

// Each case resets the module to defaults and sets only the two signing flags. The previous case's
// panel is closed and a fresh recorder is used for each run.
TEST_F(ModuleInstall, EnvelopeFormatFollowsTheModule) {
  struct Case {
    bool signedStream, signedRequired;
    const char* result;  // "" for success
    const char* format;  // of update.begin; "" when none is sent
  };
  const Case cases[] = {
      {true, true, "", "components-v2"},
      {false, false, "", "components-v1"},
      {false, true, "Not installed: the Wi-Fi module requires signed updates but offers no signed transport", ""},
  };
  for (const auto& c : cases) {
    // The trace names the format. In the refusal case the format is empty, so the expected result
    // tells the cases apart.
    SCOPED_TRACE(c.format);
    TearDown();
    events = std::make_shared<RecordingEvents>();
    sim.Edit([&](sim::Model& m) {
      m.mailbox.module = sim::ModuleCalls{};
      m.mailbox.module.update.signedStream = c.signedStream;
      m.mailbox.module.update.signedRequired = c.signedRequired;
    });
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Run(), *c.result ? c.result : kOk);
    const auto calls = Calls();
    auto begin = std::find_if(calls.begin(), calls.end(), [](const auto& k) { return k.operation == "update.begin"; });
    // An empty format means the install must stop before update.begin is ever sent.
    if (*c.format == 0) {
      EXPECT_EQ(begin, calls.end());
      continue;
    }
    ASSERT_NE(begin, calls.end());
    EXPECT_EQ(begin->args["format"], c.format);
    std::string image;
    sim.Edit([&](sim::Model& m) { image = m.mailbox.module.update.image; });
    // The first four bytes of the stored image must match the format update.begin announced.
    EXPECT_EQ(image.substr(0, 4), std::string(c.format) == "components-v2" ? "K4C2" : "K4C1");
  }
}

// What the module reports after its restart, and the result it gives.
struct ProofCase {
  // The case name is also the instance name, through the generator below.
  const char* name;
  std::function<void(sim::ModuleCalls&)> script;
  bool reinstall;
  std::string result;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const ProofCase& c, std::ostream* os) { *os << c.name; }

class ModuleProofs : public ModuleInstall, public ::testing::WithParamInterface<ProofCase> {};

TEST_P(ModuleProofs, ResultFromTheStateAfterTheRestart) {
  // The script edits the module before Open, so the starting state read already sees it.
  sim.Edit([](sim::Model& m) { GetParam().script(m.mailbox.module); });
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string result = Run(GetParam().reinstall);
  EXPECT_EQ(result, GetParam().result);
  // In every proof case the commit was sent. The outcome is decided only by the state after the
  // restart.
  EXPECT_TRUE(Sent("update.commit"));
  const auto evs = ModuleEvents();
  ASSERT_FALSE(evs.empty());
  // On failure, the final module event carries the same text the install returned.
  if (result != kOk) {
    EXPECT_EQ(evs.back().State, "fail");
    EXPECT_EQ(evs.back().Message, result);
  }
}

// Identity is compared regardless of letter case, and a missing identity before the install counts
// as a different module. A boot id after the restart that is fractional or negative reads as
// unknown, following bootOf. A reinstall of the same version is proven only by a change of slot;
// here the slot before is ota_0. A rollback's boot result text is passed on inside the Unknown
// result.
const ProofCase kProofs[] = {
    {"NewFirmwareRunning", [](sim::ModuleCalls&) {}, false, kOk},
    {"AnotherIdentity", [](sim::ModuleCalls& m) { m.update.identityAfter = "b8:27:eb:00:00:01"; }, false,
     "Unknown: a different Wi-Fi module (or none) answered after the update"},
    {"IdentityCaseOnlyDiffers", [](sim::ModuleCalls& m) { m.update.identityAfter = "A4:CF:12:0B:3E:91"; }, false, kOk},
    {"NoIdentityBefore", [](sim::ModuleCalls& m) { m.identity = ""; }, false,
     "Unknown: a different Wi-Fi module (or none) answered after the update"},
    {"FractionalBootIdAfter", [](sim::ModuleCalls& m) { m.update.bootIdAfter = 3.5; }, false,
     "Unknown: a module restart cannot be proven (boot id before 11, after unknown)"},
    {"NegativeBootIdAfter", [](sim::ModuleCalls& m) { m.update.bootIdAfter = -1; }, false,
     "Unknown: a module restart cannot be proven (boot id before 11, after unknown)"},
    {"NoBootIdBefore",
     [](sim::ModuleCalls& m) {
       // Replacing the boot id's JSON before the install leaves the controller with no readable
       // boot id before, while the one after is 12.
       m.bootIdJson = "11";
       m.update.bootIdAfter = 12;
     },
     false, "Unknown: a module restart cannot be proven (boot id before unknown, after 12)"},
    {"SameBootId", [](sim::ModuleCalls& m) { m.update.sameBootId = true; }, false,
     "Unknown: the Wi-Fi module did not restart (a new accessory session alone is not a restart)"},
    {"WrongVersion", [](sim::ModuleCalls& m) { m.update.versionAfter = "1.4.9"; }, false,
     "Not installed: the module runs 1.4.9"},
    {"ReinstallFromTheOtherSlot", [](sim::ModuleCalls& m) { m.version = "1.5.0"; }, true, kOk},
    {"ReinstallInTheSameSlot",
     [](sim::ModuleCalls& m) {
       m.version = "1.5.0";
       // The module keeps its slot, so a reinstall of the same version shows no proof of a change.
       m.update.keepsSlot = true;
     },
     true, "Unknown: the reinstall cannot be confirmed (firmware slot before ota_0, after ota_0)"},
    {"ReinstallWithoutSlot",
     [](sim::ModuleCalls& m) {
       m.version = "1.5.0";
       // The slot before is reported empty, so the message shows it as unknown.
       m.update.slot = "";
     },
     true, "Unknown: the reinstall cannot be confirmed (firmware slot before unknown, after ota_0)"},
    {"RolledBack", [](sim::ModuleCalls& m) { m.update.bootResultAfter = "Rolled back to the previous version"; },
     false, "Unknown: Rolled back to the previous version"},
    {"NoBootResult", [](sim::ModuleCalls& m) { m.update.bootResultAfter = ""; }, false,
     "Unknown: the module reported no boot result"},
};

// Instances are named after their cases.
INSTANTIATE_TEST_SUITE_P(Table, ModuleProofs, ::testing::ValuesIn(kProofs),
                         [](const auto& info) { return std::string(info.param.name); });

// A way the install can fail, the result, and what must not have been sent.
struct ModuleFaultCase {
  // A result ending in "…" is matched by its beginning only.
  const char* name;
  std::function<void(sim::Model&)> script;
  std::string result;  // the whole result, or its beginning when it ends in "…"
  std::vector<std::string> notSent;
};

void PrintTo(const ModuleFaultCase& c, std::ostream* os) { *os << c.name; }

class ModuleFaults : public ModuleInstall, public ::testing::WithParamInterface<ModuleFaultCase> {};

// Every fault must end in something other than success. The last module event must be "fail" with
// the same text the install returned.
TEST_P(ModuleFaults, NeverEndInSuccess) {
  const ModuleFaultCase& c = GetParam();
  sim.Edit([&](sim::Model& m) { c.script(m); });
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string result = Run();
  EXPECT_NE(result, kOk);
  // The "…" character is three bytes in UTF-8, so three bytes are cut before the prefix check.
  if (c.result.ends_with("…")) {
    EXPECT_TRUE(result.starts_with(c.result.substr(0, c.result.size() - 3))) << result;
  } else {
    EXPECT_EQ(result, c.result);
  }
  // Each listed operation must be absent from the recorded calls.
  for (const auto& op : c.notSent) EXPECT_FALSE(Sent(op)) << op;
  const auto evs = ModuleEvents();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().State, "fail");
  EXPECT_EQ(evs.back().Message, result);
}

// For a panel that cannot forward module updates, nothing at all is sent to the module, not even
// the first state read.
const std::vector<std::string> kAllOps = {"state.read", "update.begin", "update.abort", "update.finish",
                                          "update.status", "update.commit"};
// For faults found in the starting state read, that read is allowed but nothing after it.
const std::vector<std::string> kFromBegin = {"update.begin", "update.abort", "update.finish", "update.status",
                                             "update.commit"};

// Faults found before update.begin forbid every later operation. Faults during validation forbid
// abort and commit. Faults after the commit forbid abort only. NoModuleFitted uses a very large
// count of return reads as a module that never comes back.
const ModuleFaultCase kModuleFaults[] = {
    {"PanelWithoutBulk", [](sim::Model& m) { m.capabilities = "v=2,bridge=1,staging=1,heater=0|2"; },
     "Not installed: this panel firmware cannot forward module updates", kAllOps},
    {"ModuleUnreadable", [](sim::Model& m) { m.mailbox.module.answers["state.read"] = "not json"; },
     "Unknown: the Wi-Fi module did not answer (…", kFromBegin},
    {"ModuleWithoutBulk", [](sim::Model& m) { m.mailbox.module.update.bulkSupported = false; },
     "Not installed: this module firmware does not accept USB component updates", kFromBegin},
    {"ModuleWithoutComponentStream",
     [](sim::Model& m) {
       m.mailbox.module.update.componentStream = false;
     },
     "Not installed: this module firmware does not accept USB component updates", kFromBegin},
    {"SignedRequiredNotOffered",
     [](sim::Model& m) {
       // Required signing without a signed stream is refused before update.begin, in the same way
       // as in EnvelopeFormatFollowsTheModule.
       m.mailbox.module.update.signedStream = false;
       m.mailbox.module.update.signedRequired = true;
     },
     "Not installed: the Wi-Fi module requires signed updates but offers no signed transport", kFromBegin},
    {"BeginRefused",
     [](sim::Model& m) { m.mailbox.module.answers["update.begin"] = R"({"ok":false,"error":"battery low"})"; },
     "Not installed: …", {"update.abort", "update.finish", "update.commit"}},
    {"ValidationNeverEnds", [](sim::Model& m) { m.mailbox.module.update.validatesForever = true; },
     "Unknown: validation did not finish", {"update.abort", "update.commit"}},
    {"ValidationError",
     [](sim::Model& m) { m.mailbox.module.update.validationError = "image signature invalid"; },
     "Not installed: image signature invalid", {"update.abort", "update.commit"}},
    {"CommitRefused",
     [](sim::Model& m) { m.mailbox.module.answers["update.commit"] = R"({"ok":false,"error":"flash write failed"})"; },
     "Unknown: …", {"update.abort"}},
    {"NeverReconnects", [](sim::Model& m) { m.mailbox.module.update.reconnects = false; },
     "Unknown: the Wi-Fi module did not reconnect to the panel", {"update.abort"}},
    {"NoModuleFitted", [](sim::Model& m) { m.mailbox.module.update.returnReads = 1000000; },
     "Unknown: the Wi-Fi module did not reconnect to the panel", {"update.abort"}},
    {"EndsOnItsOwnAndNeverReturns",
     [](sim::Model& m) {
       // The module ends the update on its own and never reconnects, so the result names its own
       // words as Unknown.
       m.mailbox.module.update.ownEnd = "Update applied";
       m.mailbox.module.update.reconnects = false;
     },
     "Unknown: the Wi-Fi module ended the update on its own (Update applied)", {"update.abort", "update.commit"}},
    {"EndsOnItsOwnWithoutRestart",
     [](sim::Model& m) {
       // It ends on its own but keeps its boot id. A restart cannot be proven, so the result is
       // Unknown.
       m.mailbox.module.update.ownEnd = "Idle";
       m.mailbox.module.update.sameBootId = true;
     },
     "Unknown: the Wi-Fi module ended the update on its own (Idle)", {"update.abort", "update.commit"}},
    {"EndsOnItsOwnInTheOldVersion",
     [](sim::Model& m) {
       // It ends on its own with the old version still running. That is reported as Not installed
       // rather than Unknown.
       m.mailbox.module.update.ownEnd = "Update failed";
       m.mailbox.module.update.versionAfter = "1.4.2";
     },
     "Not installed: the module runs 1.4.2", {"update.abort", "update.commit"}},
};

INSTANTIATE_TEST_SUITE_P(Matrix, ModuleFaults, ::testing::ValuesIn(kModuleFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// An update the module ends on its own is accepted once the restart and the new version are
// proven. No commit is sent.
TEST_F(ModuleInstall, EndingOnItsOwnIsProvedLikeACommit) {
  sim.Edit([](sim::Model& m) { m.mailbox.module.update.ownEnd = "Update applied"; });
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Run(), kOk) << "the restart and the version prove what the module's word alone cannot";
  EXPECT_FALSE(Sent("update.commit"));
}

TEST_F(ModuleInstall, AFailedBlockAbortsTheSessionAndIsNotResent) {
  // The bulk channel refuses from the fifth block on, so four blocks are stored first.
  sim.Edit([](sim::Model& m) { m.bulk.refuseFrom = 4 * sim::BulkChannel::kBlock; });
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::string result = Run();
  EXPECT_TRUE(result.starts_with("Not installed: ")) << result;
  const auto calls = Calls();
  // After the refused block, the session is aborted right away. Neither finish nor commit follows.
  ASSERT_EQ(Ops(), (std::vector<std::string>{"state.read", "update.begin", "update.abort"}));
  ASSERT_EQ(calls.size(), 3u);
  std::uint32_t number = 0;
  sim.Edit([&](sim::Model& m) {
    number = m.mailbox.module.update.sessions;
    // The session number falls back to 0 once the abort closes the module's session. The abort
    // carries the number the module gave.
    EXPECT_EQ(m.mailbox.module.update.session, 0u) << "the module's update session is closed";
  });
  EXPECT_EQ(calls[2].args, (base::Json{{"session", number}}));
  // Each UBWR command sent is counted. The count of 5 is the four stored blocks plus the refused
  // one, and no command may appear twice, so the refused block was not sent again.
  std::multiset<std::string> blocks;
  for (const auto& r : sim.Commands()) {
    if (r.command.starts_with("UBWR")) blocks.insert(r.command);
  }
  EXPECT_EQ(blocks.size(), 5u) << "four stored blocks and the refused one";
  for (const auto& b : blocks) EXPECT_EQ(blocks.count(b), 1u) << b << " was sent again";
  const auto evs = ModuleEvents();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().State, "fail");
  EXPECT_EQ(evs.back().Message, result);
}

}  // namespace
