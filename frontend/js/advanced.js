// The cover motor, calibration and status LED parts of the "Advanced"
// section, each with its dialog.

import { api, has } from "./bridge.js";
import { S, busy, caps, connected, ctxNow, moduleRoute } from "./state.js";
import { $, el, errText, openDialog, redraw, setEnabled, setText, show, confirmBox, dlgGen } from "./helpers.js";
import { newEditor, saveGroup } from "./editors.js";
import { MOTOR_LABELS, productName, saveErrors } from "./format.js";
import { MOTOR, SUPPORT_ADDRESS, manualOk, motorKeys, motorValue, shortLabel, wholeNumber } from "./editor_rules.js";
import { buildDialog, closeButton, field } from "./dlg.js";
import { loadSettings, replaceSettings } from "./settings.js";
import { moduleLocked, moduleSettings } from "./module.js";
import { loadModule } from "./shell.js";

const dom = {};
let drawnKey = "";

for (const [k, m] of Object.entries(MOTOR)) MOTOR_LABELS[k] = m.label;

const settings = () => S.settings;
const shownMotorKeys = () => motorKeys(caps().motorFields, settings());

// ---- cover motor ------------------------------------------------------------------

function motorSummary() {
  const s = settings();
  const parts = shownMotorKeys().map((k) => shortLabel(MOTOR[k].label) + " " + s[k]);
  return "Movement parameters for your " + productName(S.device.product) + ": " + parts.join(" · ");
}

function openMotor() {
  const s = settings();
  if (!s) return;
  newEditor(dom.motorError, dom.motorSave);
  const rows = shownMotorKeys().map((k) => {
    const m = MOTOR[k];
    const f = field("motor-" + k, m.label + " (" + m.min + "–" + m.max + ")", m.help, { inputmode: "numeric", "data-key": k });
    f.input.value = String(s[k]);
    return f.row;
  });
  dom.motorFields.replaceChildren(...rows);
  openDialog(dom.motor);
}

function saveMotor() {
  saveGroup(
    dom.motorError,
    dom.motorSave,
    (copy) => {
      for (const input of dom.motorFields.querySelectorAll("input[data-key]")) {
        const v = motorValue(input.dataset.key, input.value);
        if (v.error) throw new Error(v.error);
        copy[input.dataset.key] = v.value;
      }
    },
    dom.motor,
  );
}

// ---- calibration ------------------------------------------------------------------

const notCalibrated = () => !!(S.status.general && S.status.general.notCalibrated);
const pulsesKnown = (s) => !!(s && s.has && s.has.openedPulse && s.has.closedPulse);

function calibrationSummary() {
  let text = notCalibrated() ? "Not calibrated" : "Automatic calibration";
  if (caps().manualCal) {
    text += " and manual end positions";
    const s = settings();
    if (pulsesKnown(s)) text += " (" + s.openedPulse + " / " + s.closedPulse + ")";
  }
  return text;
}

let calibrating = false;

function drawCalibrationDialog() {
  const badge = dom.calBadge;
  const calibrated = !notCalibrated() || dom.calDone;
  setText(badge, calibrated ? "Calibrated" : "Not calibrated");
  badge.className = "badge " + (calibrated ? "ok" : "warn");
  show(dom.manual, !!caps().manualCal);
  setEnabled(dom.calAuto, connected() && !busy() && !calibrating);
  setEnabled(dom.calManual, connected() && !busy() && !calibrating);
}

function openCalibration() {
  dom.calDone = false;
  setText(dom.calLine, "");
  newEditor(dom.calError);
  const s = settings();
  dom.openPulse.value = pulsesKnown(s) ? String(s.openedPulse) : "";
  dom.closedPulse.value = pulsesKnown(s) ? String(s.closedPulse) : "";
  openDialog(dom.cal);
  drawCalibrationDialog();
}

