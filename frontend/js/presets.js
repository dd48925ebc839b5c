// The "Brightness presets" section and the preset editor: the seven presets
// listed, one added, edited or deleted with the revision it was opened with.
// A save's answer changes the presets of its own context only, and touches
// the editor only while that same editor is still open.

import { api } from "./bridge.js";
import { S, busy, connected, ctxNow } from "./state.js";
import { $, el, errText, openDialog, redraw, setEnabled, setText, showBanner, toast, confirmBox } from "./helpers.js";
import { newEditor } from "./editors.js";
import { addValue, presetNameError, presetValue } from "./editor_rules.js";
import { buildDialog, closeButton, field } from "./dlg.js";

const dom = {};
let drawnKey = "";

const entries = () => (S.presets && S.presets.entries) || [];
const activeCount = () => entries().filter((p) => p.active).length;
const named = () => !!(S.presets && S.presets.named);

// ---- the section ---------------------------------------------------------------

export function renderPresets() {
  const key = JSON.stringify([S.presets ?? null, S.presetsError ?? null, connected(), busy()]);
  if (key === drawnKey) return;
  drawnKey = key;
  const box = dom.section;
  const lead = el("p", { class: "muted", text: "Shared by the panel button, Control Panel and web." });
  if (!S.presets) {
    const text = S.presetsError ? "Presets could not be read: " + S.presetsError : "Reading presets…";
    box.replaceChildren(lead, el("p", { class: "line", id: "presets-state", text }));
    return;
  }
  if (!S.presets.available) {
    box.replaceChildren(lead, el("p", { class: "line", id: "presets-state", text: S.presets.reason || "Presets are not available" }));
    return;
  }
  const add = el("button", { type: "button", id: "preset-add", text: "Add preset" });
  setEnabled(add, activeCount() < 7 && connected() && !busy());
  add.addEventListener("click", () => editPreset(null));
  const head = el(
    "div",
    { class: "sec-head" },
    el("p", { class: "badge info", id: "presets-badge", text: activeCount() + " / 7 slots" }),
    named() ? add : null,
  );
  const hint = el("p", {
    class: "muted small",
    id: "presets-hint",
    text: named()
      ? "Names up to 10 characters. Selecting a preset does not switch the light on."
      : "This panel firmware stores preset values only; names and deleting need newer firmware.",
  });
  const rows = entries()
    .filter((p) => p.active)
    .map((p) => {
      const edit = el("button", { type: "button", class: "link", text: "Edit", "aria-label": "Edit preset " + (p.slot + 1) });
      setEnabled(edit, connected() && !busy());
      edit.addEventListener("click", () => editPreset(p.slot));
      const bar = el("div", { class: "progress" }, el("div", { class: "bar" }));
      bar.firstChild.style.setProperty("width", (Math.max(0, Math.min(4096, p.value)) / 4096) * 100 + "%");
      // Paragraphs, not spans: bare spans in the row's grid would not reach
      // the accessibility tree.
      return el(
        "div",
        { class: "preset-row", "data-slot": String(p.slot) },
        el("p", { class: "preset-num", text: String(p.slot + 1) }),
        el("p", { class: "preset-name", text: p.name }),
        bar,
        el("p", { class: "preset-value", text: p.value + " / 4096" }),
        edit,
      );
    });
  box.replaceChildren(lead, head, hint, el("div", { class: "preset-list", id: "preset-list" }, ...rows));
}

// ---- the editor ------------------------------------------------------------------

// Opens the editor for a slot, or for adding (slot null) with a value to prefill.
export function editPreset(slot, value) {
  if (!S.presets || !S.presets.available) return;
  let entry;
  const adding = slot === null || slot === undefined;
  if (adding) {
    entry = entries().find((p) => !p.active);
    if (!entry) {
      toast("All 7 preset slots are in use", "err");
      return;
    }
  } else {
    entry = entries().find((p) => p.slot === slot);
    if (!entry) return;
  }
  const gen = newEditor(dom.error);
  S.presetEdit = {
    slot: entry.slot,
    revision: S.presets.revision,
    add: adding,
    ctx: ctxNow(),
    gen,
    onSaved: null,
    saving: false,
  };
  setText(dom.title, adding ? "Add preset" : "Edit preset " + (entry.slot + 1));
  dom.name.value = adding ? "" : entry.name;
  dom.value.value = String(adding ? addValue(value) : entry.value);
  dom.name.disabled = !named();
  dom.value.disabled = false;
  dom.save.disabled = false;
  dom.del.hidden = adding || !named();
  dom.del.disabled = false;
  openDialog(dom.dlg);
  (named() ? dom.name : dom.value).focus();
}

