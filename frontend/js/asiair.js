// The ASIAIR tab: pairing the module with an ASIAIR controller (connection,
// device search, manual address), the plan automation switch and its
// configuration editor, and what the automation is doing now.

import { S, ctxNow } from "./state.js";
import { $, act, confirmBox, dlgGen, el, errText, openDialog, redraw, setText, show, toast } from "./helpers.js";
import { buildDialog, closeButton } from "./dlg.js";
import {
  badge,
  card,
  detail,
  moduleLocked,
  moduleMaintenance,
  moduleOp,
  moduleSave,
  moduleSettings,
  renderModuleTab,
  setChecked,
  setDisabled,
  settingsReadAfter,
  switchRow,
} from "./module.js";
import {
  DISCONNECT_STATES,
  activityChip,
  airStatusLabel,
  connectionKind,
  connectionState,
  coverSummary,
  defaultBrightness,
  fieldInt,
  filterText,
  flatSummary,
  idleMinutes,
  inactivitySummary,
  inactivityText,
  scanProgress,
  slotValueText,
  storedSlots,
  wheelSize,
} from "./module_rules.js";

const HOLD_MS = 15000;
const QUIET_ERRORS = new Set(["Connection closed", "Disconnected by user"]);
const GUIDANCE =
  "Add at least 15 seconds of First Delay on each target for flat panel preparation and movement. " +
  "Use separate targets for every type of frame (Light, Flat, Dark and Bias).";

let dom = null;
let airDlg = null;

const asiair = () => (S.module && S.module.asiair) || {};
const panelState = () => (S.module && S.module.panel) || {};
const bootId = () => (S.modMeta ? S.modMeta.bootId : "");
const savedHost = () => {
  const h = moduleSettings().air_host;
  return typeof h === "string" && h !== "";
};
const action = (name, extra, text, button) => act(() => moduleOp("asiair.action", { action: name, ...extra }, text), button);

// ---- the plan automation switch and its hold ------------------------------------------

// The value the switch shows: the wanted one while its save runs and until a
// module read started after the save delivers the settings (at most HOLD_MS).
function planShown() {
  const stored = moduleSettings().air_enabled === true;
  const t = S.airToggle;
  if (!t) return stored;
  if (t.ctx !== ctxNow() || t.bootId !== bootId()) {
    S.airToggle = undefined;
    return stored;
  }
  if (t.pending) return t.want;
  if (settingsReadAfter(t.seqAtEnd) || performance.now() - t.doneAt > HOLD_MS) {
    S.airToggle = undefined;
    return stored;
  }
  return t.want;
}

function togglePlan() {
  const want = dom.planSw.input.checked;
  if (S.airToggle && S.airToggle.pending) {
    setChecked(dom.planSw.input, !want);
    return;
  }
  const hold = { ctx: ctxNow(), bootId: bootId(), want, pending: true, doneAt: 0, seqAtEnd: 0 };
  S.airToggle = hold;
  redraw();
  act(async () => {
    try {
      await moduleSave({ air_enabled: want }, want ? "Plan automation enabled" : "Plan automation off");
      if (S.airToggle === hold) {
        hold.pending = false;
        hold.doneAt = performance.now();
        hold.seqAtEnd = S.modSeq;
      }
    } catch (err) {
      if (S.airToggle === hold) S.airToggle = undefined;
      throw err;
    }
  }, dom.planSw.input);
}

// ---- the plan automation editor ---------------------------------------------------------

function slotRow(i) {
  const id = "air-slot-" + (i + 1);
  const input = el("input", { type: "text", id, inputmode: "numeric", autocomplete: "off" });
  return { row: el("div", { class: "slot-row", id: id + "-row" }, el("label", { for: id, text: "Slot " + (i + 1) }), input), input };
}

