// Firmware work: the "Firmware update" section (versions, loaded package,
// per-board plan), the install run with its stages, progress and result,
// panel and module recovery, the online checks with their banners, and the
// "Firmware update", "Control Panel update" and "App settings" dialogs.
// Texts from a device or the update server go in as text only.

import { api, has, onEvent } from "./bridge.js";
import {
  S,
  busy,
  clearDeviceData,
  clearModule,
  connected,
  ctxNow,
  flashing,
  moduleTabs,
  newContext,
  usb,
} from "./state.js";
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
import { buildDialog, closeButton } from "./dlg.js";
import { downloadProgress } from "./format.js";
import { wakePulse } from "./pulse.js";
import { hooks, readPresets, readSettings, render, setTab } from "./shell.js";
import { takeSettings } from "./settings.js";
import {
  actionKind,
  actionLabel,
  appHeadline,
  appStatusLine,
  blockedText,
  boardLine,
  channelName,
  combined,
  fwBadge,
  fwOfferText,
  fwVersions,
  installLabel,
  installText,
  planBadge,
  progressPercent,
  resultSettingsLine,
  resultSubtitle,
  resultTitle,
  runStages,
  shownBoards,
  stageMark,
} from "./fw_rules.js";

const dom = {};
S.reinstall = { panel: false, module: false };
S.recImage = "";

// The online checks: only the latest answer of each kind counts.
const chk = {
  fw: null,
  fwPending: false,
  fwError: "",
  fwCtx: "",
  fwSeq: 0,
  app: null,
  appPending: false,
  appError: "",
  appSeq: 0,
  dismissedApp: new Set(),
  dismissedFw: new Set(),
};

const read = (op, ...args) => (has(op) ? api[op](...args) : Promise.resolve(null));
const moduleShown = () => moduleTabs() || !!(S.target && S.target.module && S.target.module.selected);
const running = () => !!S.flash && !S.flash.result;
const installedPanel = () => (S.device && S.device.firmware) || (S.target && S.target.current) || "";
const installedModule = () => (S.device && S.device.moduleVersion) || "";

// ---- the plan ----------------------------------------------------------------

export async function loadTarget() {
  const ctx = ctxNow();
  let answers;
  try {
    // Without a reinstall choice the update target is the plan (or, with no
    // package, the panel-only target that says what blocks an update).
    const plan = S.reinstall.panel || S.reinstall.module ? read("Plan", S.reinstall.panel, S.reinstall.module) : read("Target");
    answers = await Promise.all([plan, read("Package"), read("RecoveryImage")]);
  } catch {
    return; // a failure changes nothing
  }
  if (ctxNow() !== ctx) return;
  [S.target, S.pkg] = answers;
  S.recImage = answers[2] || "";
  render();
}

function setReinstall(board, on) {
  S.reinstall[board] = on;
  const ctx = ctxNow();
  read("Plan", S.reinstall.panel, S.reinstall.module)
    .then((t) => {
      if (ctxNow() !== ctx) return;
      S.target = t;
      render();
    })
    .catch(() => {});
}

// ---- the section ----------------------------------------------------------------

// A list of facts: [label, value, optional element after the value].
export const rows = (list) =>
  el("dl", { class: "facts" }, ...list.flatMap(([k, v, extra]) => [el("dt", { text: k }), el("dd", {}, String(v ?? ""), extra || null)]));

function details() {
  const pkg = S.pkg;
  const target = S.target;
  if (combined(pkg, target)) {
    const what = moduleShown()
      ? "panel " + pkg.version + " · Wi-Fi module " + (pkg.espVersion || "")
      : "Panel firmware " + pkg.version;
    return [["Package", pkg.name + " — " + what]];
  }
  const out = [["Panel", installedPanel() || "—"]];
  if (moduleShown()) out.push(["Wi-Fi module", installedModule() || "—"]);
  out.push(["Package", pkg ? pkg.version + " — " + pkg.name : "None chosen"]);
  return out;
}

// The row's texts are paragraphs: as bare spans laid out in the row's grid
// they would not reach the accessibility tree, and a screen reader would
// find nothing of the plan but the Reinstall switch.
function boardRow(board) {
  const label = board.board === "module" ? "Wi-Fi module" : "Panel";
  const badge = el("p", { class: "badge " + actionKind(board), text: actionLabel(board.action) });
  const row = el(
    "div",
    { class: "board", "data-board": board.board },
    el("p", { class: "board-name", text: label }),
    el("p", { class: "board-line", text: boardLine(board) }),
    badge,
  );
  if (board.canReinstall) {
    const id = "reinstall-" + board.board;
    const sw = el("input", { type: "checkbox", role: "switch", id });
    sw.checked = !!S.reinstall[board.board];
    sw.disabled = running() || !!busy();
    sw.addEventListener("change", () => setReinstall(board.board, sw.checked));
    row.append(el("span", { class: "switch-row" }, sw, el("label", { for: id, text: "Reinstall" })));
  }
  return row;
}

let fwKey = "";

