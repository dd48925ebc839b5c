// The page's skeleton: the two views, the header, the tabs and sections of
// the device view, the program's events, the timers and the module reads.

import { api, has, onEvent } from "./bridge.js";
import { deviceSubline, deviceTitle, downloadProgress, stateBadge } from "./format.js";
import {
  S,
  OLD_SECTIONS,
  SECTIONS,
  busy,
  caps,
  clearDeviceData,
  clearModule,
  conn,
  connected,
  ctxNow,
  flashing,
  listedSections,
  mergeModule,
  modSections,
  moduleRoute,
  moduleTabs,
  newContext,
} from "./state.js";
import {
  $,
  act,
  anyDialogOpen,
  el,
  errText,
  openDialog,
  setAttr,
  setClass,
  setEnabled,
  setText,
  show,
  showBanner,
  showError,
  toast,
} from "./helpers.js";
import { clearMotion, controlHooks, renderControl, stopCover } from "./control.js";
import { closeMenu, homeHooks, refreshCards } from "./home.js";
import { wakePulse } from "./pulse.js";
import { drawRouteSwitch, keepRouteReads, routeHooks, routeTick } from "./route.js";
import { loadPresets, loadSettings } from "./settings.js";
import { pushLog } from "./fw_rules.js";

const now = () => performance.now();
const LIST_MS = 2000;
const FIRST_LIST_MS = 1500;
const MODULE_TICK_MS = 500;
const TABS = ["control", "asiair", "alpaca", "wifi", "device"];
const MODULE_TAB_SET = new Set(["asiair", "alpaca", "wifi"]);

// Hooks of the later views (settings editors, module tabs, firmware).
export const hooks = {
  leaveCable: async () => true, // false keeps the unsaved cable draft
  dropCable: () => {},
  closePresetEditor: () => {},
  cancelWifiForms: () => {},
  checkFirmwareOffer: () => {},
  startUpdateChecks: () => {},
  searching: () => false, // an ASIAIR search or a Wi-Fi scan runs on this tab
  enterTab: () => {}, // a tab is entered
  everyRender: () => {}, // before each redraw, whatever view is shown
  onFlash: () => {},
  readRun: async () => null, // the program's run as a page loaded again finds it
  showRun: () => {}, // shows that run (null: none)
  onLog: () => {},
  loadTarget: () => readPlan(),
  renderTab: {}, // tab -> function
  renderSection: {}, // section key -> function
};

// ---- reads -------------------------------------------------------------------

async function readGuarded(op, store) {
  if (!has(op)) return false;
  const ctx = ctxNow();
  try {
    const value = await api[op]();
    if (ctxNow() !== ctx) return false;
    store(value, "");
  } catch (err) {
    if (ctxNow() !== ctx) return false;
    store(undefined, errText(err));
  }
  render();
  return true;
}

// The settings and presets reads of the editors (one in flight per context).
export const readSettings = (quiet) => loadSettings(quiet);
export const readPresets = (quiet) => loadPresets(quiet);

function readPlan() {
  return readGuarded("Plan", (v, e) => {
    if (!e) S.target = v;
  });
}

// One read of the module state for the current tab.
export async function loadModule(quiet) {
  if (!S.device || !moduleRoute() || !has("ModuleState")) {
    render();
    return;
  }
  const ctx = ctxNow();
  const seq = ++S.modSeq;
  S.moduleAt = now();
  S.moduleLoading += 1;
  try {
    const answer = await api.ModuleState(modSections(S.tab));
    if (ctxNow() !== ctx) return;
    if (mergeModule(answer || {}, seq, ctx)) S.apReveal = undefined;
    S.moduleError = "";
    render();
  } catch (err) {
    if (ctxNow() !== ctx) return;
    S.moduleError = errText(err);
    if (!quiet) showError(err);
    render();
  } finally {
    if (ctxNow() === ctx) S.moduleLoading -= 1;
  }
}

// The page's periodic timers run only while they can have work: the device
// list's while the home view is shown, the 500 ms tick while the device view
// shows a tab whose module it refreshes, and the route switch's reads while
// Information is shown. What else they wait for (no dialog, no read in
// flight, the cover still) is looked at on each tick.
const timers = { started: false, list: 0, tick: 0 };

