// Wires the settings, presets and calibration editors into the device tab's
// sections and the shell's hooks.

import { $ } from "./helpers.js";
import { controlHooks } from "./control.js";
import { hooks } from "./shell.js";
import { settingsHooks } from "./settings.js";
import { closePresetEditor, editPreset, initPresets, renderPresets } from "./presets.js";
import { cableSaving, drawCable, dropCable, guardCableLeave, initCable, startCable } from "./cable.js";
import { initAdvanced, renderAdvanced } from "./advanced.js";

// The body of a section, after its heading.
function body(id) {
  const sec = $(id);
  const box = document.createElement("div");
  box.className = "sec-body";
  const details = sec.querySelector("details");
  sec.insertBefore(box, details || null);
  return box;
}

export function initSettingsEditors() {
  initPresets(body("sec-presets"));
  initCable(body("sec-cable"));
  initAdvanced(body("sec-advanced"));
  hooks.renderSection.presets = renderPresets;
  hooks.renderSection.cable = drawCable;
  hooks.renderSection.advanced = renderAdvanced;
  hooks.leaveCable = guardCableLeave;
  hooks.dropCable = dropCable;
  hooks.closePresetEditor = closePresetEditor;
  controlHooks.openPresetEditor = (value) => editPreset(null, value);
  settingsHooks.afterReplace = () => startCable(false);
  settingsHooks.cableSaving = cableSaving;
}