function renderFirmware() {
  const inRun = !!S.flash;
  const mainShown = !S.fwOnly;
  show(dom.main, mainShown);
  show(dom.run, inRun);
  if (inRun) renderRun();
  if (!mainShown) return;
  const key = JSON.stringify([S.pkg, S.target, S.reinstall, moduleShown(), installedPanel(), installedModule(), running(), busy()]);
  setEnabled(dom.install, !!S.pkg && !blockedText(S.pkg, S.target, moduleShown()) && !busy() && !running());
  setEnabled(dom.check, !running());
  setEnabled(dom.choose, !running());
  if (key === fwKey) return;
  fwKey = key;
  const pkg = S.pkg;
  const target = S.target;
  const ms = moduleShown();
  const b = planBadge(pkg, target, installedPanel(), ms);
  setText(dom.badge, b.text);
  setClass(dom.badge, "badge " + b.kind);
  dom.details.replaceChildren(rows(details()));
  dom.boards.replaceChildren(...(combined(pkg, target) ? shownBoards(target, ms).map(boardRow) : []));
  const notes = [pkg && pkg.notes, ...((target && target.notes) || [])].filter((n) => n);
  setText(dom.notes, notes.join(" · "));
  setText(dom.blocked, pkg ? blockedText(pkg, target, ms) : "");
  const trust = S.info && S.info.trust;
  show(dom.trust, !trust || !Array.isArray(trust.production) || trust.production.length === 0);
  show(dom.install, !!pkg);
  setText(dom.install, installLabel(pkg, target));
  setText(
    dom.route,
    ms
      ? "Each board is decided on its own: equal versions are skipped, a newer installed version is kept. You can use a local package without internet access."
      : "You can use a local panel package without internet access.",
  );
}

// ---- the run ---------------------------------------------------------------------

function startRun(kind) {
  S.flash = {
    kind,
    stages: runStages(kind, moduleShown()),
    marks: {},
    percent: 0,
    activity: "",
    result: null,
    restore: "", // the settings notice: "" shown, "hidden", or an error text
    run: 0, // the program's number of the run, once known
    told: false, // the program was told its end is shown and its offers settled
  };
  S.flash.withModule = S.flash.stages.some((s) => s.id === "module") || moduleShown();
  // The stage list sits below the plan, often below the fold.
  setTab("device", "firmware").then(() => reveal(dom.run));
  render();
}

function reveal(node) {
  if (!node.hidden && node.getClientRects().length > 0) node.scrollIntoView({ block: "nearest" });
}

export function onFlash(ev) {
  const run = S.flash;
  if (!run && early && ev) early.push(ev);
  if (!run || run.result || !ev) return;
  run.marks[ev.stage] = stageMark(ev.state);
  run.percent = progressPercent(run.stages, ev);
  if (ev.message) run.activity = String(ev.message);
  renderRun();
}

const MARKS = { ok: "✓", fail: "!", active: "…" };

function renderRun() {
  const run = S.flash;
  dom.stages.replaceChildren(
    ...run.stages.map((s) => {
      const mark = run.marks[s.id] || "";
      return el(
        "li",
        { class: "stage " + mark, "data-stage": s.id, "data-mark": mark },
        el("span", { class: "mark" + (mark === "active" && !run.result ? " pulse" : ""), "aria-hidden": "true", text: MARKS[mark] || "" }),
        el("span", { text: s.label }),
      );
    }),
  );
  if (!run.result && Object.values(run.marks).includes("active")) wakePulse();
  dom.bar.style.setProperty("width", run.percent + "%");
  dom.bar.dataset.percent = String(run.percent);
  setText(dom.activity, run.activity);
  const r = run.result;
  show(dom.result, !!r);
  if (!r) return;
  setText(dom.resTitle, resultTitle(run.kind, r));
  setText(dom.resSub, resultSubtitle(r, run.withModule));
  const differ = !!r.settingsDiffer && run.restore !== "hidden";
  show(dom.diff, differ);
  if (differ) {
    setText(dom.diffText, "Settings changed during the update. " + (r.differences || []).join("; "));
    setText(dom.diffError, run.restore);
  }
  show(dom.consent, !!r.backupConsent);
  setText(dom.resLine, resultSettingsLine(r));
}

// Reads the device and status after a run; the run's answers belong to a new context.
async function afterRun() {
  const dev = await read("Device");
  if (dev) S.device = { ...dev, cardId: dev.cardId || (S.device && S.device.cardId) };
  S.status = (await read("GetStatus")) || S.status;
  clearDeviceData();
  newContext();
}

function showResult(result) {
  if (!S.flash) return;
  S.flash.result = result || { ok: false, message: "" };
  render();
  reveal(dom.result);
  settleRun();
}