// A module tab refreshes fast while an ASIAIR search or connection or a
// Wi-Fi scan runs on it.
function moduleFast() {
  const asiair = (S.module && S.module.asiair) || {};
  const state = typeof asiair.connection === "string" ? asiair.connection : (asiair.connection || {}).state;
  return (S.tab === "asiair" && (state === "Connecting" || state === "Retrying")) || hooks.searching(S.tab);
}

function tickHasWork() {
  if (S.view !== "device") return false;
  // Over USB a module tab has no idle refresh.
  if (MODULE_TAB_SET.has(S.tab)) return conn() === "wifi" || moduleFast();
  return S.tab === "control" && conn() === "wifi" && moduleTabs();
}

function keepTimer(name, wanted, fn, ms) {
  if (wanted && !timers[name]) timers[name] = setInterval(fn, ms);
  if (!wanted && timers[name]) {
    clearInterval(timers[name]);
    timers[name] = 0;
  }
}

function syncTimers() {
  if (!timers.started) return;
  keepTimer("list", S.view === "home", () => {
    if (S.view === "home" && !anyDialogOpen()) refreshCards();
  }, LIST_MS);
  keepTimer("tick", tickHasWork(), moduleTick, MODULE_TICK_MS);
  keepRouteReads(S.view === "device" && S.tab === "device" && S.sec === "info" && !!S.device);
}

// The module refresh, every 500 ms.
function moduleTick() {
  if (S.view !== "device" || (!MODULE_TAB_SET.has(S.tab) && S.tab !== "control")) return;
  if (!moduleRoute() || S.moduleLoading > 0 || S.pending > 0 || anyDialogOpen() || S.status.moving) return;
  const since = now() - (S.moduleAt ?? -Infinity);
  if (S.tab === "control") {
    if (conn() !== "wifi" || !moduleTabs()) return;
    if (since >= (S.status.healthy ? 10000 : 2000)) loadModule(true);
    return;
  }
  const fast = moduleFast();
  if (fast ? since >= 1000 : conn() === "wifi" && since >= 5000) loadModule(true);
}

// ---- views -------------------------------------------------------------------

// Answers the device list's refresh, settled once the list is drawn.
export function showHome() {
  hooks.dropCable();
  S.view = "home";
  S.fwOnly = null;
  S.flash = null;
  S.target = null;
  $("device").hidden = true;
  $("home").hidden = false;
  window.scrollTo(0, 0);
  const listed = refreshCards();
  render();
  return listed;
}

export function showDevice(tab, keepSection) {
  closeMenu();
  S.view = "device";
  $("home").hidden = true;
  $("device").hidden = false;
  clearMotion();
  if (!keepSection) S.sec = S.fwOnly ? "support" : "info";
  setTab(S.fwOnly ? "device" : tab || "control");
}

// What follows a successful connect or route switch.
export async function afterConnect(tab, keepSection) {
  const ctx = ctxNow();
  await views;
  if (has("Package")) {
    try {
      const pkg = await api.Package();
      if (ctxNow() === ctx) S.pkg = pkg;
    } catch {
      // the package stays as it was
    }
  }
  if (ctxNow() !== ctx) return;
  showDevice(tab, keepSection);
  hooks.checkFirmwareOffer();
  readPresets(true);
}

export async function setTab(tab, sec) {
  let next = tab;
  if (S.fwOnly) next = "device";
  if (MODULE_TAB_SET.has(next) && !moduleTabs()) next = "control";
  if (S.tab === "device" && S.sec === "cable" && next !== "device" && !(await hooks.leaveCable())) return;
  const leavingWifi = S.tab === "wifi" && next !== "wifi";
  const entering = S.tab !== next;
  S.tab = next;
  for (const b of document.querySelectorAll("#tabs [role=tab]")) {
    const on = b.dataset.tab === next;
    setAttr(b, "aria-selected", on ? "true" : "false");
    if (b.tabIndex !== (on ? 0 : -1)) b.tabIndex = on ? 0 : -1;
    b.classList.toggle("current", on);
  }
  for (const t of TABS) show($("tab-" + t), t === next);
  if (leavingWifi) {
    S.apReveal = undefined;
    hooks.cancelWifiForms();
  }
  if (entering) hooks.enterTab(next);
  if (MODULE_TAB_SET.has(next) && entering) loadModule();
  else if (next === "control" && moduleTabs() && moduleRoute() && !S.module && S.moduleLoading === 0) loadModule(true);
  if (next === "device") {
    await setSection(sec || S.sec);
    return;
  }
  render();
}

