// The Information section (panel and module identity, restart, the module's
// name and host-name editor), the Advanced entries "Backup configuration" and
// "Reset settings" with their dialogs, and the Support section (support file,
// module recording, the command console). Passwords typed for a restore live
// only in their fields: they are read once when the restore starts, and the
// fields are cleared then and whenever the dialog closes.

import { api, has } from "./bridge.js";
import { S, busy, connected, ctxNow, feat, moduleRoute, moduleTabs, usb } from "./state.js";
import {
  $,
  act,
  confirmBox,
  dlgGen,
  el,
  errText,
  openDialog,
  setClass,
  setEnabled,
  setText,
  show,
  showError,
  toast,
} from "./helpers.js";
import { buildDialog, closeButton, field } from "./dlg.js";
import { fieldName, keepBreaks, productName } from "./format.js";
import { wakePulse } from "./pulse.js";
import { hooks, loadModule, readPresets, readSettings, render } from "./shell.js";
import { rows } from "./firmware.js";
import { takeSettings } from "./settings.js";
import { moduleMaintenance, moduleOp, moduleSettings, moduleStateText, rereadSoon } from "./module.js";
import {
  HOST_MAX,
  LOG_SHOWN,
  NAME_MAX,
  clockNow,
  consoleLines,
  copyText,
  identityError,
  identityPreview,
  lineShown,
  pushLog,
  shownLines,
} from "./fw_rules.js";

const dom = {};

// ---- the module as these views see it -----------------------------------------------

const reachable = () => connected() && !S.fwOnly && moduleRoute();
const moduleRead = () => !!S.module && typeof S.module.settings === "object" && S.module.settings !== null;
const maintenance = moduleMaintenance;
const modSettings = moduleSettings;
const moduleStateLabel = moduleStateText;
const rereadModule = rereadSoon;

// ---- Information ---------------------------------------------------------------------

function panelRows() {
  const d = S.device || {};
  let comm = "Connected";
  if (!connected()) comm = busy() === "reconnecting" ? "Reconnecting…" : "Disconnected";
  else if (!S.status.healthy) comm = "Unavailable";
  const out = [
    ["Product", productName(d.product)],
    ["Serial", d.panelSerial || d.serial || "Not reported yet"],
    ["Firmware", d.firmware || "—"],
    ["Communication", comm],
  ];
  if (d.protocol === "legacy") out.push(["Protocol", "Legacy (1.0.14.2 or older)"]);
  if (Array.isArray(d.missing) && d.missing.length) out.push(["Not supported", [...d.missing].sort().join(", ") + " (older firmware)"]);
  return out;
}

function editButton(key) {
  const b = el("button", { type: "button", class: "link", id: "ident-edit-" + key, text: "Edit" });
  b.disabled = !moduleRead() || maintenance() || !!busy() || !reachable();
  b.addEventListener("click", () => openIdentity(key, b));
  return b;
}

function moduleRows() {
  const d = S.device || {};
  const m = S.module || {};
  const st = modSettings();
  if (reachable() && moduleRead()) {
    return [
      ["Device name", st.name || "—", editButton("name")],
      ["Local hostname", st.hostname ? st.hostname + ".local" : "—", editButton("hostname")],
      ["Identity", m.identity || "—"],
      ["Firmware", m.version || d.moduleVersion || "—"],
      ["Network", (m.network && m.network.ssid) || st.ssid || "—"],
    ];
  }
  if (d.conn === "wifi") {
    return [
      ["Display name", d.name || "—"],
      ["Identity", d.moduleId || "—"],
      ["Firmware", d.moduleVersion || "—"],
      ["Local hostname", d.address || "—"],
    ];
  }
  let session = "No active module session";
  if (d.accessory === "WIFI") session = "Active";
  else if (d.accessory === "ASIAIR") session = "Port used by an ASIAIR cable";
  else if (!d.accessory) session = "Not reported by this firmware";
  return [["Panel session", session]];
}

function moduleLine() {
  const d = S.device || {};
  if (d.module === "not_fitted") return "Wi-Fi module not fitted. The panel works fully over USB.";
  if (d.conn === "usb" && !feat().moduleBridge) return "This panel firmware cannot reach the module over USB.";
  if (S.moduleError) return "The module could not be read: " + S.moduleError;
  if (reachable() && !moduleRead()) return "Reading the module…";
  return "";
}

let infoKey = "";
const readFor = {}; // section -> the context it was last read for here

// The module card needs the "network" section and the recording card the
// "debug" section: one read per context when the module cache lacks it.
function readModuleOnce(section) {
  if (!moduleTabs() || !reachable() || S.moduleError || S.moduleLoading > 0) return;
  if (S.module && S.module[section] !== undefined) return;
  if (readFor[section] === ctxNow()) return;
  readFor[section] = ctxNow();
  loadModule(true);
}