async function runCalibration() {
  const ok = await confirmBox(
    "Run calibration?",
    "The cover moves to both end positions by itself. It cannot be cancelled once started — keep the cover path clear. The panel must be stationary with its light off.",
    "Calibrate",
    false,
  );
  if (!ok || calibrating) return;
  const ctx = ctxNow();
  const gen = dlgGen(dom.cal);
  calibrating = true;
  drawCalibrationDialog();
  setText(dom.calError, "");
  setText(dom.calLine, "Calibrating — the cover moves (up to two minutes)…");
  let failure = null;
  try {
    await api.Calibrate();
  } catch (err) {
    failure = err;
  }
  calibrating = false;
  if (ctxNow() !== ctx) return;
  if (dom.cal.open && dlgGen(dom.cal) === gen) {
    if (failure) {
      setText(dom.calLine, "");
      setText(
        dom.calError,
        "Calibration failed: " +
          errText(failure) +
          ". Download support information (Device → Support) and send it to " +
          SUPPORT_ADDRESS +
          ".",
      );
    } else {
      dom.calDone = true;
      setText(dom.calLine, "Calibration finished. Try Open and Close on the Control tab.");
    }
    drawCalibrationDialog();
  }
  loadSettings(true);
}

async function saveEndpoints() {
  const o = wholeNumber(dom.openPulse.value);
  const c = wholeNumber(dom.closedPulse.value);
  if (!manualOk(o, c)) {
    setText(dom.calError, "Open 300–700, closed 2300–2700.");
    return;
  }
  setText(dom.calError, "");
  const ok = await confirmBox(
    "Save endpoints?",
    "Open " + o + ", closed " + c + ". Wrong values can push the cover against its stops.",
    "Save",
    false,
  );
  if (!ok) return;
  const ctx = ctxNow();
  const gen = dlgGen(dom.cal);
  dom.calManual.disabled = true;
  let failure = null;
  try {
    await api.CalibrateManual(o, c);
  } catch (err) {
    failure = err;
  }
  if (ctxNow() !== ctx) return;
  if (dom.cal.open && dlgGen(dom.cal) === gen) {
    if (failure) setText(dom.calError, errText(failure));
    else setText(dom.calLine, "End positions saved.");
    drawCalibrationDialog();
  }
  if (!failure) loadSettings(true);
}

// ---- status LEDs --------------------------------------------------------------------

// The panel switch: {usable, note}.
function panelLed() {
  if (!connected()) return { usable: false, note: "The panel is not connected." };
  const s = settings();
  if (!s) {
    return S.settingsError
      ? { usable: false, note: "Panel settings could not be read. Refresh to try again." }
      : { usable: false, note: "Reading panel settings…" };
  }
  if (!(s.has && s.has.circuitLed)) return { usable: false, note: "This panel firmware has no circuit-board LED setting." };
  return { usable: !busy(), note: "" };
}

// The module switch: shown once the module's settings are read.
function moduleLed() {
  const read = !!S.module && typeof S.module.settings === "object" && S.module.settings !== null;
  const shown = connected() && !S.fwOnly && moduleRoute() && read;
  return { shown, usable: shown && !moduleLocked() && has("ModuleSettings") };
}

let ledChange = null; // {ctx, value}: the panel change in flight
let modLedChange = null; // {ctx, bootId, value}: the module change in flight

const AUTO_HIDE_ON =
  "Shows status for 60 seconds after startup, a short BOOT press or a fault. Stays visible during reset and firmware updates.";
const AUTO_HIDE_OFF = "Shows the Wi-Fi module’s status continuously.";

function drawLed() {
  const p = panelLed();
  const s = settings();
  dom.ledSwitch.checked = ledChange ? ledChange.value : !!(s && s.circuitLed);
  dom.ledSwitch.disabled = !p.usable || !!ledChange;
  setText(dom.ledNote, p.note);
  const m = moduleLed();
  show(dom.modLedBox, m.shown);
  if (!m.shown) return;
  const autoHide = modLedChange ? modLedChange.value : moduleSettings().led_auto_hide !== false;
  dom.modLedSwitch.checked = autoHide;
  dom.modLedSwitch.disabled = !m.usable || !!modLedChange;
  setText(dom.modLedHint, autoHide ? AUTO_HIDE_ON : AUTO_HIDE_OFF);
}