export async function setSection(key, focus) {
  let k = key;
  let recovery = false;
  if (Object.hasOwn(OLD_SECTIONS, k)) {
    recovery = !!OLD_SECTIONS[k].recovery;
    k = OLD_SECTIONS[k].key;
  }
  if (!listedSections().includes(k)) k = S.fwOnly ? "support" : "info";
  if (S.sec === "cable" && k !== "cable" && !(await hooks.leaveCable())) return;
  if (recovery) $("recovery-details").open = true;
  S.sec = k;
  for (const node of document.querySelectorAll(".sec")) node.hidden = node.id !== "sec-" + k;
  $("sections-dlg").open && $("sections-dlg").close();
  if ((k === "cable" || k === "advanced") && connected() && !S.settings) readSettings();
  if (k === "presets") readPresets();
  if (k === "firmware" || k === "support") hooks.loadTarget();
  if (k === "info") routeTick(true);
  render();
  if (focus) {
    const h = document.querySelector("#sec-" + k + " h2");
    if (h) h.focus();
  }
}

// ---- drawing -----------------------------------------------------------------

function drawHeader() {
  const inDevice = S.view === "device";
  const block = $("devblock");
  show(block, inDevice);
  if (inDevice) {
    const badge = $("dev-badge");
    if (S.fwOnly) {
      setText($("dev-name"), "KR4 · update mode");
      setText($("dev-sub"), S.fwOnly);
      setText(badge, "Recovery");
      setClass(badge, "badge warn");
    } else if (S.device) {
      setText($("dev-name"), deviceTitle(S.device));
      setText($("dev-sub"), deviceSubline(S.device));
      const b = stateBadge({
        connected: connected(),
        busy: busy(),
        healthy: !!S.status.healthy,
        moving: !!S.status.moving,
        direction: S.status.direction,
        conn: conn(),
      });
      setText(badge, b.text);
      setClass(badge, "badge " + b.kind + (b.pulse ? " pulse" : ""));
      if (b.pulse) wakePulse();
    }
  }
  show($("stop-btn"), inDevice && connected() && !!caps().motor);
  show($("disconnect-btn"), inDevice);
  show($("close-btn"), !inDevice);
}

function drawTabs() {
  const mt = moduleTabs();
  for (const b of document.querySelectorAll("#tabs [role=tab]")) {
    const t = b.dataset.tab;
    const visible = S.fwOnly ? t === "device" : !MODULE_TAB_SET.has(t) || mt;
    show(b, visible);
  }
  show($("update-notice"), !!S.fwOnly);
}

const menuKeys = new WeakMap(); // box -> what its menu shows

function sectionMenu(box) {
  const listed = listedSections();
  const key = listed.join(",") + "|" + S.sec;
  if (menuKeys.get(box) === key) return;
  menuKeys.set(box, key);
  const groups = [];
  for (const g of SECTIONS) {
    const items = g.items.filter((i) => listed.includes(i.key));
    if (items.length === 0) continue;
    const buttons = items.map((i) => {
      const b = el("button", {
        type: "button",
        class: i.key === S.sec ? "sec-item current" : "sec-item",
        "aria-current": i.key === S.sec ? "page" : null,
        "data-sec": i.key,
        text: i.label,
      });
      b.addEventListener("click", () => setSection(i.key, true));
      return b;
    });
    groups.push(el("div", { class: "sec-group" }, el("div", { class: "sec-group-title", text: g.group }), ...buttons));
  }
  box.replaceChildren(...groups);
}

function drawDeviceTab() {
  sectionMenu($("sec-menu"));
  if ($("sections-dlg").open) sectionMenu($("sec-sheet"));
  if (S.sec === "info") drawRouteSwitch();
  const fn = hooks.renderSection[S.sec];
  if (fn) fn();
}

export function render() {
  if (S.view === "device" && MODULE_TAB_SET.has(S.tab) && !moduleTabs()) {
    setTab("control");
    return;
  }
  hooks.everyRender();
  drawHeader();
  syncTimers();
  if (S.view !== "device") return;
  drawTabs();
  setEnabled($("disconnect-btn"), !flashing());
  if (S.tab === "control") renderControl();
  else if (S.tab === "device") drawDeviceTab();
  else if (hooks.renderTab[S.tab]) hooks.renderTab[S.tab]();
}