function renderInfo() {
  if (!S.device) return;
  readModuleOnce("network");
  closeStaleIdentity();
  const key = JSON.stringify([S.device, connected(), busy(), S.status.healthy, moduleTabs(), S.module, S.moduleError]);
  setEnabled(dom.reboot, connected() && !busy());
  if (key === infoKey) return;
  infoKey = key;
  const d = S.device;
  setText(dom.panelTitle, (d.label || "") + " panel");
  setText(dom.panelBadge, connected() ? "Connected" : "Disconnected");
  setClass(dom.panelBadge, connected() ? "badge ok" : "badge");
  dom.panelRows.replaceChildren(rows(panelRows()));
  const mt = moduleTabs();
  show(dom.moduleCard, mt);
  if (!mt) return;
  setText(dom.moduleBadge, moduleStateLabel());
  dom.moduleRows.replaceChildren(rows(moduleRows()));
  setText(dom.moduleLine, moduleLine());
  show(dom.modRestart, reachable() && moduleRead());
  setEnabled(dom.modRestart, !busy() && !maintenance());
}

async function rebootPanel(button) {
  if (!(await confirmBox("Restart the panel?", "The panel restarts and reconnects in a few seconds. A moving cover stops.", "Restart"))) return;
  act(async () => {
    await api.Reboot();
    toast("Panel restarted");
  }, button);
}

async function restartModule(button) {
  const text =
    "The module restarts; network control and Alpaca pause for a few seconds. Panel settings are kept and the panel is not restarted.";
  if (!(await confirmBox("Restart the Wi-Fi module?", text, "Restart module"))) return;
  act(() => moduleOp("module.restart", { confirm: true }, "Wi-Fi module restarting"), button);
}

// ---- the identity editor -----------------------------------------------------------------

let ident = null; // {key, button, ctx, identity, bootId, value, saving, gen}

const identValue = () => (ident && ident.key === "hostname" ? dom.identInput.value.toLowerCase() : dom.identInput.value);

function drawPreview() {
  dom.identPreview.replaceChildren(rows(identityPreview(ident.key, identValue())));
}

// The identity editor's field and buttons, locked while a change is saved.
function lockIdentity(locked) {
  for (const n of [dom.identInput, dom.identSave, dom.identCancel]) n.disabled = locked;
}

function openIdentity(key, button) {
  if (!reachable() || !moduleRead() || maintenance()) return;
  const stored = String(modSettings()[key] || "");
  const value = key === "hostname" ? stored.toLowerCase().slice(0, HOST_MAX) : stored.slice(0, NAME_MAX);
  setText(dom.identTitle, key === "hostname" ? "Edit local hostname" : "Edit device name");
  setText(dom.identLabel, key === "hostname" ? "Local hostname" : "Device name");
  dom.identInput.maxLength = key === "hostname" ? HOST_MAX : NAME_MAX;
  dom.identInput.value = value;
  lockIdentity(false);
  setText(dom.identError, "");
  show(dom.identSuffix, key === "hostname");
  const gen = openDialog(dom.ident);
  ident = {
    key,
    button,
    ctx: ctxNow(),
    identity: S.module.identity,
    bootId: S.module.boot_id,
    stored,
    value,
    saving: false,
    gen,
  };
  drawPreview();
  dom.identInput.focus();
}

const identChanged = () =>
  !ident ||
  ctxNow() !== ident.ctx ||
  !S.module ||
  S.module.identity !== ident.identity ||
  S.module.boot_id !== ident.bootId ||
  String(modSettings()[ident.key] || "") !== ident.stored;

function closeStaleIdentity() {
  if (!ident || ident.saving || !dom.ident.open) return;
  if (ctxNow() !== ident.ctx || !S.module || S.module.identity !== ident.identity || S.module.boot_id !== ident.bootId || maintenance()) {
    dom.ident.close();
  }
}

async function saveIdentity() {
  if (!ident || ident.saving) return;
  const value = identValue();
  const fault = identityError(ident.key, value);
  if (fault) {
    setText(dom.identError, fault);
    return;
  }
  if (identChanged()) {
    setText(dom.identError, "The saved setting changed. Reopen the editor to see the current value.");
    return;
  }
  if (value === ident.value) {
    dom.ident.close();
    return;
  }
  const mine = ident;
  mine.saving = true;
  lockIdentity(true);
  setText(dom.identError, "");
  try {
    await api.ModuleSettings({ [mine.key]: value });
    if (ident === mine && dlgGen(dom.ident) === mine.gen && ctxNow() === mine.ctx) {
      mine.saving = false;
      dom.ident.close();
      toast(
        mine.key === "hostname"
          ? "Hostname saved. Local address: " + value + ".local"
          : "Device name saved. Direct Wi-Fi network: vjkkr-" + value,
      );
    }
  } catch (err) {
    if (ident === mine && dlgGen(dom.ident) === mine.gen && ctxNow() === mine.ctx) setText(dom.identError, errText(err));
  } finally {
    mine.saving = false;
    if (ident === mine && dom.ident.open) {
      lockIdentity(false);
    }
    if (ctxNow() === mine.ctx) rereadModule(mine.ctx);
  }
}

