// The Control tab: the cover disc with its predicted motion, the cover
// buttons, the flat light with its brightness editor and preset chips, the
// heater, and the live status lines.

import { api } from "./bridge.js";
import { CoverMotion } from "./motion.js";
import { Disc } from "./disc.js";
import {
  coverEmphasis,
  heaterBadge,
  heaterButton,
  heaterKnown,
  lightLine,
  liveNote,
  LIVE_GRACE_MS,
  lightOnBrightness,
  parseBrightness,
  pct,
  temperatureText,
  joinDot,
} from "./format.js";
import { S, busy, caps, conn, connected, ctxNow, flashing, moduleRoute, moduleTabs } from "./state.js";
import { $, act, confirmBox, el, setAttr, setClass, setEnabled, setText, show, showError } from "./helpers.js";

const now = () => performance.now();
const PERIOD_MS = 250;
const HOLD_MS = 2500;
const DEFAULT_BRIGHTNESS = 1024;

const motion = new CoverMotion(PERIOD_MS);
const D = { cover: "Unknown", fraction: 0, position: null, light: false, brightness: DEFAULT_BRIGHTNESS };
let disc = null;
let frame = 0;
let fedStatus = null; // the status last given to the predictor
let chipsKey = "";
let ed = { ctx: null, pending: null, dragging: false, seq: 0, shown: DEFAULT_BRIGHTNESS };

// Hooks the device tab's editors fill in.
export const controlHooks = { openPresetEditor: null, showPresets: null, openTab: null };

// ---- the cover -------------------------------------------------------------

const validPosition = (p) => Number.isFinite(p) && p >= 0 && p <= 270;

export function clearMotion() {
  motion.clear();
  stopAnim();
  fedStatus = null;
  D.fraction = 0;
  D.position = null;
}

function stopAnim() {
  if (frame) cancelAnimationFrame(frame);
  frame = 0;
}

function startAnim() {
  if (!frame) frame = requestAnimationFrame(tick);
}

function tick() {
  frame = 0;
  const t = now();
  drawDisc(t);
  if (motion.animating(t)) frame = requestAnimationFrame(tick);
}

// Gives a new status sample to the predictor.
function feedCover(st, t) {
  if (!caps().motor) return;
  if (!validPosition(st.position)) {
    stopAnim();
    motion.clear();
    D.fraction = 0;
    D.position = null;
    return;
  }
  D.position = st.position;
  D.fraction = motion.update(st.position, !!st.moving, st.direction | 0, st.sampleMs, t);
  if (motion.animating(t)) startAnim();
}

function coverText(st) {
  if (!caps().motor) return "Not fitted";
  const text = st.healthy ? st.cover || "Unknown" : "Unknown";
  return D.position !== null && motion.stopRequested ? "Stopping" : text;
}

function discBrightness(st) {
  if (st.light && st.brightness > 0) return st.brightness;
  const pv = panelValue();
  return pv > 0 ? pv : D.brightness;
}

function drawDisc(t) {
  if (!disc) return;
  const st = S.status;
  if (D.position !== null && motion.valid) D.fraction = motion.valueAt(t);
  D.cover = coverText(st);
  D.light = !!st.light && !!st.healthy && connected();
  D.brightness = discBrightness(st);
  const openEnd = st.endpoint > 0 ? st.endpoint : 0;
  disc.draw({
    cover: D.cover,
    fraction: D.fraction,
    position: D.position,
    light: D.light,
    brightness: D.brightness,
    correcting: motion.correcting(t),
    hasLight: !!caps().light,
    unknown: D.cover === "Unknown",
    sealed: (D.cover === "Closed" && D.position === 270) || (D.cover === "Open" && D.position === openEnd),
  });
  setText($("cover-text"), D.cover);
}

// Stops the cover: the disc freezes where it is shown, then the panel is told.
export function stopCover(button) {
  const t = now();
  motion.stop(t, D.fraction);
  stopAnim();
  renderControl();
  return act(() => api.Stop(), button);
}

function moveCover(op, button) {
  return act(async () => {
    motion.resume(now());
    await api[op]();
  }, button);
}

// ---- brightness ------------------------------------------------------------

// The panel's brightness: the selected one when the panel reports it.
function panelValue() {
  const st = S.status;
  return Number.isInteger(st.selected) && st.selected >= 0 ? st.selected : st.brightness | 0;
}

