// The combined install of a loaded package through the panel's Wi-Fi
// module: the settings backup, the module's update capabilities, one upload
// of the component envelope, the reopen loop while both boards restart,
// each board's verdict and the settings comparison. Runs on the thread of
// the page's call with the busy label "firmware update" held; the
// controller's mutex is taken only to read the connected device.
#include "base/format.h"
#include "base/local_time.h"
#include "base/text.h"
#include "panel/json_members.h"
#include "panel/module_install.h"
#include "panel/network_verdict.h"
#include "panel/panel.h"
#include "panel/wifi_device.h"
#include "session/settings_plan.h"

namespace panel {

namespace {

// The upload may take up to 360 s, and reopening is tried every 2 s until networkReconnectTimeout.
constexpr auto kUploadLimit = std::chrono::seconds(360);
constexpr auto kReopenEvery = std::chrono::seconds(2);

// Callers compare verdicts with this exact text to choose between ok and fail events.
const std::string kInstalled = "Installed and verified";

std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }
std::string withDetail(const std::string& detail) { return detail.empty() ? "" : " (" + detail + ")"; }

// The arguments of the full state read.
base::Json fullState() { return base::Json{{"sections", base::Json::array({"."})}}; }

// Only a WifiDevice yields a wifi::Device. Any other connection gives null, which callers treat as
// not connected over the network.
std::shared_ptr<wifi::Device> wifiOf(const std::shared_ptr<panel::Device>& dev) {
  auto* w = dynamic_cast<WifiDevice*>(dev.get());
  return w != nullptr ? w->wifi() : nullptr;
}

}  // namespace

// Maps the options to the reinstall word sent with the upload. Both boards give "true", one board
// gives "kr4" or "esp", and neither gives an empty string.
std::string networkReinstall(const core::FlashOptions& options) {
  if (options.ReinstallPanel && options.ReinstallModule) return "true";
  if (options.ReinstallPanel) return "kr4";
  if (options.ReinstallModule) return "esp";
  return "";
}

// Installed requires the offered version and a changed boot id. A boot id missing on either side
// gives Unknown even when the version matches. Example: the offered version with boot id "a"
// before and "a" after gives "did not restart". Any kr4Result is added in parentheses to
// non-installed verdicts.
std::string networkPanelVerdict(const core::DeviceInfo& after, const std::string& version,
                                const std::string& bootBefore, const std::string& kr4Result) {
  const std::string suffix = withDetail(kr4Result);
  if (after.Firmware != version) return "Not installed: the panel runs " + after.Firmware + suffix;
  if (bootBefore.empty() || after.BootID.empty()) {
    return "Unknown: a panel restart cannot be proven (boot id unknown)" + suffix;
  }
  if (after.BootID != bootBefore) return kInstalled;
  return "Unknown: the panel runs " + after.Firmware + " but did not restart" + suffix;
}

// Checks run in order: version, then the state read error (reached only when the info boot id
// changed), missing state boot ids, no restart, the boot result, and for a reinstall a changed
// firmware slot. Example: a reinstall with slot "a" before and "a" after is Unknown even if every
// other check passed.
std::string networkModuleVerdict(const moduleEvidence& e) {
  const std::string suffix = withDetail(e.espResult);
  const bool v = e.version == e.offered;
  const bool r = !e.bootBefore.empty() && e.infoBoot != e.bootBefore;
  if (!v) return "Not installed: the module runs " + e.version + suffix;
  if (r && e.readError) return "Unknown: the module boot result could not be read (" + *e.readError + ")";
  if (e.bootBefore.empty() || e.bootAfter.empty()) {
    return "Unknown: a module restart cannot be proven (boot id before " + orUnknown(e.bootBefore) + ", after " +
           orUnknown(e.bootAfter) + ")";
  }
  if (e.bootAfter == e.bootBefore || !r) {
    return "Unknown: the module runs " + e.version + " but did not restart" + suffix;
  }
  if (e.bootResult != "Installed version running") {
    return "Unknown: " + (e.bootResult.empty() ? std::string("the module reported no boot result") : e.bootResult);
  }
  if (e.reinstall && (e.slotBefore.empty() || e.slotAfter.empty() || e.slotBefore == e.slotAfter)) {
    return "Unknown: the reinstall cannot be confirmed (firmware slot before " + orUnknown(e.slotBefore) +
           ", after " + orUnknown(e.slotAfter) + ")";
  }
  return kInstalled;
}