// ---- work inside a dialog ---------------------------------------------------------------------

// A user action started in a dialog: its error stays in the dialog's own line
// (for the same opening), not in the banner behind the dialog.
function dialogAct(fn, button, dlg, line) {
  const gen = dlgGen(dlg);
  setText(line, "");
  return act(fn, button, (err) => {
    if (dlg.open && dlgGen(dlg) === gen) setText(line, errText(err));
  });
}

// ---- Reset settings -----------------------------------------------------------------------

function drawReset() {
  const mt = moduleTabs();
  const moduleOk = reachable() && moduleRead() && !busy() && !maintenance();
  show(dom.resetPanelRow, !S.fwOnly);
  setEnabled(dom.resetPanel, connected() && !busy());
  show(dom.resetModuleRow, mt);
  show(dom.resetNetworkRow, mt);
  setEnabled(dom.resetModule, moduleOk);
  setEnabled(dom.resetNetwork, moduleOk);
  show(dom.resetNote, mt && !moduleOk);
}

async function resetPanel(button) {
  const text =
    "All stored panel settings are reset: calibration, brightness presets, ASIAIR cable steps and motor settings. Wi-Fi module settings are not changed. Run the calibration again afterwards.";
  if (!(await confirmBox("Reset panel settings?", text, "Reset panel", true))) return;
  dialogAct(async () => {
    const ctx = ctxNow();
    let settings = null;
    try {
      settings = await api.ResetDefaults();
    } finally {
      // Also after a failure: the reset may have been applied.
      if (ctxNow() === ctx) {
        takeSettings(settings);
        readPresets(true);
      }
    }
    if (ctxNow() !== ctx) return;
    toast("Panel settings reset");
  }, button, dom.resetDlg, dom.resetError);
}

async function resetModule(button, network) {
  const ok = network
    ? await confirmBox(
        "Reset network settings?",
        "The module forgets the saved Wi-Fi network and the direct-access password returns to its default; other module settings are kept. The module restarts.",
        "Reset network",
        true,
      )
    : await confirmBox(
        "Reset Wi-Fi module settings?",
        "The module's network, ASIAIR, Alpaca and LED settings return to defaults and the module restarts. Panel calibration, presets and settings are kept.",
        "Reset module",
        true,
      );
  if (!ok) return;
  dialogAct(
    () =>
      network
        ? moduleOp("network.reset", { confirm: true }, "Network settings reset; the module restarts")
        : moduleOp("module.reset", { confirm: true }, "Wi-Fi module reset; it restarts"),
    button,
    dom.resetDlg,
    dom.resetError,
  );
}

// ---- Backup configuration -------------------------------------------------------------------

function drawBackup() {
  setText(
    dom.backupIntro,
    reachable()
      ? "Save settings for this panel and Wi-Fi module. You will enter network passwords when restoring."
      : "Save settings for this panel. Without a reachable Wi-Fi module the file holds the panel settings only; a combined file restores when the module is reachable.",
  );
  const missing = (S.device && S.device.missing) || [];
  show(dom.panelBackupBox, !missing.includes("SCBF"));
  const free = connected() && !busy();
  for (const b of [dom.exportBtn, dom.restoreBtn, dom.saveOnPanel, dom.readFromPanel]) setEnabled(b, free);
}

function exportConfig(button, panelOnly) {
  const ctx = ctxNow();
  const only = panelOnly || !reachable();
  show(dom.panelOnlyBtn, false);
  setText(dom.backupState, "Reading configuration…");
  S.pending += 1;
  button.disabled = true;
  api
    .ExportConfiguration(only)
    .then((r) => {
      if (ctxNow() !== ctx) return;
      if (!r || !r.saved) setText(dom.backupState, "");
      else if (only) setText(dom.backupState, "Panel settings downloaded (" + r.name + ").");
      else setText(dom.backupState, "Configuration downloaded (" + r.name + "). " + (r.note || ""));
    })
    .catch((err) => {
      if (ctxNow() !== ctx) return;
      setText(dom.backupState, errText(err));
      show(dom.panelOnlyBtn, !only && reachable());
    })
    .finally(() => {
      S.pending -= 1;
      button.disabled = false;
      render();
    });
}

async function preflight(button) {
  const ctx = ctxNow();
  setText(dom.backupState, "");
  show(dom.panelOnlyBtn, false);
  button.disabled = true;
  let plan;
  try {
    plan = await api.PreflightConfiguration();
  } catch (err) {
    if (ctxNow() === ctx) setText(dom.backupState, errText(err));
    return;
  } finally {
    button.disabled = false;
  }
  if (!plan) return;
  if (ctxNow() !== ctx) {
    api.CancelRestore().catch(() => {});
    return;
  }
  openRestore(plan, ctx);
}