async function install(button, withoutBackup) {
  const pkg = S.pkg;
  const target = S.target;
  if (!pkg) return;
  if (!withoutBackup && !(await confirmBox("Install firmware?", installText(pkg, target, S.device && S.device.conn === "wifi"), "Install"))) {
    return;
  }
  const system = combined(pkg, target);
  await act(async () => {
    startRun(system ? "system" : "update");
    try {
      const result = system
        ? await api.FlashSystem({ withoutBackup: !!withoutBackup, reinstallPanel: S.reinstall.panel, reinstallModule: S.reinstall.module })
        : await api.Flash(!!withoutBackup);
      if (S.flash) ownRun(S.flash);
      await afterRun();
      S.reinstall = { panel: false, module: false };
      showResult(result);
    } catch (err) {
      S.flash = null;
      ownRun(null, errText(err));
      throw err;
    } finally {
      loadTarget();
    }
  }, button);
}

function restoreSettings(button) {
  act(async () => {
    const ctx = ctxNow();
    let r = null;
    try {
      r = await api.RestoreSettings();
    } finally {
      if (ctxNow() === ctx) takeSettings(r && r.settings);
    }
    if (ctxNow() !== ctx || !S.flash) return;
    const failed = Object.keys((r && r.errors) || {});
    if (failed.length) {
      S.flash.restore = "Not restored: " + failed.join(", ");
      return;
    }
    S.flash.restore = "hidden";
    settleRun();
    toast("Settings restored");
    readSettings(true);
    readPresets(true);
  }, button);
}

function done() {
  if (S.flash) {
    S.flash.dismissed = true;
    settleRun();
  }
  S.flash = null;
  loadTarget();
  render();
}

// ---- what the program keeps of a run ---------------------------------------------
// The program keeps the end of a run for a page loaded again until a page
// has shown it and settled its offers ("Restore my settings" or "Keep",
// "Continue without backup", or "Done"): this page tells it so by the run's
// number.

const offersOpen = (run) =>
  !run.dismissed && ((!!run.result.settingsDiffer && run.restore !== "hidden") || !!run.result.backupConsent);

function tellShown(number) {
  if (number && has("Run")) api.Run(number).catch(() => {});
}

function settleRun(run = S.flash) {
  if (!run || !run.result || run.told || !run.run || offersOpen(run)) return;
  run.told = true;
  tellShown(run.run);
}

// Learns the number of the run this page started, once its answer came:
// `run` is the run shown with its result, or null when its error went to
// the banner (`error`, the text it was given).
async function ownRun(run, error) {
  let view = null;
  try {
    if (has("Run")) view = await api.Run();
  } catch {
    return;
  }
  // A call refused while another run was under way is not kept.
  if (!view || view.running || !view.run) return;
  if (!run) {
    if (view.error === error) tellShown(view.run);
    return;
  }
  run.run = view.run;
  settleRun(run);
}

// ---- a run taken over from the program ----------------------------------------------
// A page loaded again shows the install or recovery the program runs, or
// the one whose answer no page has taken: its progress so far, then its end
// as the page that started it would have shown it.

const RUN_POLL_MS = 1000;
let early = null; // "flash" events that come while the program's run is read

function readRun() {
  if (!has("Run")) return Promise.resolve(null);
  early = [];
  return api.Run().catch(() => null);
}

async function showRun(run) {
  // The stage list follows the plan, as for a run started on this page.
  if (run && !S.flash) await loadTarget();
  const later = early || [];
  early = null;
  if (!run || S.flash) return;
  startRun(run.kind);
  S.flash.run = run.run || 0;
  // Progress reports that came with the run and after it was read; a report
  // seen twice changes nothing.
  for (const ev of [...(run.events || []), ...later]) onFlash(ev);
  if (run.running) watchRun(S.flash);
  else endRun(run);
}

// The answer went to the page that started the run: the program keeps it
// for this one until the run has ended.
async function watchRun(shown) {
  while (S.flash === shown) {
    await new Promise((resolve) => setTimeout(resolve, RUN_POLL_MS));
    if (S.flash !== shown) return;
    let run;
    try {
      run = await api.Run();
    } catch {
      continue;
    }
    if (S.flash !== shown) return;
    if (!run) {
      done();
      return;
    }
    if (!run.running) {
      endRun(run);
      return;
    }
  }
}

async function endRun(run) {
  const kind = S.flash.kind;
  if (run.error !== undefined) {
    S.flash = null;
    showError(run.error);
    tellShown(run.run);
  } else if (kind === "module") {
    showResult(run.result);
    clearModule();
    newContext();
  } else {
    await afterRun();
    if (kind === "recovery" && run.result && run.result.ok) S.fwOnly = null;
    if (kind !== "recovery") S.reinstall = { panel: false, module: false };
    showResult(run.result);
  }
  loadTarget();
}

// ---- recovery --------------------------------------------------------------------

function recoveryDetails() {
  const image = S.recImage
    ? S.recImage
    : S.pkg
      ? S.pkg.name + " has no recovery image (older package format)"
      : "Choose a .vjk file";
  let panel = "—";
  if (S.fwOnly) panel = "In update mode (" + S.fwOnly + ")";
  else if (S.device && connected()) panel = (S.device.label || "") + " on " + (S.device.address || "");
  return [
    ["Firmware", image],
    ["Panel", panel],
  ];
}

let recKey = "";

