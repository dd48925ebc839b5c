// The "ASIAIR cable" section: what the ASIAIR power port turning off and the
// ASIAIR slider positions 5 % to 90 % make the panel do. The draft lives in
// S.cab until it is saved or dropped; leaving the section with unsaved
// changes asks first.

import { S, busy, caps, conn, connected, ctxNow } from "./state.js";
import { $, el, openDialog, redraw, setEnabled, setText, toast } from "./helpers.js";
import { newEditor, saveGroup } from "./editors.js";
import { buildDialog, closeButton } from "./dlg.js";
import {
  MODE_PAIRS,
  OPEN,
  applyCable,
  cableAction,
  cableActions,
  cableLabel,
  cableMode,
  cableOffered,
} from "./editor_rules.js";

const dom = {};
let drawnKey = "";

const storedPair = () => ({
  asiairOff: S.settings.asiairOff,
  asiairPresets: (S.settings.asiairPresets || []).slice(),
});

// Starts the draft from the stored settings (a draft with unsaved changes is
// kept unless forced).
export function startCable(force) {
  if (!S.settings) return;
  if (S.cab && !force && (S.cab.saving || cableDirty())) return;
  const base = storedPair();
  const cp = caps();
  const initial = (v) => (cableOffered(v, cp) ? cableAction(v, cp) : null);
  S.cab = {
    ctx: ctxNow(),
    base,
    asiairOff: base.asiairOff,
    asiairPresets: base.asiairPresets.slice(),
    replaced: new Set(),
    // The chosen action of port off and the 5 % step on products without a
    // motor; null while a stored value no action shows is kept.
    act: { off: initial(base.asiairOff), step5: initial(base.asiairPresets[0]) },
    saving: false,
  };
  newEditor(dom.error);
  drawnKey = "";
}

// Steps 1 to 17 that the user changed or chose to replace.
function changedSteps(cab) {
  const out = new Set(cab.replaced);
  for (let i = 1; i < 18; i++) if (String(cab.asiairPresets[i]) !== String(cab.base.asiairPresets[i])) out.add(i);
  return out;
}

export function cableDirty() {
  const cab = S.cab;
  if (!cab) return false;
  return (
    String(cab.asiairOff) !== String(cab.base.asiairOff) ||
    String(cab.asiairPresets[0]) !== String(cab.base.asiairPresets[0]) ||
    changedSteps(cab).size > 0
  );
}

export const cableSaving = () => !!(S.cab && S.cab.saving);

// ---- leaving -------------------------------------------------------------------

// Resolves true when the section may be left: nothing unsaved, or the user
// discarded the draft (in the same context, for the same draft).
export function guardCableLeave() {
  const cab = S.cab;
  if (!cab) return Promise.resolve(true);
  if (cab.saving) {
    toast("Verifying cable settings…");
    return Promise.resolve(false);
  }
  if (!cableDirty()) return Promise.resolve(true);
  const ctx = ctxNow();
  openDialog(dom.leave);
  return new Promise((resolve) => {
    dom.leave.addEventListener(
      "close",
      () => {
        const discard = dom.leave.returnValue === "discard" && ctxNow() === ctx && S.cab === cab;
        if (discard) S.cab = undefined;
        resolve(discard);
      },
      { once: true },
    );
  });
}

export function dropCable() {
  S.cab = undefined;
  drawnKey = "";
  if (dom.leave && dom.leave.open) dom.leave.close("keep");
}

// ---- drawing -----------------------------------------------------------------------

function sharedNotice() {
  const d = S.device;
  const st = S.status;
  if (!d || !connected() || !st.healthy || busy() === "reconnecting" || !st.wifiActive) return false;
  return conn() === "usb" ? d.accessory === "WIFI" : !!d.moduleId && !!d.panelSerial;
}

function drawSaveButtons() {
  const dirty = cableDirty();
  setEnabled(dom.saveBtn, dirty && connected() && !busy() && !cableSaving());
  setEnabled(dom.revert, !!S.cab && !cableSaving());
}