function panelBackup(save, button) {
  dialogAct(async () => {
    const ctx = ctxNow();
    if (save) {
      await api.SaveBackup();
      toast("Backup saved on the panel");
      return;
    }
    const text = await api.ReadPanelBackup();
    if (ctxNow() === ctx) setText(dom.panelBackupText, text ?? "");
  }, button, dom.backupDlg, dom.backupState);
}

// ---- the restore dialog ------------------------------------------------------------------------

let restore = null; // {ctx, plan, busy, started, gen}

function restoreDescription(plan) {
  const note = plan.note || "";
  if (plan.kind === "system") {
    return "Restore settings to panel " + plan.serial + " and Wi-Fi module " + (plan.module || "") + ". " + note;
  }
  return "Restore panel settings to panel " + plan.serial + ". " + note;
}

function restoreChanges(plan) {
  const list = [...(plan.panelChanges || []), ...(plan.moduleChanges || []).map((c) => "module " + c)];
  return list.length
    ? "Changes: " + list.join(", ") + "."
    : "The file matches the current settings; restoring writes them again and verifies them.";
}

function clearPasswords() {
  dom.apPass.value = "";
  dom.staPass.value = "";
}

function openRestore(plan, ctx) {
  clearPasswords();
  const system = plan.kind === "system";
  setText(dom.restoreText, restoreDescription(plan));
  setText(dom.restoreChanges, restoreChanges(plan));
  show(dom.apRow, system);
  show(dom.staRow, system && !!plan.stationPasswordRequired);
  setText(dom.staLabel, "Password for " + (plan.ssid || "the Wi-Fi network"));
  setText(dom.restoreError, "");
  setText(dom.restoreState, "");
  for (const n of [dom.apPass, dom.staPass, dom.restoreGo]) n.disabled = false;
  const gen = openDialog(dom.restoreDlg);
  restore = { ctx, plan, busy: false, started: false, gen };
}

const passwordOk = (p) => p.length >= 8 && p.length <= 63;

async function runRestore() {
  const r = restore;
  if (!r || r.busy) return;
  if (ctxNow() !== r.ctx) {
    dom.restoreDlg.close();
    return;
  }
  const system = r.plan.kind === "system";
  const needSta = system && !!r.plan.stationPasswordRequired;
  // Read the typed passwords before the fields are cleared.
  const ap = system ? dom.apPass.value : "";
  const sta = needSta ? dom.staPass.value : "";
  if (system && !passwordOk(ap)) {
    setText(dom.restoreError, "Enter the direct-access password (8–63 characters).");
    return;
  }
  if (needSta && !passwordOk(sta)) {
    setText(dom.restoreError, "Enter the Wi-Fi password (8–63 characters).");
    return;
  }
  r.busy = true;
  r.started = true;
  for (const n of [dom.apPass, dom.staPass, dom.restoreGo]) n.disabled = true;
  for (const b of dom.restoreDlg.querySelectorAll("[data-close]")) b.disabled = true;
  clearPasswords();
  setText(dom.restoreError, "");
  setText(dom.restoreState, "Restoring and verifying… keep the panel stationary.");
  S.pending += 1;
  let outcome;
  let settings = null;
  try {
    const result = await api.RestoreConfiguration(ap, sta);
    settings = (result && result.settings) || null;
    const errors = Object.entries((result && result.errors) || {});
    outcome = errors.length
      ? "Partly restored; stopped at: " + errors.map(([k, m]) => fieldName(k) + " — " + m).join("; ")
      : "Configuration restored and verified. " + (r.plan.note || "");
  } catch (err) {
    outcome = errText(err);
  } finally {
    S.pending -= 1;
    r.busy = false;
    for (const b of dom.restoreDlg.querySelectorAll("[data-close]")) b.disabled = false;
  }
  if (dlgGen(dom.restoreDlg) === r.gen && dom.restoreDlg.open) dom.restoreDlg.close();
  if (ctxNow() !== r.ctx) return;
  setText(dom.backupState, outcome);
  takeSettings(settings);
  readSettings(true);
  readPresets(true);
  if (moduleRoute()) loadModule(true);
  render();
}

function onRestoreClosed() {
  clearPasswords();
  const r = restore;
  restore = null;
  if (r && !r.started) api.CancelRestore().catch(() => {});
}

function closeStaleRestore() {
  if (restore && !restore.busy && dom.restoreDlg.open && ctxNow() !== restore.ctx) dom.restoreDlg.close();
}

// ---- Support ----------------------------------------------------------------------------------------

function saveSupport(button) {
  act(async () => {
    setText(dom.supportLine, "Collecting panel and module diagnostics…");
    let r;
    try {
      r = await api.SaveSupport();
    } catch (err) {
      setText(dom.supportLine, "");
      throw err;
    }
    if (!r || !r.saved) {
      setText(dom.supportLine, "");
      return;
    }
    const gone = r.unavailable || [];
    setText(
      dom.supportLine,
      gone.length
        ? "Support file saved (" + r.name + ") with unavailable sources identified: " + gone.join(", ") + "."
        : "Support file saved (" + r.name + ").",
    );
  }, button);
}