function renderRecovery() {
  const key = JSON.stringify([S.recImage, S.pkg && S.pkg.name, S.fwOnly, S.device && [S.device.label, S.device.address], connected()]);
  if (key !== recKey) {
    recKey = key;
    dom.recDetails.replaceChildren(rows(recoveryDetails()));
  }
  const canPanel = !!S.recImage && !running() && (!busy() || !!S.fwOnly) && (!!S.fwOnly || (connected() && usb()));
  setEnabled(dom.recPanel, canPanel);
  const system = !!(S.pkg && S.pkg.system);
  setEnabled(dom.recModule, system && !busy() && !running());
  if (system) dom.recModule.removeAttribute("title");
  else dom.recModule.title = "Choose a combined .vjk package first";
  setEnabled(dom.recChoose, !running());
}

async function recoverPanel(button) {
  const image = S.recImage;
  const text =
    "Firmware " +
    image +
    " is written through the RP2040 bootloader" +
    (connected() && usb() ? " (the panel restarts into update mode)" : "") +
    ". Settings are kept. Keep USB connected.";
  if (!(await confirmBox("Start recovery?", text, "Start recovery"))) return;
  await act(async () => {
    startRun("recovery");
    try {
      const result = await api.Recover();
      if (S.flash) ownRun(S.flash);
      await afterRun();
      if (result && result.ok) S.fwOnly = null;
      showResult(result);
    } catch (err) {
      S.flash = null;
      ownRun(null, errText(err));
      throw err;
    } finally {
      loadTarget();
    }
  }, button);
}

async function recoverModule(button) {
  let ports;
  await act(async () => {
    ports = (await api.ModulePorts()) || [];
    if (ports.length === 0) {
      ports = null;
      throw new Error("Connect the Wi-Fi module's own USB port (ESP32-C3) to this computer first. Keep the panel powered.");
    }
  }, button);
  if (!ports) return;
  dom.portSelect.replaceChildren(
    ...ports.map((p) => el("option", { value: p.name, text: p.name + (p.serial ? " · " + p.serial : "") })),
  );
  dom.manual.checked = false;
  setText($("modrec-dlg-error"), "");
  openDialog(dom.modrec);
  const go = await new Promise((resolve) => dom.modrec.addEventListener("close", () => resolve(dom.modrec.returnValue === "ok"), { once: true }));
  if (!go) return;
  const port = dom.portSelect.value;
  const manual = dom.manual.checked;
  const text =
    "Wi-Fi module firmware " +
    ((S.pkg && S.pkg.espVersion) || "") +
    " is written through the module's USB port. Its settings are backed up and kept. Keep the panel powered and the cable connected.";
  if (!(await confirmBox("Recover the Wi-Fi module?", text, "Start recovery"))) return;
  await act(async () => {
    startRun("module");
    try {
      const result = await api.RecoverModule(port, manual);
      if (S.flash) ownRun(S.flash);
      showResult(result);
      clearModule();
      newContext();
    } catch (err) {
      S.flash = null;
      ownRun(null, errText(err));
      throw err;
    } finally {
      loadTarget();
    }
  }, button);
}

function choosePackage(button) {
  act(async () => {
    const pkg = await api.ChoosePackage();
    if (!pkg) return;
    S.pkg = pkg;
    toast("Package " + pkg.name + " loaded");
    await loadTarget();
  }, button);
}

// ---- online checks ------------------------------------------------------------------

// The device context a firmware offer belongs to; empty unless a connected
// device is shown.
function offerContext() {
  if (S.view !== "device" || S.fwOnly || !connected()) return "";
  const d = S.device;
  return [d.id, d.conn, d.address, d.firmware, d.moduleVersion, d.accessory, S.ctxGen].join("|");
}

export async function checkFirmwareRelease() {
  if (!has("CheckUpdates")) return;
  const seq = ++chk.fwSeq;
  const ctx = offerContext();
  chk.fw = null;
  chk.fwError = "";
  chk.fwPending = true;
  chk.fwCtx = ctx;
  drawOffers();
  try {
    const answer = await api.CheckUpdates();
    if (seq !== chk.fwSeq) return;
    if (offerContext() === ctx) chk.fw = answer;
  } catch (err) {
    if (seq !== chk.fwSeq) return;
    if (offerContext() === ctx) chk.fwError = "Firmware: " + errText(err);
  }
  chk.fwPending = false;
  drawOffers();
}

export async function checkAppRelease() {
  if (!has("CheckAppUpdate")) return;
  const seq = ++chk.appSeq;
  chk.appPending = true;
  chk.appError = "";
  drawOffers();
  try {
    const answer = await api.CheckAppUpdate();
    if (seq !== chk.appSeq) return;
    chk.app = answer;
  } catch (err) {
    if (seq !== chk.appSeq) return;
    chk.app = null;
    chk.appError = errText(err);
  }
  chk.appPending = false;
  drawOffers();
}

const fwDismissKey = (c) =>
  [(S.device && (S.device.panelSerial || S.device.id)) || "", c.fwVersion || "", c.espVersion || ""].join("|");

