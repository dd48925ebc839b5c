// The Wi-Fi module of the connected panel: the way to it, and the
// operations the page's module tabs call.
#include "panel/module_access.h"

#include <cmath>

#include "base/format.h"
#include "base/text.h"
#include "module/envelope.h"
#include "module/keys.h"
#include "module/recording.h"
#include "module/redact.h"
#include "module/settings.h"
#include "panel/json_members.h"
#include "panel/panel.h"
#include "panel/usb_device.h"

namespace panel {

// These are the section names stateArgs accepts; state.read gets a subset of them, or no list at
// all.
const std::set<std::string> stateSections = {
    "settings", "network",     "panel", "presets",    "service",
    "asiair",   "update",      "diagnostics", "debug", "status_led",
    "accessory_diagnostics"};

namespace {

// The operations that reset or restart something need "confirm": true.
const std::set<std::string> kConfirmedOps = {"network.reset", "module.reset", "module.restart"};

// A whole number member as decimal text; "" for anything else.
std::string WholeMember(const base::Json& answer, const char* name) {
  if (!answer.is_object()) return "";
  auto it = answer.find(name);
  if (it == answer.end()) return "";
  // The member must be a whole number as module::WholeNumber reads it; otherwise empty text is
  // returned.
  auto n = module::WholeNumber(*it);
  return n ? std::to_string(*n) : "";
}

// The answer of a module call, or its error.
base::Result<base::Json> Answer(module::Reply reply) {
  // The reply's status decides: on failure its error is returned and the answer is ignored.
  if (!reply.error) return reply.error.error();
  return std::move(reply.answer);
}

}  // namespace

base::Result<ModuleRoute> callerOf(const std::shared_ptr<panel::Device>& device) {
  // A device that is itself a Caller is used directly; the aliasing shared_ptr shares ownership
  // with the device, and usb stays null.
  if (auto* own = dynamic_cast<module::Caller*>(device.get())) {
    return ModuleRoute{std::shared_ptr<module::Caller>(device, own), nullptr};
  }
  if (auto* usb = dynamic_cast<UsbDevice*>(device.get())) {
    std::shared_ptr<session::Session> sess = usb->session();
    // A USB panel needs the module bridge feature. Its mailbox calls go through the session, which
    // both the lambda and the route's usb field hold.
    if (!sess->Device().Features.ModuleBridge) {
      return base::Error("this panel firmware cannot reach the Wi-Fi module over USB (needs protocol v2)");
    }
    auto mailbox = std::make_shared<module::Mailbox>(
        [sess](const std::string& request, std::chrono::nanoseconds timeout) { return sess->Mailbox(request, timeout); });
    return ModuleRoute{std::move(mailbox), std::move(sess)};
  }
  return base::Error("not available over this connection");
}

base::Result<base::Json> stateArgs(const std::optional<std::vector<std::string>>& sections) {
  if (!sections) return base::Json();
  std::set<std::string> seen;
  base::Json names = base::Json::array();
  for (const std::string& name : *sections) {
    // Each name must be known and appear only once; for example ["network", "network"] fails on
    // the second entry.
    if (!stateSections.contains(name) || !seen.insert(name).second) {
      return base::Errorf("unknown or repeated state section %q", name);
    }
    names.push_back(name);
  }
  // An empty list sends sections as null rather than as an empty array; no list at all sends null
  // arguments.
  return base::Json{{"sections", names.empty() ? base::Json() : std::move(names)}};
}

// --- the controller's side ---

Controller::Current Controller::current() const {
  std::lock_guard lock(mu_);
  return currentLocked();
}

std::optional<std::string> Registry::moduleSeenLocked(const std::string& cardID, const std::string& identity) {
  auto it = known_.find(cardID);
  if (it == known_.end()) return std::nullopt;
  Known& k = it->second;
  // Nothing is saved when the card id is not known or the record is already expected with this
  // identity. Otherwise the record is updated and the save's result is returned.
  if (k.Module == "expected" && k.ModuleID == identity) return std::nullopt;
  k.Module = "expected";
  k.ModuleID = identity;
  return saveKnownLocked();
}

// --- the page's operations ---

base::Result<ModuleRoute> Panel::moduleCaller() const {
  auto dev = ctl_.connected();
  if (!dev) return dev.error();
  return callerOf(*dev);
}

void Panel::timing(const std::string& operation, const std::optional<std::vector<std::string>>& sections, bool usb,
                   std::chrono::nanoseconds elapsed, const base::Json& answer) {
  // which is "[a,b]" for a section list or "full", and the size logged is that of the dumped
  // answer in bytes.
  const std::string which = sections ? "[" + base::text::Join(*sections, ",") + "]" : "full";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  ctl_.info("info", base::Sprintf("timing: module %s %s %s %d ms %d B", operation, which, usb ? "usb" : "http", ms,
                                  base::Dump(answer).size()));
}

void Panel::moduleSeen(const base::Json& answer, const std::shared_ptr<session::Session>& usb,
                       const std::shared_ptr<panel::Device>& device, const std::string& cardID) {
  const std::string identity = textMember(answer, "identity");
  if (identity.empty()) return;
  // Only a USB route records the identity, version and boot id on the session.
  if (usb) usb->SetModule(identity, textMember(answer, "version"), WholeMember(answer, "boot_id"));
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    const Controller::Current now = ctl_.currentLocked();
    // The registry is only updated when the connection still has the same device and card id, and
    // the warning is passed on after the lock is released.
    if (now.dev == device && now.cardID == cardID) warning = reg_.moduleSeenLocked(cardID, identity);
  }
  reg_.warnLater(warning);
}