function modeSwitch(cab, cp) {
  const mode = cableMode(Number(cab.asiairOff), Number(cab.asiairPresets[0]));
  const buttons = [
    ["normal", "Normal"],
    ["shutdown", "Shutdown mode"],
  ].map(([key, label]) => {
    const b = el("button", { type: "button", "aria-pressed": mode === key ? "true" : "false", "data-mode": key, text: label });
    b.addEventListener("click", () => {
      [cab.asiairOff, cab.asiairPresets[0]] = MODE_PAIRS[key];
      redraw();
    });
    return b;
  });
  const lines = {
    normal: "Port off: Open · 5 %: Closed, light off.",
    shutdown: "Port off: Closed, light off · 5 %: Open.",
  };
  const state =
    mode === "custom"
      ? "Custom mapping saved earlier — port off: " +
        cableLabel(Number(cab.asiairOff), cp) +
        " · 5 %: " +
        cableLabel(Number(cab.asiairPresets[0]), cp) +
        ". It is kept until you choose Normal or Shutdown mode and save."
      : lines[mode];
  return [
    el("div", { class: "btn-row", role: "group", "aria-label": "Cable mode" }, ...buttons),
    el("p", {
      class: "muted small",
      text: "Normal: the port turning off opens the cover; the 5 % step closes it. Shutdown mode swaps them so the cover closes when the ASIAIR powers the port down.",
    }),
    el("p", { class: "line", id: "cable-mode", text: state }),
  ];
}

// Port off or the 5 % step of a product without a motor: actions and a brightness.
function actionRow(cab, cp, label, get, set, id) {
  const stored = id === "off" ? cab.base.asiairOff : cab.base.asiairPresets[0];
  const current = cab.act[id];
  const buttons = cableActions(cp).map((a) => {
    const b = el("button", {
      type: "button",
      "aria-pressed": current === a.key ? "true" : "false",
      "data-action": a.key,
      text: a.label,
    });
    b.addEventListener("click", () => {
      cab.act[id] = a.key;
      if (a.key === "open") set(OPEN);
      else if (a.key === "off") set(0);
      else set(stored >= 1 && stored <= 4096 ? stored : 1024);
      redraw();
    });
    return b;
  });
  const row = el("div", { class: "cable-row", id: "cable-" + id }, el("div", { class: "cable-label", text: label }));
  row.append(el("div", { class: "btn-row" }, ...buttons));
  if (current === null) {
    row.append(
      el("p", {
        class: "muted small",
        text: "Stored: " + (stored === OPEN ? "Open (4097)" : String(stored)) + " — choose an action to replace it.",
      }),
    );
  } else if (current === "light") {
    const input = el("input", {
      type: "text",
      inputmode: "numeric",
      id: "cable-" + id + "-bright",
      value: String(get()),
    });
    input.addEventListener("input", () => {
      set(input.value);
      drawSaveButtons();
    });
    row.append(el("label", { for: input.id, text: "Brightness" }), input);
  }
  return row;
}

function stepFields(cab) {
  const rows = [];
  for (let i = 1; i < 18; i++) {
    const label = (i + 1) * 5 + " %";
    const stored = Number(cab.base.asiairPresets[i]);
    const id = "cable-step-" + i;
    if (stored > 4096 && !cab.replaced.has(i)) {
      const replace = el("button", { type: "button", class: "link", text: "Enter brightness", "aria-label": "Enter brightness at " + label });
      replace.addEventListener("click", () => {
        cab.replaced.add(i);
        cab.asiairPresets[i] = 0;
        redraw();
      });
      const shown = stored === OPEN ? "Open (stored)" : "Value " + stored + " (stored)";
      // Paragraphs, not spans, so that the texts reach the accessibility tree.
      rows.push(el("div", { class: "step", id }, el("p", { text: label }), el("p", { class: "muted", text: shown }), replace));
      continue;
    }
    const input = el("input", { type: "text", inputmode: "numeric", id: id + "-input", value: String(cab.asiairPresets[i]) });
    input.addEventListener("input", () => {
      cab.asiairPresets[i] = input.value;
      drawSaveButtons();
    });
    rows.push(el("div", { class: "step", id }, el("label", { for: input.id, text: label }), input));
  }
  return rows;
}