function fwOfferShown() {
  const ctx = offerContext();
  const c = chk.fw;
  if (!c || !ctx || chk.fwCtx !== ctx || flashing() || running() || chk.dismissedFw.has(fwDismissKey(c))) return "";
  return fwOfferText(c, installedPanel(), installedModule(), moduleTabs());
}

function drawOffers() {
  const ctx = offerContext();
  if (ctx && ctx !== chk.fwCtx && has("CheckUpdates") && !running() && !flashing()) {
    checkFirmwareRelease();
    return;
  }
  const app = chk.app;
  const appShown = !!app && !!app.appNewer && !chk.dismissedApp.has(app.appVersion);
  show($("app-offer"), appShown);
  if (appShown) setText($("app-offer-text"), "Control Panel " + app.appVersion + " is available.");
  const fw = fwOfferShown();
  show($("fw-offer"), !!fw);
  if (fw) setText($("fw-offer-text"), fw);
  if (dom.fwDlg.open) drawFwDialog();
  if (dom.appDlg.open) drawAppDialog();
  if (dom.setDlg.open) drawSettings();
}

// ---- the "Firmware update" dialog -----------------------------------------------------

const dl = { running: false, gen: 0 };

function checkIsShownDevice() {
  const ctx = offerContext();
  return !!ctx && chk.fwCtx === ctx;
}

function drawFwDialog() {
  const c = chk.fw;
  setText(dom.fwState, chk.fwPending ? "Checking for firmware updates…" : chk.fwError);
  show(dom.fwBody, !!c && !chk.fwPending);
  if (c && !chk.fwPending) {
    const mine = checkIsShownDevice();
    setText(dom.fwTitle, mine ? (S.device.name || S.device.label || "Connected KR4") : "KR4 firmware");
    const ms = moduleTabs();
    const b = fwBadge(c, mine ? installedPanel() : "", mine ? installedModule() : "", ms && mine);
    setText(dom.fwBadge, b.text);
    setClass(dom.fwBadge, "badge " + b.kind);
    setText(dom.fwVersions, fwVersions(c, mine ? installedPanel() : "", mine ? installedModule() : "", ms && mine));
    setText(dom.fwNotes, c.fwNotes || "");
    show(dom.fwGo, !!c.fwVersion);
    setText(dom.fwGo, c.fwLoaded ? "Review installation" : mine ? "Download and review installation" : "Download and use");
  }
  setEnabled(dom.fwGo, !dl.running && !chk.fwPending);
  show(dom.fwProgress, dl.running);
}

function openFirmwareUpdate() {
  setText(dom.fwError, "");
  setText(dom.fwDlText, "");
  dom.fwBar.style.setProperty("width", "0%");
  openDialog(dom.fwDlg);
  checkFirmwareRelease();
  drawFwDialog();
}

async function fwGo() {
  const c = chk.fw;
  if (!c) return;
  const gen = dlgGen(dom.fwDlg);
  const ctx = offerContext();
  const mine = checkIsShownDevice();
  if (c.fwLoaded) {
    dom.fwDlg.close();
    if (mine) setTab("device", "firmware");
    return;
  }
  setText(dom.fwError, "");
  dl.running = true;
  drawFwDialog();
  try {
    const pkg = await api.DownloadUpdate();
    if (pkg) S.pkg = pkg;
    toast("Firmware " + ((pkg && pkg.version) || c.fwVersion) + " downloaded and loaded");
    if (dom.fwDlg.open && dlgGen(dom.fwDlg) === gen && offerContext() === ctx) {
      dom.fwDlg.close();
      if (mine) setTab("device", "firmware");
    }
  } catch (err) {
    if (dom.fwDlg.open && dlgGen(dom.fwDlg) === gen) setText(dom.fwError, errText(err));
  } finally {
    dl.running = false;
    if (dom.fwDlg.open) drawFwDialog();
  }
}

function onDownload(p) {
  if (!dl.running) return;
  const d = downloadProgress((p && p.done) || 0, (p && p.total) || 0);
  if (!d) return;
  dom.fwBar.style.setProperty("width", d.percent + "%");
  setText(dom.fwDlText, d.text);
}

// ---- the "Control Panel update" dialog ---------------------------------------------------

function drawAppDialog() {
  const c = chk.app;
  setText(dom.appState, chk.appPending ? "Checking for app updates…" : chk.appError ? "Control Panel: " + chk.appError : "");
  const ready = !!c && !chk.appPending;
  show(dom.appBody, ready);
  if (ready) {
    setText(dom.appHead, appHeadline(c));
    setText(dom.appInstalled, "Installed version " + (c.current || S.info.version || ""));
    setText(dom.appNotes, c.appNewer ? c.appNotes || "" : "");
  }
  show(dom.appGo, ready && !!c.appNewer && !!c.appPage);
}

function openAppUpdate() {
  setText(dom.appError, "");
  openDialog(dom.appDlg);
  checkAppRelease();
  drawAppDialog();
}