function editorFor(ctx) {
  if (ed.ctx !== ctx) {
    ed = { ctx, pending: null, dragging: false, seq: ed.seq + 1, shown: DEFAULT_BRIGHTNESS };
    S.brightUntil = 0;
    S.brightDraft = null;
  }
  return ed;
}

const field = () => $("bright-field");
const fieldFocused = () => document.activeElement === field();
const editing = () => fieldFocused() || ed.dragging || ed.pending !== null || now() < S.brightUntil;

function showScale(v) {
  setText($("bright-pct"), pct(v));
}

function setField(v) {
  ed.shown = v;
  field().value = String(v);
  $("bright-slider").value = String(v);
  showScale(v);
}

function restoreField() {
  const pv = panelValue();
  setField(pv > 0 ? pv : ed.shown);
}

function commitBrightness(text) {
  const n = parseBrightness(text);
  if (n === null) {
    restoreField();
    return;
  }
  if (ed.pending !== null && n === ed.pending) return;
  if (ed.pending === null && n === panelValue()) return;
  const mine = ed;
  mine.pending = n;
  const seq = ++mine.seq;
  const ctx = ctxNow();
  S.brightDraft = n;
  setField(n);
  const current = () => ctxNow() === ctx && ed === mine && mine.seq === seq;
  api.SetBrightness(n).then(
    () => {
      if (!current()) return;
      mine.pending = null;
      S.brightUntil = now() + HOLD_MS;
      renderControl();
    },
    (err) => {
      if (!current()) return;
      mine.pending = null;
      S.brightUntil = 0;
      if (!fieldFocused()) restoreField();
      showError(err);
      renderControl();
    },
  );
}

// The brightness typed in the field, for switching the light on.
const typedBrightness = () => lightOnBrightness(field().value);

function drawBrightness() {
  const pv = panelValue();
  const typed = parseBrightness(field().value);
  if (pv === typed && ed.pending === null) S.brightUntil = 0;
  if (!editing() && pv > 0 && String(pv) !== field().value) setField(pv);
}

function turnLightOn(button) {
  return act(async () => {
    const b = typedBrightness();
    const ctx = ctxNow();
    const mustClose = await api.LightOn(b, false);
    if (mustClose !== true || ctxNow() !== ctx) return;
    const yes = await confirmBox(
      "Close the cover first?",
      "The cover is open. Close it before turning on the flat light?",
      "Close & turn on",
    );
    if (!yes || ctxNow() !== ctx) return;
    motion.resume(now());
    await api.LightOn(b, true);
  }, button);
}

// ---- presets ---------------------------------------------------------------

const activePresets = () =>
  ((S.presets && S.presets.available && S.presets.entries) || []).filter((p) => p.active && p.value > 0);

function drawChips() {
  const st = S.status;
  const key = JSON.stringify([S.presets ?? null, S.presetsError ?? null, panelValue(), !!st.light, connected()]);
  if (key === chipsKey) return;
  chipsKey = key;
  const box = $("chips");
  const pv = panelValue();
  const chips = activePresets().map((p) => {
    const chip = el("button", {
      type: "button",
      class: p.value === pv ? "chip on" : "chip",
      title: "Brightness " + p.value + " (" + pct(p.value) + ")",
      "aria-pressed": p.value === pv ? "true" : "false",
      text: p.name || String(p.value),
    });
    chip.addEventListener("click", () => {
      setField(p.value);
      S.brightUntil = now() + HOLD_MS;
      act(() => api.SetBrightness(p.value), chip);
    });
    return chip;
  });
  if (chips.length > 0) {
    box.replaceChildren(...chips);
    return;
  }
  let text;
  if (S.presets === undefined || S.presets === null) text = S.presetsError ? "Presets unavailable" : "Reading presets…";
  else text = S.presets.available ? "No active presets." : "Presets unavailable";
  box.replaceChildren(el("p", { class: "muted small", text }));
}

function savePresetBlock() {
  if (S.presetsError || (S.presets && !S.presets.available)) return { reason: "Panel presets unavailable.", note: true };
  if (!S.presets) return { reason: "Reading presets…", note: false };
  const used = (S.presets.entries || []).filter((p) => p.active).length;
  if (used >= 7) return { reason: "All 7 preset slots are in use. Edit or delete an existing preset.", note: true };
  if (flashing()) return { reason: "Firmware maintenance is active.", note: true };
  if (!connected() || busy()) return { reason: "Wait for a fresh panel connection.", note: true };
  if (parseBrightness(field().value) === null) return { reason: "Choose a brightness above 0 to save a preset.", note: true };
  return null;
}