async function changeLed() {
  if (ledChange || !panelLed().usable) return;
  const value = dom.ledSwitch.checked;
  const ctx = ctxNow();
  ledChange = { ctx, value };
  setText(dom.ledFeedback, "Saving…");
  drawLed();
  let result = null;
  let failure = null;
  try {
    result = await api.SaveSettings({ ...S.settings, circuitLed: value });
  } catch (err) {
    failure = err;
  }
  if (ledChange && ledChange.ctx === ctx) ledChange = null;
  if (ctxNow() !== ctx) return;
  if (result && result.settings) replaceSettings(result.settings);
  const errors = (result && result.errors) || {};
  const first = Object.keys(errors)[0];
  if (failure) setText(dom.ledFeedback, errText(failure));
  else if (first !== undefined) setText(dom.ledFeedback, errors[first]);
  else if (result && result.settings && result.settings.circuitLed !== value) {
    setText(dom.ledFeedback, "The panel reported a different LED setting.");
  } else setText(dom.ledFeedback, "");
  drawLed();
  redraw();
}

// The module's setting is written, then the module read again; the answer
// shows only in the same context and for the same module boot.
async function changeModuleLed() {
  if (modLedChange || !moduleLed().usable) return;
  const value = dom.modLedSwitch.checked;
  const ctx = ctxNow();
  const bootId = S.module.boot_id;
  const mine = { ctx, bootId, value };
  modLedChange = mine;
  setText(dom.modLedFeedback, "Saving…");
  drawLed();
  let failure = null;
  try {
    await api.ModuleSettings({ led_auto_hide: value });
  } catch (err) {
    failure = err;
  }
  const same = () => ctxNow() === ctx && !!S.module && S.module.boot_id === bootId;
  if (same() && !failure) await loadModule(true);
  if (modLedChange === mine) modLedChange = null;
  if (same()) setText(dom.modLedFeedback, failure ? errText(failure) : "");
  drawLed();
  redraw();
}

export function renderLed() {
  if (dom.leds.open) drawLed();
}

// ---- the section --------------------------------------------------------------------

export function renderAdvanced() {
  const cp = caps();
  const s = settings();
  const motorShown = !!S.device && cp.motor && !!s && shownMotorKeys().length > 0;
  const key = JSON.stringify([
    motorShown && motorSummary(),
    !!S.device && cp.motor && calibrationSummary(),
    connected(),
    busy(),
    panelLed().usable,
    moduleLed().usable,
  ]);
  if (dom.cal.open) drawCalibrationDialog();
  renderLed();
  if (key === drawnKey) return;
  drawnKey = key;
  show(dom.motorBox, motorShown);
  if (motorShown) setText(dom.motorSummary, motorSummary());
  setEnabled(dom.motorOpen, motorShown && connected() && !busy());
  show(dom.calBox, !!S.device && cp.motor);
  if (S.device && cp.motor) setText(dom.calSummary, calibrationSummary());
  setEnabled(dom.calOpen, connected());
  setEnabled(dom.ledOpen, panelLed().usable || moduleLed().usable);
}

