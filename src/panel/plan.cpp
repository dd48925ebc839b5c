// The update plan of a combined package: each board's decision, the module
// version over the panel's bridge, and the sentence that blocks an install.
#include "panel/plan.h"

#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "module/caller.h"
#include "panel/panel.h"
#include "panel/usb_device.h"
#include "sysbundle/version.h"

namespace panel {

namespace {

// How long the module may take to answer the state read.
constexpr auto kModuleReadLimit = std::chrono::seconds(20);

// The module accessory as the panel reports it.
constexpr std::string_view kAccessoryWiFi = "WIFI";

// The module caller of a panel opened over USB whose firmware has the
// module bridge: the session's mailbox. Null for any other device.
struct BridgeCaller {
  std::unique_ptr<module::Caller> caller;
  // Kept beside the caller so that the same session that answered can record the module's identity
  // through noteModule.
  std::shared_ptr<session::Session> sess;
};
// Yields an empty pair unless the device is a UsbDevice whose firmware reports ModuleBridge. The
// mailbox lambda holds its own copy of the session pointer, so each request goes to sess->Mailbox
// with the timeout the call supplies.
BridgeCaller bridgeCaller(const std::shared_ptr<panel::Device>& dev) {
  auto* usb = dynamic_cast<UsbDevice*>(dev.get());
  if (usb == nullptr || !usb->Info().Features.ModuleBridge) return {};
  std::shared_ptr<session::Session> sess = usb->session();
  auto caller = std::make_unique<module::Mailbox>(
      [sess](const std::string& request, std::chrono::nanoseconds timeout) { return sess->Mailbox(request, timeout); });
  return {std::move(caller), std::move(sess)};
}

// What a state read tells the session about its module: identity, version
// and boot id. Nothing without an identity.
void noteModule(const base::Json& answer, session::Session& sess) {
  // A missing key or a non-string value gives an empty string. A numeric or null version is
  // therefore recorded as empty rather than failing.
  auto text = [&](const char* key) -> std::string {
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string identity = text("identity");
  if (identity.empty()) return;
  std::string bootId;
  // boot_id is used only when it is an integer, written in decimal (42 becomes "42"). Any other
  // type leaves it empty while identity and version are still recorded.
  if (auto it = answer.find("boot_id"); it != answer.end() && it->is_number_integer()) {
    bootId = std::to_string(it->get<std::int64_t>());
  }
  sess.SetModule(identity, text("version"), bootId);
}

core::Stage stage(const char* id, const char* label) { return core::Stage{id, label}; }

}  // namespace

// Built once on first use and returned by reference. Callers such as planFor copy the list into
// their target.
const std::vector<core::Stage>& systemStages() {
  static const std::vector<core::Stage> stages = {stage("backup", "Back up settings"),
                                                  stage("panel", "Panel firmware"),
                                                  stage("module", "Wi-Fi module firmware"),
                                                  stage("verify", "Check versions")};
  return stages;
}

const std::vector<core::Stage>& legacyStages() {
  static const std::vector<core::Stage> stages = {stage("backup", "Back up settings"), stage("transfer", "Transfer"),
                                                  stage("restart", "Install & restart"), stage("verify", "Verify")};
  return stages;
}

core::BoardPlan boardPlan(const std::string& board, const std::string& installed, const std::string& offered,
                          bool reinstall) {
  using sysbundle::Selection;
  core::BoardPlan b;
  b.Board = board;
  b.Installed = installed;
  b.Offered = offered;
  // Action is the selection's name, and the board counts as selected only for install. skip,
  // keep_newer and unknown all leave it unselected.
  const Selection sel = sysbundle::Select(installed, offered, reinstall);
  b.Action = std::string(sysbundle::Name(sel));
  b.Selected = sel == Selection::install;
  switch (sel) {
    case Selection::skip:
      b.Reason = "Already current";
      b.CanReinstall = true;
      break;
    case Selection::install:
      if (installed == offered) {
        b.Reason = "Will be reinstalled";
        b.CanReinstall = true;
      } else {
        b.Reason = "Will be installed";
        // Offered only when Reinstall is what makes the install happen.
        b.CanReinstall = sysbundle::Select(installed, offered, false) == Selection::unknown;
      }
      break;
    case Selection::keep_newer:
      b.Reason = "A newer version is installed; it is kept (no downgrade)";
      b.CanReinstall = false;
      break;
    case Selection::unknown:
      b.Reason = "Versions cannot be compared; choose Reinstall to install the packaged version";
      b.CanReinstall = true;
      break;
  }
  return b;
}

std::string Panel::moduleVersion(const std::shared_ptr<panel::Device>& dev, const core::DeviceInfo& info) {
  // A version already in the device information is returned as it is, and the module is never
  // asked.
  if (!info.ModuleVersion.empty()) return info.ModuleVersion;
  // Over Wi-Fi only the device information counts.
  if (info.Conn == core::ConnKind::WiFi) return "";
  // A bridge read needs three things: firmware with the bridge, the accessory reported as the
  // Wi-Fi module, and a device.
  if (!info.Features.ModuleBridge || info.Accessory != kAccessoryWiFi || !dev) return "";
  BridgeCaller bridge = bridgeCaller(dev);
  if (!bridge.caller) return "";
  module::Reply reply =
      bridge.caller->ModuleCall("state.read", base::Json{{"sections", base::Json::array()}}, kModuleReadLimit);
  if (!reply.ok() || !reply.answer.is_object()) return "";
  {
    // Only what the still-connected session answered is booked.
    std::lock_guard lock(mu_);
    // mu_ is taken only after the read, so the slow call never holds it. If the controller's
    // connected device changed meanwhile, the answer is discarded.
    if (ctl_.connectionLocked().dev != dev) return "";
  }
  // Recording happens only when the answer has an identity, but the version below is returned
  // either way.
  noteModule(reply.answer, *bridge.sess);
  auto version = reply.answer.find("version");
  return version != reply.answer.end() && version->is_string() ? version->get<std::string>() : std::string();
}

core::FirmwareTarget Panel::planFor(const std::shared_ptr<const fwpkg::Package>& pkg,
                                    const std::shared_ptr<panel::Device>& dev, const std::string& expectation,
                                    bool reinstallPanel, bool reinstallModule) {
  core::FirmwareTarget t;
  t.System = true;
  t.Stages = systemStages();
  // The package is checked before the device, so Available is filled in even when the plan is then
  // blocked for lack of a panel.
  if (!pkg || !pkg->Sys) {
    t.Blocked = "Choose a combined firmware package first.";
    return t;
  }
  t.Available = pkg->Version;
  if (!dev) {
    t.Blocked = "Connect a panel first.";
    return t;
  }
  const core::DeviceInfo info = dev->Info();
  t.Route = std::string(core::ConnText(info.Conn));
  t.Current = info.Firmware;
  t.Panel = boardPlan("panel", info.Firmware, pkg->Version, reinstallPanel);

  const bool usb = info.Conn == core::ConnKind::USB;
  const bool wifiAccessory = info.Accessory == kAccessoryWiFi;
  // Over USB this may wait on the module read, and it runs without mu_ held.
  const std::string mv = moduleVersion(dev, info);
  if (!mv.empty()) {
    t.Module = boardPlan("module", mv, pkg->ESPVersion, reinstallModule);
  } else {
    t.Module.Board = "module";
    t.Module.Offered = pkg->ESPVersion;
    // The first matching case wins. A USB panel without DevCaps that will itself be installed gets
    // "later" even when a Wi-Fi accessory is reported, unless the card says not fitted and no
    // Wi-Fi accessory is reported.
    if (expectation == kModuleNotFitted && !wifiAccessory) {
      t.Module.Action = "not_fitted";
      t.Module.Reason = "Wi-Fi module not fitted \u2014 the panel is updated on its own";
    } else if (usb && !info.DevCaps && t.Panel.Selected) {
      t.Module.Action = "later";
      t.Module.Reason = "Checked after the panel update (this panel firmware cannot reach the module)";
    } else if (wifiAccessory || expectation == kModuleExpected) {
      t.Module.Action = "unavailable";
      t.Module.Reason = "The Wi-Fi module is not reachable now \u2014 its update stays unresolved";
    } else {
      t.Module.Action = "none";
      t.Module.Reason = "No Wi-Fi module answered; only the panel is updated";
    }
  }

  // Alone, a module image reaches the module over USB only through the
  // panel's bulk transfer; with the panel installed too, the module is
  // decided again once the panel runs its new firmware.
  if (t.Module.Selected && usb && !t.Panel.Selected && !(info.DevCaps && info.DevCaps->UsbBulkV2())) {
    t.Module.Selected = false;
    t.Module.Action = "unavailable";
    t.Module.Reason = "This panel firmware cannot forward module updates over USB";
  }

  // Compatibility is judged on the versions each board would run afterwards. An unselected panel
  // keeps its installed firmware, and an unselected module keeps mv. When mv is empty and the
  // module is not selected, moduleAfter is empty and both minimum checks are skipped.
  const std::string panelAfter = t.Panel.Selected ? pkg->Version : info.Firmware;
  const std::string moduleAfter = t.Module.Selected ? pkg->ESPVersion : mv;
  if (!moduleAfter.empty()) {
    // The panel minimum is checked first. The module minimum only applies if nothing is blocked
    // yet, so at most one sentence is stored.
    if (!pkg->MinPanel.empty() && !sysbundle::AtLeast(panelAfter, pkg->MinPanel)) {
      t.Blocked = base::Sprintf("The Wi-Fi module needs panel firmware %s or newer; the panel would run %s.",
                                pkg->MinPanel, panelAfter);
    }
    if (t.Blocked.empty() && !pkg->MinModule.empty() && !sysbundle::AtLeast(moduleAfter, pkg->MinModule)) {
      t.Blocked = base::Sprintf("The panel firmware needs Wi-Fi module %s or newer; the module would run %s.",
                                pkg->MinModule, moduleAfter);
    }
  }
  if (!t.Blocked.empty()) return t;

  if (!t.Panel.Selected && !t.Module.Selected) {
    // Both reasons are lowercased into one sentence, for example "Nothing to install — panel:
    // already current; Wi-Fi module: no wi-fi module answered; only the panel is updated."
    t.Blocked = "Nothing to install \u2014 panel: " + base::text::ToLower(t.Panel.Reason) +
                "; Wi-Fi module: " + base::text::ToLower(t.Module.Reason) + ".";
    if (t.Panel.CanReinstall || t.Module.CanReinstall) t.Blocked += " Choose Reinstall to install the same version again.";
    return t;
  }
  // The cover and light state are read only after every version check has passed. A moving cover
  // takes precedence over the light.
  if (dev->Status().Moving) {
    t.Blocked = "Wait until the cover has stopped.";
  } else if (dev->Status().Light) {
    t.Blocked = "Turn the flat light off first.";
  }
  return t;
}

// The package pointer and connection are copied under mu_ and then planned without the lock. This
// lets the module read inside planFor run unlocked.
core::FirmwareTarget Panel::Plan(bool reinstallPanel, bool reinstallModule) {
  std::shared_ptr<const fwpkg::Package> pkg;
  Controller::Connection conn;
  {
    std::lock_guard lock(mu_);
    pkg = pkg_;
    conn = ctl_.connectionLocked();
  }
  return planFor(pkg, conn.dev, conn.expectation, reinstallPanel, reinstallModule);
}

core::FirmwareTarget Panel::Target() {
  bool loaded = false;
  Controller::Connection conn;
  {
    std::lock_guard lock(mu_);
    loaded = pkg_ != nullptr;
    conn = ctl_.connectionLocked();
  }
  // Every package that loads is a combined one.
  if (loaded) return Plan(false, false);
  core::FirmwareTarget t;
  t.Stages = legacyStages();
  if (!conn.dev) {
    t.Blocked = "Connect a panel first.";
    return t;
  }
  t.Current = conn.dev->Info().Firmware;
  // A connection without a session blocks the panel-only update, and the user is asked to
  // reconnect over USB.
  if (!conn.sess) {
    t.Blocked =
        "KR4 firmware updates need a USB connection for now. Connect the panel's USB cable and open it from the "
        "device list.";
  } else if (conn.dev->Status().Moving) {
    t.Blocked = "Wait until the cover has stopped.";
  }
  return t;
}

}  // namespace panel