function drawSavePreset() {
  const btn = $("save-preset-btn");
  const block = savePresetBlock();
  setEnabled(btn, !block);
  const title = block ? block.reason : "";
  if (btn.title !== title) btn.title = title;
  const note = $("save-preset-note");
  setText(note, block && block.note ? block.reason : "");
  show(note, !!(block && block.note));
}

// ---- heater ----------------------------------------------------------------

function toggleHeater(button) {
  return act(async () => {
    const mode = S.status.heater;
    if (mode === 0) {
      await api.SetHeater(2);
      return;
    }
    const ctx = ctxNow();
    const yes = await confirmBox(
      "Disable cover heater?",
      "Are you sure you want to disable the cover heater?",
      "Disable heater",
    );
    if (!yes || ctxNow() !== ctx) return;
    await api.SetHeater(0);
  }, button);
}

// ---- live note -------------------------------------------------------------

function moduleLink() {
  const d = S.module && S.module.diagnostics;
  return (d && d.accessory_link) || null;
}

function drawLive(t) {
  const ctx = ctxNow();
  if (!S.live || S.live.ctx !== ctx) {
    if (S.live && S.live.timer) clearTimeout(S.live.timer);
    S.live = { ctx, label: "", since: null, timer: 0 };
  }
  const st = S.status;
  const c = connected();
  if (c && !st.healthy) {
    if (S.live.since === null) S.live.since = t;
  } else {
    S.live.since = null;
  }
  const note = liveNote({
    flashing: flashing(),
    connected: c,
    busy: busy(),
    healthy: !!st.healthy,
    conn: conn(),
    device: S.device,
    link: moduleLink(),
    now: t,
    since: S.live.since,
    lastLabel: S.live.label,
  });
  if (note.kind === "ok" && !note.grace) S.live.label = note.text;
  if (note.grace && !S.live.timer) {
    const live = S.live;
    live.timer = setTimeout(() => {
      live.timer = 0;
      if (S.view === "device") renderControl();
    }, Math.max(0, live.since + LIVE_GRACE_MS + 50 - t));
  }
  const box = $("live-note");
  setClass(box, "live-note " + note.kind);
  setText($("live-text"), note.text);
  setText($("live-hint"), note.hint);
}

// ---- module links ------------------------------------------------------------

function drawModuleLinks() {
  const settings = S.module && S.module.settings;
  const visible = moduleTabs() && moduleRoute() && !!settings;
  show($("module-box"), visible);
  if (!visible) return;
  const asiair = (S.module && S.module.asiair) || {};
  const state = typeof asiair.connection === "string" ? asiair.connection : (asiair.connection && asiair.connection.state) || "";
  const planKnown = typeof settings.air_enabled === "boolean";
  setText($("asiair-line"), joinDot([state, planKnown ? "plan automation " + (settings.air_enabled ? "enabled" : "off") : ""]));
  setText($("asiair-badge"), settings.air_enabled ? "Enabled" : "Off");
  setClass($("asiair-badge"), settings.air_enabled ? "badge ok" : "badge off");
  setText($("alpaca-line"), settings.alpaca ? "Available to astronomy software" : "Service disabled");
  setText($("alpaca-badge"), settings.alpaca ? "Enabled" : "Disabled");
  setClass($("alpaca-badge"), settings.alpaca ? "badge ok" : "badge off");
}

// ---- the tab -----------------------------------------------------------------