base::Result<core::FlashResult> Panel::flashNetwork(const flashContext& ctx, const core::FirmwareTarget& target,
                                                    const core::FlashOptions& options) {
  std::shared_ptr<wifi::Device> wdev = wifiOf(ctx.device);
  // It refuses before reading or writing anything unless the connection is Wi-Fi, has a host and
  // stillPinned accepts ctx.
  if (!wdev || ctx.host.empty() || !stillPinned(ctx)) {
    return base::Error("the panel is no longer connected over the network");
  }
  Events& ev = ctl_.events();
  auto event = [&ev](const char* stage, const char* state, const std::string& message) {
    ev.Flash(core::FlashEvent{stage, state, -1, message});
  };
  const fwpkg::Package& pkg = *ctx.package;
  const bool panelSelected = target.Panel.Selected;
  const bool moduleSelected = target.Module.Selected;
  core::FlashResult r;
  // A board that is not selected keeps its reason, or "Not selected", as its final result.
  r.PanelResult = target.Panel.Reason.empty() ? "Not selected" : target.Panel.Reason;
  r.ModuleResult = target.Module.Reason.empty() ? "Not selected" : target.Module.Reason;

  // 1. Settings backup; over the network brightness and heater are not captured.
  event("backup", "active", "Reading settings…");
  std::optional<core::Settings> kept;
  // The empty error is read only when kept is empty, and both ways kept stays empty set this error
  // first.
  base::Error backupError("");
  if (auto settings = wdev->ReadSettings(); !settings) {
    backupError = settings.error();
  } else {
    session::Snapshot snap;
    snap.Time = base::NowRFC3339();
    snap.ID = ctx.cardID;
    snap.Serial = ctx.before.PanelSerial;
    snap.Product = ctx.before.Product;
    snap.Firmware = ctx.before.Firmware;
    snap.Settings = *settings;
    // -1 marks brightness and heater as not captured.
    snap.Brightness = -1;
    snap.Heater = -1;
    if (auto path = saveSnapshot(snap); !path) {
      backupError = path.error();
    } else {
      r.Snapshot = *path;
      kept = std::move(*settings);
    }
  }
  if (kept) {
    event("backup", "ok", "Settings backed up");
  } else if (options.WithoutBackup) {
    event("backup", "ok", "Continuing without a settings backup (confirmed)");
  } else {
    event("backup", "fail", "No settings backup: " + backupError.text());
    // The stop is returned as a result, not an error, before anything is sent. BackupConsent lets
    // the caller ask and retry with WithoutBackup.
    r.BackupConsent = true;
    r.Message = "Update stopped — the settings could not be backed up (" + backupError.text() + "). Nothing was written.";
    return r;
  }

  // 2. The module's update capabilities, firmware slot and boot id before.
  base::Json update;
  std::string slotBefore;
  std::string moduleBootBefore;
  // If the state read fails, update stays empty and the slot and boot id before stay empty. The
  // module verdict then becomes Unknown instead of the install stopping here.
  if (module::Reply state = wdev->ModuleCall("state.read", fullState(), kModuleCallTimeout);
      state.ok() && state.answer.is_object()) {
    update = objectMember(state.answer, "update");
    slotBefore = textMember(update, "slot");
    moduleBootBefore = bootOf(state.answer);
  }

  // 3. The envelope of the selected images.
  const std::uint8_t selection = (panelSelected ? 1 : 0) | (moduleSelected ? 2 : 0);
  auto envelope = componentEnvelope(update, *pkg.Sys, selection);
  if (!envelope) {
    const std::string text = envelope.error().text();
    event(panelSelected ? "panel" : "module", "fail", "Not installed: " + text);
    r.Message = "Nothing was sent: " + text;
    return r;
  }

  // 4. The one upload. Its failure is not final: the module may have
  // installed the images all the same, so the boards decide.
  if (!panelSelected) event("panel", "ok", "Panel: " + r.PanelResult);
  const char* sending = panelSelected ? "panel" : "module";
  event(sending, "active",
        base::Sprintf("Sending %d KiB to the Wi-Fi module (receiving, verifying, installing)…",
                      static_cast<std::int64_t>(envelope->bytes.size() / 1024)));
  // Any failure here goes on to verification, because the boards may still have installed the
  // images.
  module::Reply upload = wdev->Update(envelope->bytes, envelope->format, networkReinstall(options), kUploadLimit);
  std::string kr4Result;
  std::string espResult;
  if (upload.ok()) {
    const base::Json words = objectMember(upload.answer, "update");
    kr4Result = textMember(words, "kr4_result");
    espResult = textMember(words, "esp_result");
    if (panelSelected) event("panel", "active", "Panel: " + kr4Result);
    if (moduleSelected) event("module", "active", "Wi-Fi module: " + espResult + " — waiting for it to restart…");
  } else {
    event(sending, "active",
          "No final answer from the module (" + upload.error.error().text() + ") — checking what both boards run…");
  }

  // 5. Reopen until both boards run the offered versions after a restart.
  event("verify", "active", "Checking versions and restarts…");
  // Each reopen that does not satisfy done is closed again, so at most one connection is open at a
  // time. When done succeeds, that connection stays open for the module state read and the
  // settings check.
  ctl_.closeCurrent();
  // Each selected board must run the offered version. The panel also needs known boot ids that
  // differ, and the module needs a known boot id from before.
  auto done = [&](const core::DeviceInfo& a) {
    const bool panelDone = !panelSelected || (a.Firmware == pkg.Version && !ctx.before.BootID.empty() &&
                                              !a.BootID.empty() && a.BootID != ctx.before.BootID);
    const bool moduleDone = !moduleSelected || (a.ModuleVersion == pkg.ESPVersion && !moduleBootBefore.empty() &&
                                                a.ModuleBootID != moduleBootBefore);
    return panelDone && moduleDone;
  };
  std::optional<core::DeviceInfo> after;
  bool otherPanel = false;  // the last refused open found another panel at the host
  bool finished = false;
  const auto deadline = clock_.Now() + networkReconnectTimeout;
  while (clock_.Now() < deadline) {
    // It sleeps before every attempt, including the first, so the boards have time to go down.
    clock_.Sleep(kReopenEvery);
    auto opened = ctl_.openWiFi(ctx.cardID, ctx.host);
    if (!opened) {
      // otherPanel reflects only the latest failed open, and a successful open clears it.
      otherPanel = base::Is(opened.error(), ErrOtherPanel);
      continue;
    }
    otherPanel = false;
    after = *opened;
    if (done(*after)) {
      finished = true;
      break;
    }
    ctl_.closeCurrent();
  }
  auto differentPanel = [&] {
    r.PanelResult = r.ModuleResult = "Unknown: a different panel answered";
    r.Message = "A different panel answered at " + ctx.host + " after the update. Check both versions before trying again.";
    return r;
  };
  // On timeout, one more open is tried only if something answered during the loop. If that open
  // succeeds, the verdicts are computed from it even though done never held. If it fails for any
  // reason other than another panel answering, the module is reported as not back.
  if (!finished) {
    const bool answered = after.has_value() || otherPanel;
    after.reset();
    if (answered) {
      auto opened = ctl_.openWiFi(ctx.cardID, ctx.host);
      if (opened) {
        after = *opened;
      } else if (base::Is(opened.error(), ErrOtherPanel)) {
        return differentPanel();
      }
    }
    if (!after) {
      event("verify", "fail", "The Wi-Fi module did not come back");
      r.PanelResult = r.ModuleResult = "Unknown: the module did not come back";
      r.Message = "The update was sent but the Wi-Fi module did not come back. Check both versions before trying again.";
      return r;
    }
  }

  // 6. The same panel and module must have answered.
  if ((!ctx.before.PanelSerial.empty() && !base::text::EqualFold(ctx.before.PanelSerial, after->PanelSerial)) ||
      (!ctx.before.ModuleID.empty() && !base::text::EqualFold(ctx.before.ModuleID, after->ModuleID))) {
    // The serial and module id are compared ignoring case, and only when they were known before
    // the update.
    return differentPanel();
  }

  // 7. The verdicts.
  if (panelSelected) {
    r.PanelResult = networkPanelVerdict(*after, pkg.Version, ctx.before.BootID, kr4Result);
    event("panel", r.PanelResult == kInstalled ? "ok" : "fail", "Panel: " + r.PanelResult);
  }
  if (moduleSelected) {
    moduleEvidence e;
    e.version = after->ModuleVersion;
    e.offered = pkg.ESPVersion;
    e.bootBefore = moduleBootBefore;
    e.infoBoot = after->ModuleBootID;
    e.slotBefore = slotBefore;
    // A reinstall is assumed when the installed version equals the offered one, and then the
    // verdict also requires a slot change.
    e.reinstall = target.Module.Installed == target.Module.Offered;
    e.espResult = espResult;
    // The state is read from the connection opened in the loop, after checking that it is still
    // the same module.
    if (auto state = moduleStateOf(*after); !state) {
      e.readError = state.error().text();
    } else {
      const base::Json section = objectMember(*state, "update");
      e.bootAfter = bootOf(*state);
      e.bootResult = textMember(section, "boot_result");
      e.slotAfter = textMember(section, "slot");
    }
    r.ModuleResult = networkModuleVerdict(e);
    event("module", r.ModuleResult == kInstalled ? "ok" : "fail", "Wi-Fi module: " + r.ModuleResult);
  }

  // 8. The settings, compared with the backup.
  if (!kept) {
    r.SettingsCheck = "No settings backup to compare";
  } else {
    // The device is taken under mu_, but its settings are read after the lock is released.
    std::shared_ptr<panel::Device> now;
    {
      std::lock_guard lock(mu_);
      now = ctl_.currentLocked().dev;
    }
    std::shared_ptr<wifi::Device> connected = wifiOf(now);
    if (!connected) {
      r.SettingsCheck = "Not compared: the panel is not connected";
    } else if (auto back = connected->ReadSettings(); !back) {
      r.SettingsCheck = "Not compared: " + back.error().text();
    } else if (auto lines = session::Diff(*kept, *back); !lines.empty()) {
      r.SettingsDiffer = true;
      r.Differences = std::move(lines);
      r.SettingsCheck = "Settings differ from the backup";
    } else {
      r.SettingsCheck = "Settings unchanged (read back)";
    }
  }
  event("verify", "ok", r.SettingsCheck);

  r.Version = after->Firmware;
  // Ok comes from both verdict texts, and Version comes from the reopened panel.
  r.Ok = core::InstallOk(r.PanelResult, r.ModuleResult);
  r.Message = "Panel: " + r.PanelResult + " · Wi-Fi module: " + r.ModuleResult;
  return r;
}

// It returns "not connected" when nothing is open or the open device's ModuleID differs from
// after's. The module call runs through callerOf outside mu_.
base::Result<base::Json> Panel::moduleStateOf(const core::DeviceInfo& after) {
  std::shared_ptr<panel::Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = ctl_.currentLocked().dev;
    if (!dev || dev->Info().ModuleID != after.ModuleID) return base::Error("not connected");
  }
  auto route = callerOf(dev);
  if (!route) return route.error();
  module::Reply reply = route->caller->ModuleCall("state.read", fullState(), kModuleCallTimeout);
  if (!reply.ok()) return reply.error.error();
  return std::move(reply.answer);
}

}  // namespace panel