function sameEditor(pe) {
  return S.presetEdit === pe && dom.dlg.open && pe.ctx === ctxNow();
}

function lockEditor(on) {
  for (const n of [dom.name, dom.value, dom.save, dom.del]) n.disabled = on;
  if (!on) dom.name.disabled = !named();
}

export async function savePreset(active) {
  const pe = S.presetEdit;
  if (!pe || pe.ctx !== ctxNow() || !S.presets || pe.slot === undefined || pe.slot === null) {
    closePresetEditor();
    toast("The panel connection changed; open the preset again", "err");
    return;
  }
  if (pe.saving) return;
  const stored = entries().find((p) => p.slot === pe.slot) || { name: "", value: 0 };
  let name = stored.name;
  let value = stored.value;
  if (active) {
    if (named()) {
      const fault = presetNameError(dom.name.value);
      if (fault) {
        setText(dom.error, fault);
        return;
      }
      name = dom.name.value.trim();
    }
    const v = presetValue(dom.value.value);
    if (v.error) {
      setText(dom.error, v.error);
      return;
    }
    value = v.value;
  } else {
    const ok = await confirmBox(
      "Delete preset?",
      "Preset " + (pe.slot + 1) + " “" + stored.name + "” is removed. The other presets keep their numbers.",
      "Delete",
      true,
    );
    if (!ok) return;
    if (!sameEditor(pe) || pe.saving) return;
  }
  setText(dom.error, "");
  pe.saving = true;
  lockEditor(true);
  let result = null;
  let failure = null;
  try {
    result = await api.SavePreset({ revision: pe.revision, slot: pe.slot, active, name, value });
  } catch (err) {
    failure = err;
  }
  if (ctxNow() !== pe.ctx) return;
  pe.saving = false;
  if (result && result.presets) S.presets = result.presets;
  if (!sameEditor(pe)) {
    redraw();
    return;
  }
  lockEditor(false);
  if (failure) {
    setText(dom.error, errText(failure));
  } else if (result && result.conflict) {
    closePresetEditor();
    showBanner(result.error);
  } else if (result && result.error) {
    setText(dom.error, result.error);
  } else {
    closePresetEditor();
    toast(active ? "Preset saved" : "Preset deleted");
    if (pe.onSaved) pe.onSaved();
  }
  redraw();
}

export function closePresetEditor() {
  S.presetEdit = undefined;
  if (dom.dlg && dom.dlg.open) dom.dlg.close("cancel");
}

export function initPresets(section) {
  dom.section = section;
  const name = field("preset-name", "Name", "Up to 10 characters", { maxlength: "40" });
  const value = field("preset-value", "Brightness (1–4096)", "Off is not a preset: use the light switch.", {
    inputmode: "numeric",
  });
  dom.name = name.input;
  dom.value = value.input;
  dom.del = el("button", { type: "button", class: "danger", id: "preset-delete", text: "Delete" });
  dom.save = el("button", { type: "button", class: "primary", id: "preset-save", text: "Save" });
  dom.dlg = buildDialog("preset-dlg", "Edit preset", [name.row, value.row], [dom.del, closeButton("Cancel"), dom.save]);
  dom.title = $("preset-dlg-title");
  dom.error = $("preset-dlg-error");
  dom.save.addEventListener("click", () => savePreset(true));
  dom.del.addEventListener("click", () => savePreset(false));
  for (const input of [dom.name, dom.value]) {
    input.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter") {
        ev.preventDefault();
        savePreset(true);
      }
    });
  }
  // Closed in any way: the editor ends, and a save still under way touches nothing.
  dom.dlg.addEventListener("close", () => {
    S.presetEdit = undefined;
  });
}