// The module's "debug" section: "enabled" (recording now), "available" (a
// recording is kept), and its counts under the names of the recording's
// capture description ("event_count", "sample_count") and "overwritten".
function recordingState() {
  const dbg = (S.module && S.module.debug) || {};
  if (!reachable() || !moduleRead()) return { badge: "Unavailable", kind: "", status: "" };
  if (dbg.enabled) return { badge: "Recording", kind: "ok pulse", status: "Recording now" };
  if (dbg.available) return { badge: "Stopped · kept", kind: "info", status: "Stopped — recording kept until the module restarts" };
  return { badge: "Off", kind: "", status: "Not recording" };
}

function drawRecording() {
  const mt = moduleTabs();
  show(dom.recCard, mt);
  if (!mt) return;
  const st = recordingState();
  setText(dom.recBadge, st.badge);
  setClass(dom.recBadge, "badge " + st.kind);
  if (st.kind.includes("pulse")) wakePulse();
  const dbg = (S.module && S.module.debug) || {};
  let list;
  if (!reachable() || !moduleRead()) list = [["Module", moduleStateLabel()]];
  else {
    list = [
      ["Status", st.status],
      ["Events", dbg.event_count ?? 0],
      ["Summaries", dbg.sample_count ?? 0],
    ];
    if (dbg.overwritten) list.push(["Overwritten", dbg.overwritten + " oldest events (memory full)"]);
  }
  const key = JSON.stringify(list);
  if (dom.recRows.dataset.key !== key) {
    dom.recRows.dataset.key = key;
    dom.recRows.replaceChildren(rows(list));
  }
  const on = st.badge === "Recording";
  setText(dom.recToggle, on ? "Stop recording" : "Start recording");
  setEnabled(dom.recToggle, reachable() && moduleRead() && !busy() && !maintenance());
}

function toggleRecording(button) {
  const on = recordingState().badge === "Recording";
  act(() => moduleOp("debug.set", { enabled: !on }, on ? "Recording stopped" : "Recording started"), button);
}

// ---- the console ---------------------------------------------------------------------------------------

const cons = { filter: "all", polling: false, follow: true };

const consoleShown = () => connected() && usb() && !S.fwOnly;

// One entry, its continuation lines inside it, so that it reads as one.
function lineNode(line) {
  const [first, ...more] = consoleLines(line);
  const node = el("div", { class: "cl " + String(line.kind || "") + (line.poll ? " poll" : "") }, first);
  for (const text of more) node.append(el("div", { class: "cl-more" }, text));
  return node;
}

function redrawConsole() {
  dom.lines.replaceChildren(...shownLines(S.logs, cons.filter, cons.polling).map(lineNode));
  if (cons.follow) dom.lines.scrollTop = dom.lines.scrollHeight;
}

function onLog(line) {
  if (!lineShown(line, cons.filter, cons.polling)) return;
  dom.lines.append(lineNode(line));
  while (dom.lines.childElementCount > LOG_SHOWN) dom.lines.firstElementChild.remove();
  if (cons.follow && consoleShown()) dom.lines.scrollTop = dom.lines.scrollHeight;
}

const visibleText = () => shownLines(S.logs, cons.filter, cons.polling).map(copyText).join("\n");

function send() {
  const cmd = dom.cmd.value.trim();
  if (!cmd) return;
  S.hist.push(cmd);
  S.histPos = S.hist.length;
  dom.cmd.value = "";
  api.Command(cmd).catch((err) => {
    const line = { time: clockNow(), kind: "error", text: keepBreaks(errText(err)), poll: false };
    pushLog(S.logs, line);
    onLog(line);
  });
}

function historyKey(ev) {
  if (ev.key === "Enter") {
    ev.preventDefault();
    if (!dom.send.disabled) send();
    return;
  }
  if (ev.key !== "ArrowUp" && ev.key !== "ArrowDown") return;
  ev.preventDefault();
  if (S.hist.length === 0) return;
  const next = ev.key === "ArrowUp" ? Math.max(0, S.histPos - 1) : Math.min(S.hist.length, S.histPos + 1);
  S.histPos = next;
  dom.cmd.value = next < S.hist.length ? S.hist[next] : "";
}

function drawSupport() {
  readModuleOnce("debug");
  drawRecording();
  setText(dom.recSub, usb() && connected() && !S.fwOnly ? "USB recovery and command console" : "Recover a board over USB");
  show(dom.console, consoleShown());
  const can = connected() && !busy();
  dom.cmd.disabled = !can;
  setEnabled(dom.send, can);
  hooks.renderRecovery();
}

// ---- building ----------------------------------------------------------------------------------------------