function ensureAirDialog() {
  if (airDlg) return airDlg;
  const bias = switchRow("air-bias", "Close on Bias frames");
  const dark = switchRow("air-dark", "Close on Dark frames");
  const bright = el("input", { type: "text", id: "air-bright", inputmode: "numeric", autocomplete: "off" });
  const filter = switchRow("air-filter", "Use different brightness per filter");
  const wheel = el("select", { id: "air-wheel" }, ...[5, 7, 8].map((n) => el("option", { value: String(n), text: n + " slots" })));
  const slots = Array.from({ length: 8 }, (_, i) => slotRow(i));
  const filterBox = el(
    "div",
    { id: "air-filter-box" },
    el("div", { class: "field" }, el("label", { for: "air-wheel", text: "EFW" }), wheel),
    el("div", { class: "slot-table" }, ...slots.map((s) => s.row)),
    el("p", { class: "muted small", text: "Brightness: 0–4096. Use 0 to turn the light off." }),
  );
  const idle = switchRow("air-idle", "Auto close if no active imaging events detected");
  const minutes = el("input", { type: "text", id: "air-minutes", inputmode: "numeric", autocomplete: "off" });
  const minutesRow = el("div", { class: "field", id: "air-minutes-row" }, el("label", { for: "air-minutes", text: "Timeout (minutes)" }), minutes);
  const save = el("button", { type: "button", class: "primary", id: "air-save", text: "Save configuration" });
  airDlg = buildDialog("air-dlg", "Plan automation configuration", [
    bias.row, dark.row,
    el("div", { class: "field" }, el("label", { for: "air-bright", text: "Default flat brightness" }), bright),
    filter.row, filterBox, idle.row, minutesRow,
  ], [closeButton("Cancel"), save]);
  const sync = () => {
    show(filterBox, filter.input.checked);
    const size = Number(wheel.value);
    slots.forEach((s, i) => show(s.row, i < size));
    show(minutesRow, idle.input.checked);
  };
  filter.input.addEventListener("change", sync);
  wheel.addEventListener("change", sync);
  idle.input.addEventListener("change", sync);
  airDlg.addEventListener("cancel", (ev) => {
    if (airDlg.dataset.saving === "1") ev.preventDefault();
  });
  airDlg.addEventListener("close", () => {
    S.airEditor = undefined;
  });
  save.addEventListener("click", saveAirConfig);
  airDlg.parts = { bias, dark, bright, filter, wheel, slots, idle, minutes, save, sync };
  return airDlg;
}

export function openAirConfig() {
  const dlg = ensureAirDialog();
  const p = dlg.parts;
  const s = moduleSettings();
  p.bias.input.checked = s.air_close_bias !== false;
  p.dark.input.checked = s.air_close_dark !== false;
  p.bright.value = String(defaultBrightness(s));
  p.filter.input.checked = s.air_filter_enabled === true;
  p.wheel.value = String(wheelSize(s));
  storedSlots(s).forEach((v, i) => (p.slots[i].input.value = String(v)));
  p.idle.input.checked = s.idle_enabled === true;
  p.minutes.value = String(idleMinutes(s));
  p.sync();
  setText($("air-dlg-error"), "");
  dlg.dataset.saving = "";
  for (const n of dlg.querySelectorAll("input, select, button")) n.disabled = false;
  const gen = openDialog(dlg);
  S.airEditor = { ctx: ctxNow(), gen, bootId: bootId() };
}

// The patch of the editor, or {error}.
function airPatch(p, s) {
  const bright = fieldInt(p.bright.value, 0, 4096);
  if (bright === undefined) return { error: "Default flat brightness must be 0–4096." };
  const size = Number(p.wheel.value);
  const stored = storedSlots(s);
  const slots = stored.slice();
  if (p.filter.input.checked) {
    for (let i = 0; i < size; i++) {
      const text = p.slots[i].input.value.trim();
      const v = fieldInt(text, 0, 4096);
      if (text !== "" && v === undefined) return { error: "Slot " + (i + 1) + " brightness must be 0–4096." };
      if (v !== undefined) slots[i] = v;
    }
  }
  let minutes = fieldInt(p.minutes.value, 1, 1440);
  if (p.idle.input.checked && minutes === undefined) return { error: "Timeout must be 1–1440 minutes." };
  if (minutes === undefined) minutes = idleMinutes(s);
  return {
    patch: {
      air_brightness: bright,
      air_close_bias: p.bias.input.checked,
      air_close_dark: p.dark.input.checked,
      air_filter_enabled: p.filter.input.checked,
      air_wheel_size: size,
      air_slot_brightness: slots,
      idle_enabled: p.idle.input.checked,
      idle_minutes: minutes,
    },
  };
}

async function saveAirConfig() {
  const dlg = airDlg;
  const ed = S.airEditor;
  if (!ed || dlg.dataset.saving === "1" || dlgGen(dlg) !== ed.gen) return;
  const { patch, error } = airPatch(dlg.parts, moduleSettings());
  setText($("air-dlg-error"), error || "");
  if (error) return;
  const locked = [...dlg.querySelectorAll("input, select, button")].filter((n) => !n.disabled);
  for (const n of locked) n.disabled = true;
  dlg.dataset.saving = "1";
  let failure = null;
  try {
    await moduleSave(patch, "Configuration saved");
  } catch (err) {
    failure = err;
  }
  if (S.airEditor !== ed || dlgGen(dlg) !== ed.gen || ctxNow() !== ed.ctx || !dlg.open) return;
  dlg.dataset.saving = "";
  for (const n of locked) n.disabled = false;
  if (failure) setText($("air-dlg-error"), errText(failure));
  else dlg.close("ok");
}