// ---- actions -----------------------------------------------------------------

function disconnect(button) {
  if (flashing()) return;
  act(async () => {
    if (!(await hooks.leaveCable())) return;
    await api.Disconnect();
    S.device = null;
    clearDeviceData();
    newContext();
    S.apReveal = undefined;
    S.status = (await api.GetStatus()) || {};
    showHome();
  }, button);
}

// ---- events ------------------------------------------------------------------

function onStatus(st) {
  const before = busy();
  S.status = st && typeof st === "object" ? st : {};
  statusSeq += 1;
  const after = busy();
  if (following && after !== "reconnecting") {
    following = false;
    adoptDevice();
  }
  if ((S.device || S.fwOnly) && (before === "reconnecting") !== (after === "reconnecting")) {
    hooks.dropCable();
    hooks.closePresetEditor();
    newContext();
    clearDeviceData();
    if (before === "reconnecting" && connected() && S.view === "device") {
      hooks.checkFirmwareOffer();
      readSettings(true);
      readPresets(true);
      if (moduleRoute()) loadModule(true);
    }
  }
  if (S.view === "device") render();
}

function onDevice(info) {
  if (!S.device || !info || info.id !== S.device.id) return;
  const tabsBefore = moduleTabs();
  const next = { ...info };
  for (const k of ["cardId", "module", "name"]) if (!next[k]) next[k] = S.device[k];
  S.device = next;
  if (moduleTabs() !== tabsBefore) {
    newContext();
    clearModule();
    if (S.reinstall) S.reinstall.module = false;
    S.target = null;
    if (S.view === "device" && S.tab === "device" && S.sec === "firmware") hooks.loadTarget();
  }
  render();
}

function onLost(reason) {
  following = false;
  if (flashing()) return;
  showBanner("Connection lost: " + String(reason ?? ""));
  S.device = null;
  clearDeviceData();
  newContext();
  S.apReveal = undefined;
  showHome();
}

function onLog(line) {
  if (!line || typeof line !== "object") return;
  pushLog(S.logs, line);
  hooks.onLog(line);
}

function onDownload(p) {
  const d = downloadProgress((p && p.done) || 0, (p && p.total) || 0);
  if (!d) return;
  $("app-progress").hidden = false;
  $("app-progress-bar").style.setProperty("width", d.percent + "%");
  setText($("app-progress-text"), d.text);
}

function onPackage(pkg) {
  S.pkg = pkg;
  toast("Firmware package " + ((pkg && pkg.name) || "") + " loaded");
  if (S.view === "device" && !S.fwOnly) setTab("device", "firmware");
}

// ---- keyboard ----------------------------------------------------------------

function onKey(ev) {
  if (ev.key === "Escape") {
    if (closeMenu()) return;
    if (S.view === "device" && connected() && caps().motor && !anyDialogOpen()) stopCover($("stop-btn"));
  }
}

function onTabKey(ev) {
  const keys = ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"];
  if (!keys.includes(ev.key)) return;
  const tabs = [...document.querySelectorAll("#tabs [role=tab]")].filter((b) => !b.hidden && !b.disabled);
  if (tabs.length === 0) return;
  const i = Math.max(0, tabs.indexOf(document.activeElement));
  let j = i;
  if (ev.key === "Home") j = 0;
  else if (ev.key === "End") j = tabs.length - 1;
  else if (ev.key === "ArrowLeft" || ev.key === "ArrowUp") j = (i - 1 + tabs.length) % tabs.length;
  else j = (i + 1) % tabs.length;
  ev.preventDefault();
  tabs[j].focus();
  setTab(tabs[j].dataset.tab);
}

// ---- start -------------------------------------------------------------------