export function renderControl() {
  if (!disc) return;
  const t = now();
  const st = S.status;
  const cp = caps();
  const c = connected();
  editorFor(ctxNow());
  if (st !== fedStatus) {
    fedStatus = st;
    feedCover(st, t);
  }
  const live = c && !!st.healthy && !busy();
  const general = st.general || {};
  const controllable = live && !general.notCalibrated && !general.notInitialized;

  // Cover.
  show($("cover-buttons"), !!cp.motor);
  show($("no-motor"), !cp.motor);
  drawDisc(t);
  setText($("cover-sub"), cp.motor ? (c && !st.healthy ? "Last known position" : st.operation || "") : "");
  const emph = coverEmphasis(D.cover);
  setEnabled($("open-btn"), controllable && D.cover !== "Open");
  setEnabled($("close-cover-btn"), controllable && D.cover !== "Closed");
  setEnabled($("stop-cover-btn"), c);
  $("open-btn").classList.toggle("primary", emph.open);
  $("close-cover-btn").classList.toggle("primary", emph.close);
  $("stop-cover-btn").classList.toggle("danger", emph.stop);

  // Light.
  show($("light-box"), !!cp.light);
  if (cp.light) {
    setEnabled($("light-off-btn"), live);
    setEnabled($("light-on-btn"), live);
    setAttr($("light-on-btn"), "aria-pressed", st.light ? "true" : "false");
    setAttr($("light-off-btn"), "aria-pressed", st.light ? "false" : "true");
    setText($("light-line"), lightLine(true, st));
    show($("light-note"), !!cp.motor);
    drawBrightness();
    drawChips();
    drawSavePreset();
  }

  // Heater.
  show($("heater-box"), !!cp.heater);
  if (cp.heater) {
    const known = heaterKnown(st, c);
    setText($("heater-badge"), heaterBadge(known, st.heater));
    setClass($("heater-badge"), "badge " + (!known ? "off" : st.heater > 0 ? "ok" : "off"));
    setText($("heater-temp"), temperatureText(known, st));
    setText($("heater-btn"), heaterButton(known, st.heater));
    setEnabled($("heater-btn"), live && known);
  }

  // Status lines.
  setText($("activity-text"), c ? (st.healthy ? st.operation || "" : "Panel status unavailable") : "");
  const gen = $("general");
  show(gen, c);
  if (c) {
    setText(gen, st.healthy ? general.message || general.text || "Unavailable" : "Unavailable");
    gen.classList.toggle("warn", !!st.healthy && general.level === "warn");
  }
  const timer = $("light-timer");
  const showTimer = c && !!st.healthy && !!general.lightTimer && !!cp.light;
  show(timer, showTimer);
  if (showTimer) setText(timer, "Auto-off in " + general.lightTimer);
  drawLive(t);
  drawModuleLinks();
}

// ---- wiring ------------------------------------------------------------------

// The disc is drawn for the device view only: it is built once the home
// view's first list is on screen.
export function initDisc() {
  if (!disc) disc = new Disc($("disc"));
}

export function initControl() {
  $("open-btn").addEventListener("click", (ev) => moveCover("OpenCover", ev.currentTarget));
  $("close-cover-btn").addEventListener("click", (ev) => moveCover("CloseCover", ev.currentTarget));
  $("stop-cover-btn").addEventListener("click", (ev) => stopCover(ev.currentTarget));
  $("light-on-btn").addEventListener("click", (ev) => turnLightOn(ev.currentTarget));
  $("light-off-btn").addEventListener("click", (ev) => act(() => api.LightOff(), ev.currentTarget));
  $("heater-btn").addEventListener("click", (ev) => toggleHeater(ev.currentTarget));
  $("refresh-btn").addEventListener("click", (ev) => act(() => api.Refresh(), ev.currentTarget));
  $("save-preset-btn").addEventListener("click", () => {
    const n = parseBrightness(field().value);
    if (n !== null && controlHooks.openPresetEditor) controlHooks.openPresetEditor(n);
  });
  $("manage-presets-btn").addEventListener("click", () => controlHooks.showPresets && controlHooks.showPresets());
  $("asiair-link").addEventListener("click", () => controlHooks.openTab && controlHooks.openTab("asiair"));
  $("alpaca-link").addEventListener("click", () => controlHooks.openTab && controlHooks.openTab("alpaca"));

  const slider = $("bright-slider");
  const f = field();
  slider.addEventListener("pointerdown", () => {
    ed.dragging = true;
  });
  const endDrag = () => {
    ed.dragging = false;
  };
  slider.addEventListener("pointerup", endDrag);
  slider.addEventListener("pointercancel", endDrag);
  slider.addEventListener("input", () => {
    f.value = slider.value;
    showScale(Number(slider.value));
  });
  slider.addEventListener("change", () => {
    ed.dragging = false;
    commitBrightness(slider.value);
  });
  f.addEventListener("input", () => {
    const n = parseBrightness(f.value);
    if (n !== null) {
      slider.value = String(n);
      showScale(n);
    }
    drawSavePreset();
  });
  f.addEventListener("change", () => commitBrightness(f.value));
  f.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      commitBrightness(f.value);
      f.blur();
    } else if (ev.key === "Escape") {
      restoreField();
      f.blur();
    }
  });
  f.addEventListener("blur", () => {
    if (parseBrightness(f.value) === null) restoreField();
    renderControl();
  });
}