function appGo(button) {
  const page = chk.app && chk.app.appPage;
  if (!page) return;
  const gen = dlgGen(dom.appDlg);
  button.disabled = true;
  api
    .OpenAppInstaller(page)
    .catch((err) => {
      if (dom.appDlg.open && dlgGen(dom.appDlg) === gen) setText(dom.appError, errText(err));
    })
    .finally(() => {
      button.disabled = false;
    });
}

// ---- the "App settings" dialog -------------------------------------------------------------

const src = { saved: null, saving: null }; // saving: the source being saved

function drawSettings() {
  const saved = src.saved || { repository: "", channel: "production" };
  const shown = src.saving || saved;
  for (const r of dom.channels) {
    r.checked = r.value === (shown.channel === "beta" ? "beta" : "production");
    r.disabled = !!src.saving;
  }
  setText(dom.setInstalled, "Installed version " + (S.info.version || ""));
  setText(
    dom.setStatus,
    appStatusLine({ saving: !!src.saving, pending: chk.appPending, error: chk.appError, check: chk.app, channel: saved.channel }),
  );
  show(dom.setReview, !src.saving && !!chk.app && !!chk.app.appNewer);
  setEnabled(dom.checkNow, !src.saving && !chk.appPending);
  dom.repo.disabled = !!src.saving;
  setEnabled(dom.applyRepo, !src.saving && dom.repo.value.trim() !== saved.repository);
  setEnabled(dom.defaultRepo, !src.saving);
  setEnabled(dom.logsBtn, !src.saving);
  for (const b of dom.setDlg.querySelectorAll("[data-close]")) b.disabled = !!src.saving;
}

async function openSettings() {
  try {
    src.saved = (await read("UpdateSource")) || { repository: "", channel: "production" };
  } catch (err) {
    showError(err);
    return;
  }
  dom.repo.value = src.saved.repository || "";
  setText(dom.setError, "");
  openDialog(dom.setDlg);
  drawSettings();
}

async function saveSource(change) {
  if (src.saving) return;
  const next = { ...(src.saved || { repository: "", channel: "production" }), ...change };
  src.saving = next;
  setText(dom.setError, "");
  drawSettings();
  try {
    src.saved = (await api.SetUpdateSource(next)) || next;
    dom.repo.value = src.saved.repository || "";
    src.saving = null;
    checkFirmwareRelease();
    checkAppRelease();
  } catch (err) {
    src.saving = null;
    setText(dom.setError, errText(err));
    dom.repo.value = (src.saved && src.saved.repository) || "";
  }
  drawSettings();
}

function openLogs() {
  setText(dom.setError, "");
  api.OpenLogsFolder().catch((err) => setText(dom.setError, errText(err)));
}

// ---- building ------------------------------------------------------------------------------

function buildSection() {
  const sec = $("sec-firmware");
  dom.badge = el("p", { class: "badge", id: "fw-badge" });
  dom.details = el("div", { id: "fw-details" });
  dom.boards = el("div", { class: "boards", id: "fw-boards" });
  dom.notes = el("p", { class: "muted small", id: "fw-notes" });
  dom.blocked = el("p", { class: "line warn", id: "fw-blocked" });
  dom.trust = el("p", {
    class: "notice warn",
    id: "fw-trust",
    text: "This Control Panel build has no release signing key, so it cannot verify or install firmware packages.",
  });
  dom.install = el("button", { type: "button", class: "primary", id: "fw-install" });
  dom.check = el("button", { type: "button", id: "fw-check", text: "Check for updates" });
  dom.choose = el("button", { type: "button", id: "fw-choose", text: "Choose a .vjk file…" });
  dom.route = el("p", { class: "muted small", id: "fw-route" });
  dom.main = el(
    "div",
    { class: "sec-body", id: "fw-main" },
    el("p", { class: "muted", text: "Review installed firmware and choose an update." }),
    dom.trust,
    el("article", { class: "card-box" }, el("div", { class: "sec-head" }, el("h3", { text: "Firmware" }), dom.badge), dom.details, dom.boards, dom.notes, dom.blocked),
    el("div", { class: "btn-row" }, dom.install, dom.check, dom.choose),
    dom.route,
  );

  dom.stages = el("ol", { class: "stages", id: "run-stages" });
  dom.bar = el("div", { class: "bar", id: "run-bar" });
  dom.activity = el("p", { class: "line", id: "run-activity", role: "status" });
  dom.resTitle = el("h3", { id: "run-title" });
  dom.resSub = el("p", { class: "line", id: "run-sub" });
  dom.diffText = el("p", { id: "run-diff-text" });
  dom.diffError = el("p", { class: "dlg-error", id: "run-diff-error" });
  dom.restore = el("button", { type: "button", id: "run-restore", text: "Restore my settings" });
  dom.keep = el("button", { type: "button", id: "run-keep", text: "Keep" });
  dom.diff = el("div", { class: "notice warn", id: "run-diff" }, dom.diffText, dom.diffError, el("div", { class: "btn-row" }, dom.restore, dom.keep));
  dom.noBackup = el("button", { type: "button", id: "run-nobackup", text: "Continue without backup" });
  dom.consent = el(
    "div",
    { class: "notice warn", id: "run-consent" },
    el("p", {}, el("b", { text: "No settings backup." }), " Nothing was written to the panel. Retry, or continue without a backup of its settings."),
    dom.noBackup,
  );
  dom.resLine = el("p", { class: "muted small", id: "run-settings" });
  dom.done = el("button", { type: "button", class: "primary", id: "run-done", text: "Done" });
  dom.result = el("div", { id: "run-result" }, dom.resTitle, dom.resSub, dom.diff, dom.consent, dom.resLine, dom.done);
  dom.run = el(
    "article",
    { class: "card-box run", id: "fw-run" },
    dom.stages,
    el("div", { class: "progress wide", id: "run-progress" }, dom.bar),
    dom.activity,
    dom.result,
  );
  sec.append(dom.main, dom.run);

  dom.install.addEventListener("click", (ev) => install(ev.currentTarget, false));
  dom.check.addEventListener("click", openFirmwareUpdate);
  dom.choose.addEventListener("click", (ev) => choosePackage(ev.currentTarget));
  dom.restore.addEventListener("click", (ev) => restoreSettings(ev.currentTarget));
  dom.keep.addEventListener("click", () => {
    if (S.flash) S.flash.restore = "hidden";
    settleRun();
    render();
  });
  dom.noBackup.addEventListener("click", (ev) => {
    if (S.flash) S.flash.dismissed = true;
    settleRun();
    install(ev.currentTarget, true);
  });
  dom.done.addEventListener("click", done);
}