export function drawCable() {
  if (S.settings && !S.cab) startCable(false);
  const cab = S.cab;
  const key = JSON.stringify([
    !!S.settings,
    S.settingsError,
    sharedNotice(),
    cab ? [caps().motor ? [cab.asiairOff, cab.asiairPresets[0]] : cab.act, [...cab.replaced], cab.base, cab.saving] : null,
    caps().motor,
    caps().light,
  ]);
  if (key !== drawnKey) {
    drawnKey = key;
    const parts = [el("p", { class: "muted", text: "Configure the accessory port and ASIAIR slider steps." })];
    if (sharedNotice()) {
      parts.push(
        el("p", {
          class: "notice",
          id: "cable-notice",
          text: "The cable and Wi-Fi module share the accessory socket. You can configure cable behavior here for later use.",
        }),
      );
    }
    if (!S.settings || !cab) {
      const text = S.settingsError ? "Settings could not be read: " + S.settingsError : "Reading settings…";
      parts.push(el("p", { class: "line", id: "cable-state", text }));
      dom.body.replaceChildren(...parts);
      dom.foot.hidden = true;
      return;
    }
    const cp = caps();
    if (cp.motor) {
      parts.push(...modeSwitch(cab, cp));
    } else {
      parts.push(
        actionRow(cab, cp, "Port off", () => cab.asiairOff, (v) => (cab.asiairOff = v), "off"),
        actionRow(cab, cp, "5 % slider position", () => cab.asiairPresets[0], (v) => (cab.asiairPresets[0] = v), "step5"),
      );
    }
    parts.push(
      el("h3", { text: "Brightness at 10–90 %" }),
      el("p", { class: "muted small", text: "Enter a brightness for each slider position. Values are 0–4096; zero keeps the light off." }),
      el("div", { class: "steps" }, ...stepFields(cab)),
    );
    dom.body.replaceChildren(...parts);
    dom.foot.hidden = false;
    for (const n of dom.body.querySelectorAll("input, button")) n.disabled = cab.saving;
  }
  drawSaveButtons();
}

async function saveCable() {
  const cab = S.cab;
  if (!cab || cab.saving || !cableDirty()) return;
  const changed = changedSteps(cab);
  const draft = { asiairOff: cab.asiairOff, asiairPresets: cab.asiairPresets, changed };
  cab.saving = true;
  drawCable();
  const ok = await saveGroup(dom.error, dom.saveBtn, (copy) => applyCable(copy, draft), null, { cable: true });
  if (S.cab !== cab) return;
  cab.saving = false;
  if (ok === true) {
    startCable(true);
    toast("Cable settings saved");
  }
  drawnKey = "";
  redraw();
}

export function initCable(section) {
  dom.body = el("div", { class: "cable-body" });
  dom.error = el("p", { class: "dlg-error", id: "cable-error", role: "alert" });
  dom.revert = el("button", { type: "button", id: "cable-revert", text: "Revert" });
  dom.saveBtn = el("button", { type: "button", class: "primary", id: "cable-save", text: "Save changes" });
  dom.foot = el("div", { class: "btn-row" }, dom.revert, dom.saveBtn);
  section.append(dom.body, dom.error, dom.foot);
  dom.revert.addEventListener("click", () => {
    startCable(true);
    redraw();
  });
  dom.saveBtn.addEventListener("click", () => saveCable());
  dom.leave = buildDialog(
    "cable-leave-dlg",
    "Discard unsaved cable changes?",
    [el("p", { text: "Settings already saved to the panel will be kept." })],
    [closeButton("Keep editing", "keep"), closeButton("Discard changes", "discard")],
  );
  dom.leave.querySelector('[data-close="discard"]').classList.add("danger");
}