base::Result<base::Json> Panel::ModuleState(const std::optional<std::vector<std::string>>& sections) {
  auto args = stateArgs(sections);
  if (!args) return args.error();
  // before is taken ahead of the call; if the device changed by the time the answer arrives, the
  // answer is dropped and nothing is recorded.
  const Controller::Current before = current();
  auto route = moduleCaller();
  if (!route) return route.error();
  base::Clock& clock = ctl_.clock();
  const auto start = clock.Now();
  auto answer = Answer(route->caller->ModuleCall("state.read", *args, kModuleCallTimeout));
  if (!answer) return answer.error();
  timing("state.read", sections, route->usb != nullptr, clock.Now() - start, *answer);
  if (current().dev != before.dev) return base::Error("the connection changed while the Wi-Fi module was read");
  moduleSeen(*answer, route->usb, before.dev, before.cardID);
  // The answer is recorded before it is redacted, and only the redacted form is returned.
  return module::Redact(*answer);
}

base::Result<base::Json> Panel::ModuleOp(const std::string& operation, const base::Json& args) {
  if (!module::moduleOps.contains(operation)) {
    return base::Errorf("module operation %s is not available here", operation);
  }
  // Reset and restart operations need a boolean confirm that is true; a missing, false or
  // non-boolean value refuses the call before any route is opened.
  if (kConfirmedOps.contains(operation)) {
    auto confirm = args.is_object() ? args.find("confirm") : args.end();
    if (!args.is_object() || confirm == args.end() || !confirm->is_boolean() || !confirm->get<bool>()) {
      return base::Error("confirmation required");
    }
  }
  auto route = moduleCaller();
  if (!route) return route.error();
  auto answer = Answer(route->caller->ModuleCall(operation, args, kModuleCallTimeout));
  if (!answer) return answer.error();
  ctl_.info("info", "Wi-Fi module: " + operation + " done");
  return module::Redact(*answer);
}

base::Status Panel::ModuleSettings(const base::Json& patch) {
  // The patch is checked before the module is reached; after success, its top-level keys are
  // logged but not their values.
  if (auto st = module::CheckSettings(patch); !st) return st;
  auto route = moduleCaller();
  if (!route) return route.error();
  auto answer = Answer(route->caller->ModuleCall("settings.set", patch, kModuleCallTimeout));
  if (!answer) return answer.error();
  std::vector<std::string> keys;
  for (auto it = patch.begin(); it != patch.end(); ++it) keys.push_back(it.key());
  ctl_.info("info", "Wi-Fi module settings saved: " + base::text::Join(keys, ", "));
  return base::Ok();
}

base::Result<std::string> Panel::RevealAPPassword() {
  auto route = moduleCaller();
  if (!route) return route.error();
  auto answer = Answer(route->caller->ModuleCall("ap_password.read", base::Json(), kModuleCallTimeout));
  if (!answer) return answer.error();
  // A missing or non-text member yields empty text rather than an error.
  return textMember(*answer, "ap_password");
}

base::Result<base::Json> Panel::ModuleRecording() {
  auto route = moduleCaller();
  if (!route) return route.error();
  return module::ExportRecording(*route->caller);
}

}  // namespace panel