function buildRecovery() {
  const box = $("recovery-details");
  dom.recDetails = el("div", { id: "rec-details" });
  dom.recPanel = el("button", { type: "button", id: "rec-panel", text: "Panel recovery" });
  dom.recModule = el("button", { type: "button", id: "rec-module", text: "Wi-Fi module recovery" });
  dom.recChoose = el("button", { type: "button", id: "rec-choose", text: "Choose a .vjk file…" });
  box.append(
    el(
      "div",
      { class: "sec-body", id: "rec-box" },
      el("p", {
        class: "muted",
        text: "Use recovery when a board cannot start normally. A physical USB connection is required; the Wi-Fi module is recovered through its own USB port.",
      }),
      dom.recDetails,
      el("div", { class: "btn-row" }, dom.recPanel, dom.recModule, dom.recChoose),
    ),
  );
  dom.recPanel.addEventListener("click", (ev) => recoverPanel(ev.currentTarget));
  dom.recModule.addEventListener("click", (ev) => recoverModule(ev.currentTarget));
  dom.recChoose.addEventListener("click", (ev) => choosePackage(ev.currentTarget));

  dom.portSelect = el("select", { id: "modrec-port" });
  dom.manual = el("input", { type: "checkbox", id: "modrec-manual" });
  dom.modrec = buildDialog(
    "modrec-dlg",
    "Wi-Fi module recovery",
    [
      el("div", { class: "field" }, el("label", { for: "modrec-port", text: "Module USB port" }), dom.portSelect),
      el("div", { class: "switch-row" }, dom.manual, el("label", { for: "modrec-manual", text: "Manual boot mode (hold BOOT, pulse EN or cycle power, release BOOT)" })),
    ],
    [closeButton("Cancel"), closeButton("Continue", "ok")],
  );
}

