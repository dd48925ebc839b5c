// The combined install of a loaded package over USB: settings backup, the
// panel image staged and activated (or uploaded whole), the wait for the
// panel's restart, the reopen and the verdicts, the module part and the
// settings comparison. Runs on the thread of the page's call with the busy
// label "firmware update" held; the controller's mutex is taken only to
// read or change its fields.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "panel/device_list.h"
#include "panel/panel.h"

namespace panel {

namespace {

// After an acknowledged activation the panel's port must return within this limit; otherwise the
// result is unknown and the module is not attempted.
constexpr auto kPortLimit = std::chrono::seconds(45);
// reopenUSB tries five opens and pauses a second after each failure.
constexpr int kReopenAttempts = 5;
constexpr auto kReopenPause = std::chrono::seconds(1);
// Reconciliation timing: settle three seconds, try sixty seconds in all, retry a failed open each
// second, re-read an open panel every two seconds, and accept an unchanged boot id for ten
// seconds.
constexpr auto kReconcileSettle = std::chrono::seconds(3);
constexpr auto kReconcileLimit = std::chrono::seconds(60);
constexpr auto kReconcileRetry = std::chrono::seconds(1);
constexpr auto kReconcileEvery = std::chrono::seconds(2);
constexpr auto kSameBootLimit = std::chrono::seconds(10);

const char* const kNotSelected = "Not selected";

// "Sent %d of %d KiB"; a zero total shows as 0 %.
core::FlashEvent transferEvent(int done, int total) {
  // long long keeps done * 100 from overflowing int; 524288 of 1048576 bytes gives 50 and "Sent
  // 512 of 1024 KiB", with the KiB values truncated.
  const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
  return core::FlashEvent{"panel", "active", percent, base::Sprintf("Sent %d of %d KiB", done / 1024, total / 1024)};
}

std::string orNotSelected(const std::string& reason) { return reason.empty() ? kNotSelected : reason; }

}  // namespace

// The order matters. A different serial wins first; case is ignored, and it is checked only when
// the earlier serial is known. Then a matching version counts only with proof of a restart. An
// empty earlier boot id makes sameBoot false, so a different version gets the "restarted" text.
std::string panelVerdict(const core::DeviceInfo& after, const std::string& version, const core::DeviceInfo& before) {
  if (!before.PanelSerial.empty() && !base::text::EqualFold(before.PanelSerial, after.PanelSerial)) {
    return "Unknown: a different panel answered";
  }
  const bool sameBoot = !before.BootID.empty() && after.BootID == before.BootID;
  if (after.Firmware == version) {
    if (sameBoot) return "Unknown: the panel did not restart";
    // Without a boot id from before or after, a panel that already ran this
    // version proves nothing by running it now.
    if (before.Firmware == version && (before.BootID.empty() || after.BootID.empty())) {
      return "Unknown: a panel restart cannot be proven (boot id unknown)";
    }
    return "Installed and verified";
  }
  if (sameBoot) return base::Sprintf("Not installed: the panel still runs %s (no restart; verified by read-back)", after.Firmware);
  return base::Sprintf("Not installed: the panel restarted and runs %s", after.Firmware);
}

base::Result<std::optional<core::FlashResult>> Panel::FlashSystem(const core::FlashOptions& options) {
  // The lease stays in scope until the flash returns; if it cannot be taken, nothing is read from
  // the device.
  auto lease = ctl_.acquire(core::BusyLabel::FirmwareUpdate);
  if (!lease) return lease.error();
  return flashSystemOwned(options);
}

base::Result<std::optional<core::FlashResult>> Panel::flashSystemOwned(const core::FlashOptions& options) {
  flashContext ctx;
  ctx.package = LoadedPackage();
  std::string expectation;
  {
    // The connection is copied once under mu_, so every later step uses the same device, session
    // and port even if the controller's connection changes.
    std::lock_guard lock(mu_);
    auto conn = ctl_.connectionLocked();
    ctx.device = conn.dev;
    ctx.session = conn.sess;
    ctx.cardID = conn.cardID;
    ctx.port = conn.port;
    expectation = conn.expectation.empty() ? "unknown" : conn.expectation;
    if (auto info = ctl_.deviceInfoLocked(); info && info->Conn == core::ConnKind::WiFi) ctx.host = info->Address;
  }
  if (!ctx.device) return base::Error("not connected");
  // This earlier state is panelVerdict's baseline: serial, boot id and firmware.
  ctx.before = ctx.device->Info();
  ctx.moduleBootID = ctx.before.ModuleBootID;
  // After the restart, waitPort and the registry find the panel's port again by this card id.
  ctx.portCardID = portCardID(ctx.port.Name, ctx.port.Serial);
  core::FirmwareTarget target =
      planFor(ctx.package, ctx.device, expectation, options.ReinstallPanel, options.ReinstallModule);
  // A blocked plan ends here, before any event is sent or anything is written.
  if (!target.Blocked.empty()) return base::Error(target.Blocked);
  auto result = target.Route == "wifi" ? flashNetwork(ctx, target, options) : flashUSB(ctx, target, options);
  if (!result) return result.error();
  return std::optional<core::FlashResult>(std::move(*result));
}

bool Panel::stillPinned(const flashContext& ctx) const {
  std::lock_guard lock(mu_);
  // This is a pointer comparison: only the object captured at the start counts as still pinned.
  return ctl_.connectionLocked().dev == ctx.device;
}

base::Result<core::FlashResult> Panel::flashUSB(const flashContext& ctx, const core::FirmwareTarget& target,
                                                const core::FlashOptions& options) {
  if (!ctx.session || !stillPinned(ctx)) return base::Error("the panel is no longer connected by USB");
  Events& ev = ctl_.events();
  auto event = [&ev](const char* stage, const char* state, int percent, const std::string& message) {
    ev.Flash(core::FlashEvent{stage, state, percent, message});
  };
  {
    std::lock_guard lock(mu_);
    // The snapshot is cleared now and set again only in step 6, so no earlier run's snapshot stays
    // in place during this one.
    ctl_.setUpdateSnapshotLocked(std::nullopt);
  }
  core::FlashResult r;
  r.PanelResult = orNotSelected(target.Panel.Reason);
  r.ModuleResult = orNotSelected(target.Module.Reason);
  const std::string& version = ctx.package->Version;

  // 1. Settings backup.
  event("backup", "active", -1, "Reading settings…");
  // snapshot is set only when both the read and the save succeed; otherwise backupError holds the
  // error of the step that failed.
  std::optional<session::Snapshot> snapshot;
  base::Error backupError("");
  if (auto snap = ctx.session->Snapshot(); !snap) {
    backupError = snap.error();
  } else if (auto path = saveSnapshot(*snap); !path) {
    backupError = path.error();
  } else {
    r.Snapshot = *path;
    snapshot = std::move(*snap);
  }
  if (snapshot) {
    event("backup", "ok", -1, "Settings backed up");
  } else if (options.WithoutBackup) {
    event("backup", "ok", -1, "Continuing without a settings backup (confirmed)");
  } else {
    event("backup", "fail", -1, "No settings backup: " + backupError.text());
    // A stop caused by the failed backup is marked with BackupConsent and happens before any
    // transfer.
    r.BackupConsent = true;
    r.Message = "Update stopped — the settings could not be backed up (" + backupError.text() + "). Nothing was written.";
    return r;
  }

  std::shared_ptr<session::Session> sess = ctx.session;
  // plan is a copy, so the module part can be planned again after the restart without changing
  // target.
  core::FirmwareTarget plan = target;
  if (!target.Panel.Selected) {
    event("panel", "ok", -1, "Panel: " + r.PanelResult);
  } else {
    // 2. The panel image.
    event("panel", "active", 0, base::Sprintf("Receiving panel firmware %s…", version));
    const std::string image(ctx.package->App);
    auto progress = [&ev](int done, int total) { ev.Flash(transferEvent(done, total)); };
    base::Status activation = base::Ok();
    // Staging panels get two steps: a failed StageRP returns at once because nothing was
    // activated, and CommitRP's status is judged next. Other panels get Upload, whose status is
    // judged the same way.
    if (ctx.before.DevCaps && ctx.before.DevCaps->Staging) {
      auto staged = sess->StageRP(image, progress);
      if (!staged) {
        const std::string text = staged.error().text();
        event("panel", "fail", -1, text);
        r.PanelResult = "Not installed: " + text + " (nothing was activated)";
        r.ModuleResult = "Not attempted after the panel failure";
        r.Message = "The panel firmware was not transferred: " + text + ". Nothing was activated.";
        return r;
      }
      event("panel", "active", 100, "Verifying and restarting the panel…");
      activation = sess->CommitRP(*staged);
    } else {
      activation = sess->Upload(image, progress);
    }

    // 3. Proof of the restart.
    std::optional<core::DeviceInfo> after;
    // A failed activation does not prove the image is absent, so the panel is read back for the
    // verdict.
    if (!activation) {
      event("panel", "active", -1, "No confirmation from the panel — checking what it runs…");
      auto [verdict, info] = reconcilePanel(ctx, version, activation.error());
      r.PanelResult = verdict;
      after = info;
    } else {
      event("panel", "active", -1, "Restarting…");
      // The connection is closed first, because the panel restarts and its port goes away.
      ctl_.closeCurrent();
      if (!waitPort(ctx.portCardID, kPortLimit, true)) {
        event("panel", "fail", -1, "The panel did not come back");
        r.PanelResult = "Unknown: the panel did not come back";
        r.ModuleResult = "Not attempted";
        r.Message = "The panel did not come back after the update. Reconnect its USB cable; if it does not start, "
                    "use Recovery.";
        return r;
      }
      auto reopened = reopenUSB(ctx);
      if (!reopened) {
        const std::string text = reopened.error().text();
        event("panel", "fail", -1, text);
        r.PanelResult = "Unknown: " + text;
        r.ModuleResult = "Not attempted";
        r.Message = "The panel restarted but could not be opened: " + text;
        return r;
      }
      event("panel", "active", -1, "Checking version…");
      after = *reopened;
      r.PanelResult = panelVerdict(*after, version, ctx.before);
    }

    // 4. The panel's verdict.
    if (!r.PanelResult.starts_with("Installed and verified")) {
      event("panel", "fail", -1, r.PanelResult);
      r.Message = "Panel firmware: " + r.PanelResult;
      r.ModuleResult = "Not attempted";
      if (after) r.Version = after->Firmware;
      return r;
    }
    event("panel", "ok", -1, "Panel firmware " + after->Firmware + " is running");
    std::shared_ptr<panel::Device> dev;
    std::string expectation;
    {
      std::lock_guard lock(mu_);
      auto conn = ctl_.connectionLocked();
      dev = conn.dev;
      sess = conn.sess;
      expectation = conn.expectation.empty() ? "unknown" : conn.expectation;
    }
    // A "later" module action is planned again against the restarted panel with panel reinstall
    // off, and its reason becomes the module result.
    if (target.Module.Action == "later" && dev) {
      plan.Module = planFor(ctx.package, dev, expectation, false, options.ReinstallModule).Module;
      r.ModuleResult = orNotSelected(plan.Module.Reason);
    }
  }

  // 5. The module.
  if (plan.Module.Selected && sess && !sess->Closed()) {
    // The module counts as a reinstall when its installed version is known and equals the offered
    // one, or when the caller asked for one.
    const bool reinstall =
        (!plan.Module.Installed.empty() && plan.Module.Installed == plan.Module.Offered) || options.ReinstallModule;
    r.ModuleResult = moduleUSB(sess, ctx, reinstall);
  } else if (plan.Module.Selected) {
    // The module was never tried: the link to the panel is gone.
    r.ModuleResult = "Not attempted: the panel is no longer connected";
    event("module", "fail", -1, "Wi-Fi module: " + r.ModuleResult);
  } else {
    event("module", "ok", -1, "Wi-Fi module: " + r.ModuleResult);
  }

  // 6. The settings, compared with the backup.
  event("verify", "active", -1, "Comparing settings…");
  {
    // The session is read again because the module step may have changed the connection; the
    // controller gets this run's snapshot, or none when the backup was skipped.
    std::lock_guard lock(mu_);
    sess = ctl_.connectionLocked().sess;
    ctl_.setUpdateSnapshotLocked(snapshot);
  }
  if (!snapshot) {
    r.SettingsCheck = "No settings backup to compare";
  } else if (!sess) {
    r.SettingsCheck = "Not compared: the panel is not connected";
  } else if (auto diff = sess->Differences(*snapshot); !diff) {
    r.SettingsCheck = "Not compared: " + diff.error().text();
  } else if (!diff->empty()) {
    r.SettingsDiffer = true;
    r.Differences = *diff;
    r.SettingsCheck = "Settings differ from the backup";
  } else {
    r.SettingsCheck = "Settings unchanged (read back)";
  }
  if (sess) r.Version = sess->Device().Firmware;
  event("verify", "ok", -1, r.SettingsCheck);

  // Ok comes only from the two result texts; the settings comparison does not change it.
  r.Ok = core::InstallOk(r.PanelResult, r.ModuleResult);
  r.Message = "Panel: " + r.PanelResult + " · Wi-Fi module: " + r.ModuleResult;
  return r;
}

base::Result<core::DeviceInfo> Panel::reopenUSB(const flashContext& ctx) {
  // The registry's current port for the card id is preferred; the port saved before the flash is
  // the fallback.
  core::PortInfo port = reg_.portFor(ctx.portCardID).value_or(ctx.port);
  base::Error last("not connected");
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    auto opened = ctl_.openUSB(ctx.cardID, port);
    if (opened) return opened;
    last = opened.error();
    clock_.Sleep(kReopenPause);
  }
  return last;
}