// An open editor closes when the module restarts, enters maintenance or the
// context changes (the device view left included).
export function checkAirEditor() {
  const ed = S.airEditor;
  if (!ed || !airDlg || !airDlg.open) return;
  if (ed.ctx !== ctxNow() || ed.bootId !== bootId() || moduleMaintenance() || S.view !== "device") {
    airDlg.dataset.saving = "";
    airDlg.close("cancel");
  }
}

// ---- building ---------------------------------------------------------------------------

function buildConnection() {
  const c = card("air-conn", "ASIAIR connection");
  const device = el("div", { class: "line", id: "air-device" });
  const error = el("p", { class: "dlg-error", id: "air-error" });
  const connect = el("button", { type: "button", id: "air-connect" });
  const forget = el("button", { type: "button", class: "danger", id: "air-forget", text: "Forget" });
  const reconnect = switchRow("air-reconnect", "Auto reconnect");
  connect.addEventListener("click", () => {
    const off = DISCONNECT_STATES.has(connectionState(asiair()));
    action(off ? "disconnect" : "connect", {}, "", connect);
  });
  forget.addEventListener("click", async () => {
    if (!(await confirmBox("Forget ASIAIR?", "Plan automation will be disabled.", "Forget", true))) return;
    const patch = { air_enabled: false, air_host: "", air_mac: "", air_name: "", air_mdns: "", air_firmware: "" };
    act(() => moduleSave(patch, "ASIAIR forgotten"), forget);
  });
  reconnect.input.addEventListener("change", () => {
    const want = reconnect.input.checked;
    act(async () => {
      try {
        await moduleSave({ air_reconnect: want });
      } catch (err) {
        setChecked(reconnect.input, !want);
        throw err;
      }
    }, reconnect.input);
  });

  const find = el("button", { type: "button", id: "air-find", text: "Find devices" });
  const cancel = el("button", { type: "button", id: "air-cancel-scan", text: "Cancel" });
  const progress = el("p", { class: "muted small", id: "air-progress" });
  const list = el("ul", { class: "net-list", id: "air-devices" });
  const deep = el("button", { type: "button", id: "air-deep", text: "Deep scan" });
  const deepText = el("p", { class: "muted small", id: "air-deep-text" });
  const missing = el("div", { id: "air-missing", hidden: true }, el("h3", { text: "Missing your ASIAIR?" }), deepText, deep);
  const address = el("input", { type: "text", id: "air-address", maxlength: 63, autocomplete: "off", spellcheck: "false" });
  const saveAddress = el("button", { type: "button", id: "air-address-save", text: "Save & connect" });
  find.addEventListener("click", () => action("scan", {}, "", find));
  cancel.addEventListener("click", () => action("cancel_scan", {}, "", cancel));
  deep.addEventListener("click", () => action("deep_scan", {}, "", deep));
  saveAddress.addEventListener("click", () => {
    const value = address.value.trim();
    if (value === "") {
      toast("Enter an IP address or hostname", "err");
      return;
    }
    action("address", { value }, "Address saved; connecting", saveAddress);
  });
  const choose = el(
    "div",
    { class: "chooser", id: "air-choose" },
    el("div", { class: "sec-head" }, el("h3", { text: "Choose an ASIAIR" }), el("div", { class: "btn-row" }, find, cancel)),
    progress,
    list,
    missing,
    el("h3", { text: "Enter address manually" }),
    el("p", { class: "muted small", text: "Connect using a known IP address or hostname." }),
    el("div", { class: "field" }, el("label", { for: "air-address", text: "IP address or hostname" }), address),
    saveAddress,
  );
  c.node.append(
    device, error, el("div", { class: "btn-row" }, connect, forget), reconnect.row,
    el("p", { class: "muted small", text: "Reconnect when the saved ASIAIR becomes available." }), choose,
  );
  return { conn: c, device, error, connect, forget, reconnect, find, cancel, progress, list, listKey: null, deep, deepText, missing, address, saveAddress };
}