export function initAdvanced(section) {
  const box = (id, title, summaryId, button) =>
    el("article", { class: "card-box", id }, el("h3", { text: title }), el("p", { class: "line", id: summaryId }), button);
  dom.motorOpen = el("button", { type: "button", id: "motor-open", text: "Edit…" });
  dom.calOpen = el("button", { type: "button", id: "cal-open", text: "Calibrate…" });
  dom.ledOpen = el("button", { type: "button", id: "led-open", text: "Status LEDs…" });
  dom.motorBox = box("motor-box", "Cover motor", "motor-summary", dom.motorOpen);
  dom.calBox = box("cal-box", "Calibration", "cal-summary", dom.calOpen);
  dom.ledBox = box("led-box", "Status LEDs", "led-summary", dom.ledOpen);
  section.append(
    el("p", { class: "muted", text: "Motor, calibration, status LEDs, configuration backup and reset." }),
    dom.motorBox,
    dom.calBox,
    dom.ledBox,
  );
  dom.motorSummary = $("motor-summary");
  dom.calSummary = $("cal-summary");
  setText($("led-summary"), "Panel and Wi-Fi module indicators");

  // Cover motor.
  dom.motorFields = el("div", { class: "fields" });
  dom.motorSave = el("button", { type: "button", class: "primary", id: "motor-save", text: "Save" });
  dom.motor = buildDialog("motor-dlg", "Cover motor", [dom.motorFields], [closeButton("Cancel"), dom.motorSave]);
  dom.motorError = $("motor-dlg-error");
  dom.motorOpen.addEventListener("click", openMotor);
  dom.motorSave.addEventListener("click", saveMotor);

  // Calibration.
  dom.calBadge = el("span", { class: "badge", id: "cal-badge" });
  dom.calLine = el("p", { class: "line", id: "cal-line", role: "status" });
  dom.calAuto = el("button", { type: "button", id: "cal-auto", text: "Automatic calibration" });
  const open = field("cal-open-pulse", "Open pulse", "300–700", { inputmode: "numeric" });
  const closed = field("cal-closed-pulse", "Closed pulse", "2300–2700", { inputmode: "numeric" });
  dom.openPulse = open.input;
  dom.closedPulse = closed.input;
  dom.calManual = el("button", { type: "button", id: "cal-manual", text: "Save endpoints" });
  dom.manual = el("div", { class: "manual-cal" }, el("h3", { text: "Manual calibration" }), open.row, closed.row, dom.calManual);
  dom.cal = buildDialog(
    "cal-dlg",
    "Calibration",
    [
      el("p", { text: "The cover moves to both end positions by itself (about a minute). Make sure nothing blocks it." }),
      dom.calBadge,
      dom.calAuto,
      dom.calLine,
      dom.manual,
    ],
    [closeButton("Close")],
  );
  dom.calError = $("cal-dlg-error");
  dom.cal.addEventListener("cancel", (ev) => {
    if (calibrating) ev.preventDefault();
  });
  dom.calOpen.addEventListener("click", openCalibration);
  dom.calAuto.addEventListener("click", runCalibration);
  dom.calManual.addEventListener("click", saveEndpoints);

  // Status LEDs.
  dom.ledSwitch = el("input", { type: "checkbox", id: "led-panel", role: "switch" });
  dom.ledNote = el("p", { class: "muted small", id: "led-panel-note" });
  dom.ledFeedback = el("p", { class: "line", id: "led-panel-feedback", role: "status" });
  dom.modLedSwitch = el("input", { type: "checkbox", id: "led-module", role: "switch", "aria-describedby": "led-module-hint" });
  dom.modLedHint = el("p", { class: "muted small", id: "led-module-hint" });
  dom.modLedFeedback = el("p", { class: "line", id: "led-module-feedback", role: "status" });
  dom.modLedBox = el(
    "div",
    { id: "led-module-box" },
    el("div", { class: "switch-row" }, dom.modLedSwitch, el("label", { for: "led-module", text: "Auto-hide status LED" })),
    dom.modLedHint,
    dom.modLedFeedback,
  );
  dom.leds = buildDialog(
    "led-dlg",
    "Status LEDs",
    [
      el("p", { class: "muted", text: "Panel and Wi-Fi module indicators" }),
      el("div", { class: "switch-row" }, dom.ledSwitch, el("label", { for: "led-panel", text: "Circuit-board LED" })),
      dom.ledNote,
      dom.ledFeedback,
      dom.modLedBox,
    ],
    [closeButton("Close")],
  );
  dom.ledOpen.addEventListener("click", () => {
    setText(dom.ledFeedback, "");
    setText(dom.modLedFeedback, "");
    openDialog(dom.leds);
    drawLed();
  });
  dom.ledSwitch.addEventListener("change", changeLed);
  dom.modLedSwitch.addEventListener("change", changeModuleLed);
}