function buildInfo() {
  const sec = $("sec-info");
  dom.panelTitle = el("h3", { id: "info-panel-title" });
  dom.panelBadge = el("p", { class: "badge", id: "info-panel-badge" });
  dom.panelRows = el("div", { id: "info-panel-rows" });
  dom.reboot = el("button", { type: "button", id: "info-reboot", text: "Restart panel" });
  dom.moduleBadge = el("p", { class: "badge", id: "info-module-badge" });
  dom.moduleRows = el("div", { id: "info-module-rows" });
  dom.moduleLine = el("p", { class: "muted small", id: "info-module-line" });
  dom.modRestart = el("button", { type: "button", id: "info-module-restart", text: "Restart module" });
  dom.moduleCard = el(
    "article",
    { class: "card-box", id: "info-module" },
    el("div", { class: "sec-head" }, el("h3", { text: "Wi-Fi module" }), dom.moduleBadge),
    dom.moduleRows,
    dom.moduleLine,
    dom.modRestart,
  );
  const box = el(
    "div",
    { class: "sec-body", id: "info-body" },
    el("p", { class: "muted", text: "Connected device details." }),
    el("article", { class: "card-box", id: "info-panel" }, el("div", { class: "sec-head" }, dom.panelTitle, dom.panelBadge), dom.panelRows, dom.reboot),
    dom.moduleCard,
  );
  sec.insertBefore(box, $("route-box"));
  dom.reboot.addEventListener("click", (ev) => rebootPanel(ev.currentTarget));
  dom.modRestart.addEventListener("click", (ev) => restartModule(ev.currentTarget));

  dom.identTitle = el("h2", { id: "ident-dlg-title" });
  dom.identLabel = el("label", { for: "ident-value" });
  dom.identInput = el("input", { type: "text", id: "ident-value", autocomplete: "off", spellcheck: "false" });
  dom.identSuffix = el("p", { class: "muted", text: ".local" });
  dom.identPreview = el("div", { id: "ident-preview" });
  dom.identSave = el("button", { type: "button", class: "primary", id: "ident-save", text: "Save" });
  dom.ident = el(
    "dialog",
    { id: "ident-dlg", "aria-labelledby": "ident-dlg-title" },
    dom.identTitle,
    el("div", { class: "field" }, dom.identLabel, el("div", { class: "btn-row" }, dom.identInput, dom.identSuffix)),
    dom.identPreview,
    (dom.identError = el("p", { class: "dlg-error", id: "ident-dlg-error", role: "alert" })),
    el("div", { class: "dlg-buttons" }, (dom.identCancel = closeButton("Cancel")), dom.identSave),
  );
  document.body.append(dom.ident);
  dom.identInput.addEventListener("input", () => {
    setText(dom.identError, "");
    if (ident) drawPreview();
  });
  dom.identInput.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") saveIdentity();
  });
  dom.identSave.addEventListener("click", saveIdentity);
  dom.ident.addEventListener("cancel", (ev) => {
    if (ident && ident.saving) ev.preventDefault();
  });
  dom.ident.addEventListener("close", () => {
    const b = ident && ident.button;
    if (ident && !ident.saving) ident = null;
    const live = b && b.isConnected ? b : b && $(b.id);
    if (live) live.focus();
  });
}