function buildPlan() {
  const c = card("air-plan", "Plan settings");
  const plan = switchRow("air-plan-switch", "Off");
  plan.input.setAttribute("aria-label", "Plan automation");
  const line = el("p", { class: "muted small", id: "air-plan-line" });
  const cover = el("p", { id: "air-cover" });
  const flat = el("p", { id: "air-flat" });
  const slots = el("ul", { class: "plain", id: "air-flat-slots" });
  const inactivity = el("p", { id: "air-inactivity" });
  const summary = el(
    "div",
    { id: "air-summary", hidden: true },
    el("h3", { text: "Cover behaviour" }), cover, el("p", { class: "muted small", text: GUIDANCE }),
    el("h3", { text: "Flat illumination" }), flat, slots,
    el("h3", { text: "Inactivity" }), inactivity,
  );
  const edit = el("button", { type: "button", id: "air-edit", text: "Edit configuration" });
  plan.input.addEventListener("change", togglePlan);
  edit.addEventListener("click", openAirConfig);
  c.node.append(el("div", { class: "switch-row" }, el("p", { text: "Plan automation" })), plan.row, line, summary, edit);
  return { plan: c, planSw: plan, planLine: line, summary, cover, flat, slots, inactivity, edit };
}

function buildActivity() {
  const c = el("article", { class: "card-box", id: "air-activity" });
  const chip = el("span", { class: "chip", id: "air-chip" });
  const rows = {
    target: detail("Target", "air-target"),
    operation: detail("Panel operation", "air-operation"),
    filter: detail("Filter wheel position", "air-filter-pos"),
    inactivity: detail("Inactivity closure", "air-idle-left"),
  };
  const table = el("div", { id: "air-flat-table", hidden: true }, el("h3", { text: "Flat frame brightness" }), el("ul", { class: "plain", id: "air-flat-rows" }));
  const events = el("ul", { class: "plain", id: "air-events" });
  c.append(
    el("h2", {}, "Current activity ", chip),
    ...Object.values(rows).map((r) => r.row),
    table,
    el("details", { id: "air-events-box" }, el("summary", { text: "Recent events" }), events),
  );
  return { activity: c, chip, rows, table, events, keys: {} };
}

function build() {
  dom = { ...buildConnection(), ...buildPlan(), ...buildActivity() };
  return [el("div", { class: "module-cards" }, dom.conn.node, dom.plan.node, dom.activity)];
}

// ---- drawing ------------------------------------------------------------------------------

// Rebuilds a list only when its items change.
function keepList(node, key, items) {
  const k = JSON.stringify(key);
  if (dom.keys[node.id] === k) return;
  dom.keys[node.id] = k;
  node.replaceChildren(...items());
}

function drawDevices(a, s, locked, connecting) {
  const devices = Array.isArray(a.devices) ? a.devices : [];
  const savedMac = typeof s.air_mac === "string" ? s.air_mac.toLowerCase() : "";
  keepList(dom.list, [devices, savedMac, locked, connecting], () =>
    devices.map((d) => {
      const mac = typeof d.mac === "string" ? d.mac : "";
      const name = d.name ? String(d.name) : "ASIAIR · " + (d.ip || "");
      // Paragraphs, not spans, so that the texts reach the accessibility tree.
      const lines = el(
        "div",
        { class: "net-lines" },
        el("p", { class: "net-name", text: name }),
        el("p", { class: "muted small", text: [d.ip, d.firmware ? "Firmware " + d.firmware : "", airStatusLabel(d.status)].filter(Boolean).join(" · ") }),
      );
      let end;
      if (savedMac && mac.toLowerCase() === savedMac) end = el("p", { class: "badge ok", text: "Selected" });
      else {
        end = el("button", { type: "button", class: "air-select", text: "Select & connect" });
        const usable = d.status === "verified" && mac !== "";
        if (!usable) end.title = d.status === "busy" ? "This ASIAIR is busy" : "This device could not be verified as an ASIAIR";
        end.disabled = !usable || locked || connecting;
        end.addEventListener("click", () => action("select", { scan_id: a.scan_id, ip: d.ip, mac }, "ASIAIR selected; connecting", end));
      }
      return el("li", { class: "net-row" }, lines, end);
    }),
  );
}