export function initShell() {
  onEvent("status", onStatus);
  onEvent("device", onDevice);
  onEvent("lost", onLost);
  onEvent("log", onLog);
  onEvent("flash", (ev) => hooks.onFlash(ev));
  onEvent("download", onDownload);
  onEvent("notice", (text) => toast(String(text ?? ""), "err"));
  onEvent("package", onPackage);

  document.addEventListener("keydown", onKey);
  $("tabs").addEventListener("keydown", onTabKey);
  for (const b of document.querySelectorAll("#tabs [role=tab]")) b.addEventListener("click", () => setTab(b.dataset.tab));
  $("stop-btn").addEventListener("click", (ev) => stopCover(ev.currentTarget));
  $("disconnect-btn").addEventListener("click", (ev) => disconnect(ev.currentTarget));
  $("close-btn").addEventListener("click", () => api.Quit().catch(showError));
  $("sections-btn").addEventListener("click", () => {
    sectionMenu($("sec-sheet"));
    openDialog($("sections-dlg"));
  });
  homeHooks.afterConnect = afterConnect;
  homeHooks.showDevice = (tab) => views.then(() => showDevice(tab));
  routeHooks.afterConnect = afterConnect;
  controlHooks.showPresets = () => setTab("device", "presets");
  controlHooks.openTab = (tab) => setTab(tab);
}

// A page loaded while the program reconnects follows the reconnection: the
// device's view once it is back, the home view when it failed.
let following = false;
let statusSeq = 0; // status events so far

const homeFree = () => S.view === "home" && !S.device && !S.fwOnly;

// Shows the view of the device the program holds again, if it does.
function adoptDevice() {
  if (!has("Device") || !has("GetStatus")) return;
  Promise.all([api.Device(), api.GetStatus()]).then(
    ([device, status]) => {
      if (!device || !homeFree()) return;
      following = false;
      S.device = device;
      S.status = status || {};
      clearDeviceData();
      newContext();
      afterConnect("control");
    },
    () => {}, // the home view stays
  );
}

// A run belongs to the device it began with; one begun in update mode has none.
const sameDevice = (a, b) => !!a && !!b && (a.id === b.id || (!!a.cardId && a.cardId === b.cardId));

// A page loaded again (its web process ended) finds the program as it was:
// the connected device's view with its status, and the install or recovery
// under way or whose answer no page has taken yet. At the program's start
// there is neither, and the home view stays.
async function resume() {
  const run = hooks.readRun();
  const seq = statusSeq;
  let device = null;
  let status = null;
  try {
    if (has("Device") && has("GetStatus")) [device, status] = await Promise.all([api.Device(), api.GetStatus()]);
  } catch {
    device = null; // the home view stays
  }
  const kept = await run;
  // Unless the user has opened a device meanwhile. A run shows the device it
  // started with while the panel restarts; a run of another device than the
  // connected one waits for a page that shows its own device.
  const free = homeFree();
  const mine = kept && (!device || !kept.device || sameDevice(kept.device, device)) ? kept : null;
  const shown = device || (mine && mine.device);
  if (free && !shown && !mine && status && status.busy === "reconnecting") {
    following = true;
    // The reconnection may have ended while the program was read.
    if (statusSeq !== seq) adoptDevice();
  }
  if (free && shown) {
    S.device = shown;
    S.status = status || {};
    clearDeviceData();
    newContext();
    await afterConnect("control");
  } else if (free && mine) {
    // A run started for a panel in update mode.
    const drive = S.cards.find((c) => c.conn === "boot");
    S.fwOnly = (drive && drive.address) || "—";
    if (status) S.status = status;
    showDevice("device");
  }
  const own = mine && S.view === "device" && (!mine.device || sameDevice(mine.device, S.device));
  hooks.showRun(own ? mine : null);
}

// The device view's scripts, settled once they are loaded and wired (or
// their loading failed and was reported).
let views = Promise.resolve();

// loadViews loads and wires the device view's scripts: they are fetched
// once the home view's first list is drawn, so that the list does not wait
// for them; the update checks start when they are in.
export async function start(loadViews) {
  // The program's facts are for the device view: the list does not wait for them.
  const facts = api.Info().then(
    (info) => {
      S.info = info || {};
    },
    () => {}, // the facts stay empty
  );
  const listed = showHome();
  // The list's later reads count from its first answer.
  listed.then(() => {
    timers.started = true;
    syncTimers();
    setTimeout(refreshCards, FIRST_LIST_MS);
  });
  views = Promise.all([listed, facts])
    .then(loadViews)
    .catch((err) => showError("Loading the device view failed: " + errText(err)));
  views.then(() => hooks.startUpdateChecks());
  views.then(resume);
}