function buildAdvancedEntries() {
  const sec = $("sec-advanced").querySelector(".sec-body") || $("sec-advanced");
  dom.backupOpen = el("button", { type: "button", id: "backup-open", text: "Backup configuration…" });
  dom.resetOpen = el("button", { type: "button", id: "reset-open", text: "Reset settings…" });
  dom.backupEntry = el("article", { class: "card-box", id: "backup-box" }, el("h3", { text: "Backup configuration" }), dom.backupOpen);
  dom.resetEntry = el("article", { class: "card-box", id: "reset-box" }, el("h3", { text: "Reset settings" }), dom.resetOpen);
  sec.append(dom.backupEntry, dom.resetEntry);
  dom.backupOpen.addEventListener("click", () => {
    setText(dom.backupState, "");
    setText(dom.panelBackupText, "");
    show(dom.panelOnlyBtn, false);
    openDialog(dom.backupDlg);
    drawBackup();
  });
  dom.resetOpen.addEventListener("click", () => {
    setText(dom.resetError, "");
    openDialog(dom.resetDlg);
    drawReset();
  });

  // Reset settings.
  const row = (id, title, text, button) =>
    el("article", { class: "card-box", id }, el("h3", { text: title }), el("p", { class: "muted small", text }), button);
  dom.resetPanel = el("button", { type: "button", class: "danger", id: "reset-panel", text: "Reset panel settings" });
  dom.resetModule = el("button", { type: "button", class: "danger", id: "reset-module", text: "Reset Wi-Fi module settings" });
  dom.resetNetwork = el("button", { type: "button", class: "danger", id: "reset-network", text: "Reset network settings" });
  dom.resetPanelRow = row("reset-panel-row", "Panel settings", "Restore panel defaults, including calibration, presets and cable settings.", dom.resetPanel);
  dom.resetModuleRow = row("reset-module-row", "Wi-Fi module settings", "Restore module defaults. Panel settings and calibration are preserved.", dom.resetModule);
  dom.resetNetworkRow = row("reset-network-row", "Network settings", "Reset Wi-Fi and direct-access credentials. Other settings are preserved.", dom.resetNetwork);
  dom.resetNote = el("p", {
    class: "muted small",
    id: "reset-note",
    text: "Module resets need a reachable Wi-Fi module (over Wi-Fi, or over USB with a module session).",
  });
  dom.resetDlg = buildDialog("reset-dlg", "Reset settings", [dom.resetPanelRow, dom.resetModuleRow, dom.resetNetworkRow, dom.resetNote], [closeButton("Close")]);
  dom.resetError = $("reset-dlg-error");
  dom.resetPanel.addEventListener("click", (ev) => resetPanel(ev.currentTarget));
  dom.resetModule.addEventListener("click", (ev) => resetModule(ev.currentTarget, false));
  dom.resetNetwork.addEventListener("click", (ev) => resetModule(ev.currentTarget, true));

  // Backup configuration.
  dom.backupIntro = el("p", { id: "backup-intro" });
  dom.exportBtn = el("button", { type: "button", class: "primary", id: "backup-export", text: "Download backup" });
  dom.restoreBtn = el("button", { type: "button", id: "backup-restore", text: "Restore from file…" });
  dom.panelOnlyBtn = el("button", { type: "button", id: "backup-panel-only", text: "Download panel settings only" });
  dom.backupState = el("p", { class: "line", id: "backup-state", role: "status" });
  dom.saveOnPanel = el("button", { type: "button", id: "backup-save-panel", text: "Save backup on panel" });
  dom.readFromPanel = el("button", { type: "button", id: "backup-read-panel", text: "Read backup from panel" });
  dom.panelBackupText = el("pre", { class: "backup-text", id: "backup-panel-text" });
  dom.panelBackupBox = el(
    "div",
    { id: "backup-panel-box" },
    el("h3", { text: "Backup stored on the panel" }),
    el("p", { class: "muted small", text: "A separate snapshot saved in the panel's own storage." }),
    el("div", { class: "btn-row" }, dom.saveOnPanel, dom.readFromPanel),
    dom.panelBackupText,
  );
  dom.backupDlg = buildDialog(
    "backup-dlg",
    "Backup configuration",
    [dom.backupIntro, el("div", { class: "btn-row" }, dom.exportBtn, dom.restoreBtn, dom.panelOnlyBtn), dom.backupState, dom.panelBackupBox],
    [closeButton("Close")],
  );
  dom.exportBtn.addEventListener("click", (ev) => exportConfig(ev.currentTarget, false));
  dom.panelOnlyBtn.addEventListener("click", (ev) => exportConfig(ev.currentTarget, true));
  dom.restoreBtn.addEventListener("click", (ev) => preflight(ev.currentTarget));
  dom.saveOnPanel.addEventListener("click", (ev) => panelBackup(true, ev.currentTarget));
  dom.readFromPanel.addEventListener("click", (ev) => panelBackup(false, ev.currentTarget));

  // Restore configuration.
  dom.restoreText = el("p", { id: "restore-text" });
  dom.restoreChanges = el("p", { class: "muted", id: "restore-changes" });
  const ap = field("restore-ap", "Direct-access password", "", { type: "password", maxlength: "63" });
  const sta = field("restore-sta", "", "", { type: "password", maxlength: "63" });
  dom.apPass = ap.input;
  dom.staPass = sta.input;
  dom.apRow = ap.row;
  dom.staRow = sta.row;
  dom.staLabel = sta.row.querySelector("label");
  dom.restoreState = el("p", { class: "line", id: "restore-state", role: "status" });
  dom.restoreGo = el("button", { type: "button", class: "primary", id: "restore-go", text: "Restore configuration" });
  dom.restoreDlg = buildDialog(
    "restore-dlg",
    "Restore configuration",
    [dom.restoreText, dom.restoreChanges, dom.apRow, dom.staRow, dom.restoreState],
    [closeButton("Cancel"), dom.restoreGo],
  );
  dom.restoreError = $("restore-dlg-error");
  dom.restoreGo.addEventListener("click", runRestore);
  dom.restoreDlg.addEventListener("cancel", (ev) => {
    if (restore && restore.busy) ev.preventDefault();
  });
  dom.restoreDlg.addEventListener("close", onRestoreClosed);
}