function drawConnection(a, s, locked) {
  const state = connectionState(a);
  badge(dom.conn.badge, state, connectionKind(state));
  const name = typeof s.air_name === "string" && s.air_name ? s.air_name : savedHost() ? s.air_host : "No saved device";
  const parts = [name];
  if (savedHost() && s.air_name) parts.push(s.air_host);
  if (s.air_firmware) parts.push("Firmware " + s.air_firmware);
  setText(dom.device, parts.join(" · "));
  const err = typeof a.error === "string" && !QUIET_ERRORS.has(a.error) ? a.error : "";
  setText(dom.error, err);
  const off = DISCONNECT_STATES.has(state);
  setText(dom.connect, off ? "Disconnect" : "Connect");
  setDisabled(dom.connect, locked || !savedHost());
  setDisabled(dom.forget, locked || !savedHost());
  setChecked(dom.reconnect.input, s.air_reconnect === true);
  setDisabled(dom.reconnect.input, locked);

  const connecting = state === "Connecting";
  const scanning = a.scanning === true;
  const scanned = !!a.scan_finished || (Array.isArray(a.devices) && a.devices.length > 0);
  setText(dom.find, scanned ? "Scan again" : "Find devices");
  setDisabled(dom.find, locked || scanning || connecting);
  show(dom.cancel, scanning);
  setDisabled(dom.cancel, locked);
  setText(dom.progress, scanProgress(a));
  drawDevices(a, s, locked, connecting);
  show(dom.missing, !!a.scan_finished && !scanning);
  const deepOk = a.deep_scan_allowed === true;
  setText(
    dom.deepText,
    deepOk
      ? "A deep scan checks device addresses on your local network and may take longer."
      : a.deep_scan_reason || "Deep scan is unavailable on this subnet. Use device discovery or enter an address manually.",
  );
  setDisabled(dom.deep, locked || !deepOk || connecting);
  setDisabled(dom.address, locked || connecting);
  setDisabled(dom.saveAddress, locked || connecting);
}

function drawPlan(s, locked) {
  const on = planShown();
  const hold = S.airToggle;
  setChecked(dom.planSw.input, on);
  setText(dom.planSw.label, on ? "On" : "Off");
  badge(dom.plan.badge, on ? "Enabled" : "Disabled", on ? "ok" : "off");
  setDisabled(dom.planSw.input, locked || !savedHost() || !!(hold && hold.pending));
  let line = "Off. Manual panel controls remain available.";
  if (!savedHost()) line = "Save an ASIAIR device to enable plan automation.";
  else if (on) line = "Imaging events can control the panel.";
  setText(dom.planLine, line);
  show(dom.summary, on);
  if (on) {
    setText(dom.cover, coverSummary(s));
    const f = flatSummary(s);
    setText(dom.flat, f.line);
    keepList(dom.slots, f.slots, () => f.slots.map((t) => el("li", { text: t })));
    setText(dom.inactivity, inactivitySummary(s));
  }
  setDisabled(dom.edit, locked);
}

function drawActivity(s, a, p) {
  setText(dom.chip, activityChip(s, a, p));
  setText(dom.rows.target.value, a.target ? String(a.target) : "—");
  setText(dom.rows.operation.value, p.action || p.operation || "—");
  setText(dom.rows.filter.value, filterText(s, a));
  setText(dom.rows.inactivity.value, inactivityText(s, a));
  const perFilter = s.air_filter_enabled === true;
  show(dom.table, perFilter);
  if (perFilter) {
    const f = a.filter || {};
    const mark = f.state === "current" ? "Current" : f.state === "assumed" ? "Assumed" : "Last known";
    const here = f.state === "assumed" ? 1 : Number.isInteger(f.slot) ? f.slot : 0;
    const values = storedSlots(s).slice(0, wheelSize(s));
    keepList($("air-flat-rows"), [values, here, mark], () =>
      values.map((v, i) => el("li", { class: i + 1 === here ? "current" : "" }, "Slot " + (i + 1) + " " + slotValueText(v) + (i + 1 === here ? " · " + mark : ""))),
    );
  }
  const events = Array.isArray(a.events) ? a.events : [];
  keepList(dom.events, events, () =>
    events.length === 0
      ? [el("li", { class: "muted", text: "No ASIAIR events in this session." })]
      : events.map((e) => el("li", { text: typeof e === "string" ? e : [e.time, e.text || e.message || e.event || e.type].filter(Boolean).join(" · ") })),
  );
}

export function renderAsiair() {
  if (!renderModuleTab("asiair", build)) return;
  const s = moduleSettings();
  const a = asiair();
  const locked = moduleLocked();
  drawConnection(a, s, locked);
  drawPlan(s, locked);
  drawActivity(s, a, panelState());
}

export const asiairSearching = () => asiair().scanning === true;