function buildDialogs() {
  // Firmware update.
  dom.fwState = el("p", { class: "line", id: "fwupd-state", role: "status" });
  dom.fwTitle = el("h3", { id: "fwupd-device" });
  dom.fwBadge = el("p", { class: "badge", id: "fwupd-badge" });
  dom.fwVersions = el("p", { class: "line", id: "fwupd-versions" });
  dom.fwNotes = el("p", { class: "notes", id: "fwupd-notes" });
  dom.fwBody = el("div", { id: "fwupd-body" }, el("div", { class: "sec-head" }, dom.fwTitle, dom.fwBadge), dom.fwVersions, dom.fwNotes);
  dom.fwBar = el("div", { class: "bar", id: "fwupd-bar" });
  dom.fwDlText = el("p", { class: "progress-text", id: "fwupd-progress-text" });
  dom.fwProgress = el("div", { class: "btn-row", id: "fwupd-progress" }, el("div", { class: "progress" }, dom.fwBar), dom.fwDlText);
  dom.fwGo = el("button", { type: "button", class: "primary", id: "fwupd-go" });
  dom.fwDlg = buildDialog("fwupd-dlg", "Firmware update", [dom.fwState, dom.fwBody, dom.fwProgress], [closeButton("Close"), dom.fwGo]);
  dom.fwError = $("fwupd-dlg-error");
  dom.fwDlg.addEventListener("cancel", (ev) => {
    if (dl.running) ev.preventDefault();
  });
  dom.fwGo.addEventListener("click", fwGo);

  // Control Panel update.
  dom.appState = el("p", { class: "line", id: "appupd-state", role: "status" });
  dom.appHead = el("h3", { id: "appupd-head" });
  dom.appInstalled = el("p", { class: "muted", id: "appupd-installed" });
  dom.appNotes = el("p", { class: "notes", id: "appupd-notes" });
  dom.appBody = el("div", { id: "appupd-body" }, dom.appHead, dom.appInstalled, dom.appNotes);
  dom.appGo = el("button", { type: "button", class: "primary", id: "appupd-go", text: "Download update and restart" });
  dom.appDlg = buildDialog("appupd-dlg", "Control Panel update", [dom.appState, dom.appBody], [closeButton("Close"), dom.appGo]);
  dom.appError = $("appupd-dlg-error");
  dom.appGo.addEventListener("click", (ev) => appGo(ev.currentTarget));

  // App settings.
  dom.channels = ["production", "beta"].map((v) => el("input", { type: "radio", name: "channel", id: "channel-" + v, value: v }));
  dom.setInstalled = el("p", { class: "muted", id: "appset-installed" });
  dom.checkNow = el("button", { type: "button", id: "appset-check", text: "Check now" });
  dom.setStatus = el("p", { class: "line", id: "appset-status", role: "status" });
  dom.setReview = el("button", { type: "button", class: "link", id: "appset-review", text: "Review update" });
  dom.repo = el("input", { type: "url", id: "appset-repo", autocomplete: "off", spellcheck: "false" });
  dom.applyRepo = el("button", { type: "button", id: "appset-apply", text: "Apply URL" });
  dom.defaultRepo = el("button", { type: "button", id: "appset-default", text: "Restore default" });
  dom.logsBtn = el("button", { type: "button", id: "appset-logs", text: "Open logs folder" });
  dom.setDlg = buildDialog(
    "appset-dlg",
    "App settings",
    [
      el("h3", { text: "Release channel" }),
      el("p", { class: "muted small", text: "For Control Panel and firmware updates." }),
      el(
        "div",
        { class: "btn-row", role: "radiogroup", "aria-label": "Release channel" },
        dom.channels[0],
        el("label", { for: "channel-production", text: channelName("production") }),
        dom.channels[1],
        el("label", { for: "channel-beta", text: channelName("beta") }),
      ),
      el("h3", { text: "Control Panel updates" }),
      el("div", { class: "btn-row" }, dom.setInstalled, dom.checkNow),
      el("div", { class: "btn-row" }, dom.setStatus, dom.setReview),
      el("h3", {}, el("label", { for: "appset-repo", text: "Repository URL" })),
      dom.repo,
      el("div", { class: "btn-row" }, dom.applyRepo, dom.defaultRepo),
      el("h3", { text: "Diagnostics" }),
      dom.logsBtn,
    ],
    [closeButton("Close")],
  );
  dom.setError = $("appset-dlg-error");
  dom.setDlg.addEventListener("cancel", (ev) => {
    if (src.saving) ev.preventDefault();
  });
  for (const r of dom.channels) {
    r.addEventListener("change", () => {
      if (r.checked && src.saved && r.value !== src.saved.channel) saveSource({ channel: r.value });
    });
  }
  dom.checkNow.addEventListener("click", checkAppRelease);
  dom.setReview.addEventListener("click", () => {
    dom.setDlg.close();
    openAppUpdate();
  });
  dom.repo.addEventListener("input", drawSettings);
  dom.applyRepo.addEventListener("click", () => saveSource({ repository: dom.repo.value.trim() }));
  dom.defaultRepo.addEventListener("click", () => {
    const def = (S.info && S.info.defaultRepository) || "";
    dom.repo.value = def;
    if (src.saved && def !== src.saved.repository) saveSource({ repository: def });
    else drawSettings();
  });
  dom.logsBtn.addEventListener("click", openLogs);
}

export function initFirmware() {
  buildSection();
  buildRecovery();
  buildDialogs();
  const cog = $("app-settings");
  cog.hidden = false;
  cog.addEventListener("click", openSettings);
  $("app-offer-review").addEventListener("click", openAppUpdate);
  $("app-offer-dismiss").addEventListener("click", () => {
    if (chk.app) chk.dismissedApp.add(chk.app.appVersion);
    drawOffers();
  });
  $("fw-offer-review").addEventListener("click", openFirmwareUpdate);
  $("fw-offer-dismiss").addEventListener("click", () => {
    if (chk.fw) chk.dismissedFw.add(fwDismissKey(chk.fw));
    drawOffers();
  });
  onEvent("download", onDownload);
  hooks.loadTarget = loadTarget;
  hooks.onFlash = onFlash;
  hooks.readRun = readRun;
  hooks.showRun = showRun;
  hooks.checkFirmwareOffer = () => {
    if (chk.fwPending && chk.fwCtx === offerContext()) return;
    checkFirmwareRelease();
  };
  hooks.startUpdateChecks = () => {
    checkAppRelease();
    checkFirmwareRelease();
  };
  const before = hooks.everyRender;
  hooks.everyRender = () => {
    before();
    drawOffers();
  };
  hooks.renderSection.firmware = renderFirmware;
  hooks.renderRecovery = renderRecovery;
}