function buildSupport() {
  const sec = $("sec-support");
  const details = $("recovery-details");
  dom.supportBtn = el("button", { type: "button", id: "support-save", text: "Download support information" });
  dom.supportLine = el("p", { class: "line", id: "support-line", role: "status" });
  dom.recBadge = el("p", { class: "badge", id: "rec-badge" });
  dom.recRows = el("div", { id: "rec-rows" });
  dom.recToggle = el("button", { type: "button", id: "rec-toggle" });
  dom.recCard = el(
    "article",
    { class: "card-box", id: "rec-card" },
    el("div", { class: "sec-head" }, el("h3", { text: "Wi-Fi module recording" }), dom.recBadge),
    el("p", {
      class: "muted small",
      text: "Kept in the module’s memory, separate from this app’s history. Recording continues when this app is closed; restarting the module clears it. Starting a new recording replaces the previous one; Download support information includes it.",
    }),
    dom.recRows,
    dom.recToggle,
  );
  const body = el(
    "div",
    { class: "sec-body", id: "support-body" },
    el(
      "article",
      { class: "card-box" },
      el("h3", { text: "Support information" }),
      el("p", { class: "muted small", text: "Download diagnostics, connection history and available recordings in one file. Passwords are excluded." }),
      dom.supportBtn,
      dom.supportLine,
    ),
    dom.recCard,
  );
  sec.insertBefore(body, details);
  dom.supportBtn.addEventListener("click", (ev) => saveSupport(ev.currentTarget));
  dom.recToggle.addEventListener("click", (ev) => toggleRecording(ev.currentTarget));

  const summary = details.querySelector("summary");
  dom.recSub = el("span", { class: "muted small", id: "recovery-sub" });
  summary.append(" ", dom.recSub);

  // The console.
  dom.filter = el(
    "select",
    { id: "console-filter", "aria-label": "Show" },
    el("option", { value: "all", text: "All" }),
    el("option", { value: "cmd", text: "Commands" }),
    el("option", { value: "err", text: "Errors" }),
  );
  dom.polling = el("input", { type: "checkbox", role: "switch", id: "console-polling" });
  dom.follow = el("input", { type: "checkbox", role: "switch", id: "console-follow" });
  dom.follow.checked = true;
  const copy = el("button", { type: "button", id: "console-copy", text: "Copy" });
  const save = el("button", { type: "button", id: "console-save", text: "Save" });
  const clear = el("button", { type: "button", id: "console-clear", text: "Clear" });
  dom.lines = el("div", { class: "console-lines", id: "console-lines", role: "log", "aria-label": "Command console" });
  dom.cmd = el("input", { type: "text", id: "console-input", placeholder: "GPOS", maxlength: "69", autocomplete: "off", spellcheck: "false", "aria-label": "Command" });
  dom.send = el("button", { type: "button", id: "console-send", text: "Send" });
  dom.console = el(
    "div",
    { class: "console", id: "console" },
    el("h3", { text: "Command console" }),
    el(
      "div",
      { class: "btn-row" },
      dom.filter,
      el("span", { class: "switch-row" }, dom.polling, el("label", { for: "console-polling", text: "Show polling" })),
      el("span", { class: "switch-row" }, dom.follow, el("label", { for: "console-follow", text: "Follow" })),
      copy,
      save,
      clear,
    ),
    dom.lines,
    el("div", { class: "btn-row console-input" }, el("p", { text: "[" }), dom.cmd, el("p", { text: "]" }), dom.send),
    el(
      "p",
      { class: "muted small", id: "console-help" },
      "KR4 commands as in the protocol, e.g. ",
      el("code", { text: "GPOS" }),
      ", ",
      el("code", { text: "GACC" }),
      ". ↑ / ↓ recall earlier commands. USB only.",
    ),
  );
  details.append(dom.console);
  dom.filter.addEventListener("change", () => {
    cons.filter = dom.filter.value;
    redrawConsole();
  });
  dom.polling.addEventListener("change", () => {
    cons.polling = dom.polling.checked;
    redrawConsole();
  });
  dom.follow.addEventListener("change", () => {
    cons.follow = dom.follow.checked;
    if (cons.follow) dom.lines.scrollTop = dom.lines.scrollHeight;
  });
  copy.addEventListener("click", () => {
    navigator.clipboard
      .writeText(visibleText())
      .then(() => toast("Copied"))
      .catch(showError);
  });
  save.addEventListener("click", (ev) => act(() => api.SaveText("KR4-console.txt", visibleText()), ev.currentTarget));
  clear.addEventListener("click", () => {
    S.logs.length = 0;
    dom.lines.replaceChildren();
  });
  dom.send.addEventListener("click", send);
  dom.cmd.addEventListener("keydown", historyKey);
}

export function initInfo() {
  buildInfo();
  buildAdvancedEntries();
  buildSupport();
  const advanced = hooks.renderSection.advanced || (() => {});
  hooks.renderSection.advanced = () => {
    advanced();
    readModuleOnce("settings"); // the module's status LED switch and resets
    const settingsOffered = !!S.device && !!feat().settings;
    show(dom.backupEntry, settingsOffered);
    setEnabled(dom.backupOpen, connected() && !busy());
    setEnabled(dom.resetOpen, connected() || reachable());
    if (dom.backupDlg.open) drawBackup();
    if (dom.resetDlg.open) drawReset();
    closeStaleRestore();
  };
  hooks.renderSection.info = renderInfo;
  hooks.renderSection.support = drawSupport;
  hooks.onLog = onLog;
  const before = hooks.everyRender;
  hooks.everyRender = () => {
    before();
    closeStaleRestore();
    closeStaleIdentity();
  };
  if (!has("Command")) dom.send.title = "Not available in this program";
}