std::pair<std::string, std::optional<core::DeviceInfo>> Panel::reconcilePanel(const flashContext& ctx,
                                                                               const std::string& version,
                                                                               const base::Error& cause) {
  // The cause is logged first, and the pause comes before the connection is closed.
  ctl_.info("warn", "Panel activation not confirmed (" + cause.text() + "); reading the panel state");
  clock_.Sleep(kReconcileSettle);
  ctl_.closeCurrent();
  const auto deadline = clock_.Now() + kReconcileLimit;
  std::optional<core::DeviceInfo> info;
  std::optional<base::Clock::TimePoint> sameSince;
  while (clock_.Now() < deadline) {
    // Without info, the panel is opened through the registry's port. With info, the session is
    // re-read, and a failed read closes it so the next pass reopens.
    if (!info) {
      auto port = reg_.portFor(ctx.portCardID);
      auto opened = port ? ctl_.openUSB(ctx.cardID, *port) : base::Result<core::DeviceInfo>(base::Error("no port"));
      if (!opened) {
        clock_.Sleep(kReconcileRetry);
        continue;
      }
      info = *opened;
    } else {
      auto again = sessDevice();
      if (!again) {
        ctl_.closeCurrent();
        info.reset();
        continue;
      }
      info = *again;
    }
    // The loop stops on the target version, an unknown earlier boot id or a changed boot id. If
    // the old version and boot id persist, it reads at about 0, 2, 4, 6, 8 and 10 seconds after
    // the first such read and ends at the last of these.
    if (info->Firmware == version || ctx.before.BootID.empty() || info->BootID != ctx.before.BootID) break;
    const auto now = clock_.Now();
    if (!sameSince) sameSince = now;
    if (now - *sameSince >= kSameBootLimit) break;
    clock_.Sleep(kReconcileEvery);
  }
  // info is empty when no open or re-read succeeded before the deadline.
  if (!info) {
    return {"Unknown: the panel did not answer after the activation request (" + cause.text() +
                "). Reconnect and check its version before trying again",
            std::nullopt};
  }
  std::string verdict = panelVerdict(*info, version, ctx.before);
  // The suffix marks a success whose activation request reported failure.
  if (verdict.starts_with("Installed")) verdict += " (the acknowledgement was lost)";
  return {verdict, info};
}

base::Result<core::DeviceInfo> Panel::sessDevice() {
  std::shared_ptr<session::Session> sess;
  {
    std::lock_guard lock(mu_);
    sess = ctl_.connectionLocked().sess;
  }
  if (!sess) return base::Error("not connected");
  // The "GBID" answer becomes the boot id. If that command fails, a V2 panel returns the error,
  // and older protocols return an empty boot id, which panelVerdict treats as unknown.
  core::DeviceInfo d = sess->Device();
  auto boot = sess->Cmd("GBID");
  if (!boot) {
    if (d.Protocol == core::ProtocolGen::V2) return boot.error();
    d.BootID.clear();
    return d;
  }
  d.BootID = *boot;
  return d;
}

}  // namespace panel
