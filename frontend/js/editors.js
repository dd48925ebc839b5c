// Editor tokens and the guarded settings save. An editor owns an error
// element; a save started by one editor touches its fields, error text and
// dialog only while that editor is still the current one, in the same device
// context and the same opening of its dialog.

import { api } from "./bridge.js";
import { saveErrors } from "./format.js";
import { S, ctxNow } from "./state.js";
import { dlgGen, errText, redraw, setText, toast } from "./helpers.js";
import { replaceSettings } from "./settings.js";

const gens = () => (S.edGen ??= {});

// Starts a new editor on the error element: clears it and bumps its generation.
export function newEditor(errEl, button) {
  const g = gens();
  g[errEl.id] = (g[errEl.id] || 0) + 1;
  setText(errEl, "");
  if (button) button.disabled = false;
  return g[errEl.id];
}

export function editorTok(errEl, dlg) {
  return errEl.id + "#" + (gens()[errEl.id] || 0) + ":" + (dlg ? dlgGen(dlg) : 0) + "@" + ctxNow();
}

const CABLE_UNCONFIRMED = "The panel did not confirm the requested cable settings.";

function lock(button, dlg) {
  const nodes = new Set(button ? [button] : []);
  if (dlg) {
    for (const n of dlg.querySelectorAll("input, select, textarea, button")) {
      if (!n.hasAttribute("data-close")) nodes.add(n);
    }
  }
  const locked = [...nodes].filter((n) => !n.disabled);
  for (const n of locked) n.disabled = true;
  return locked;
}

// Saves a changed copy of the stored settings. Answers true when saved,
// false when an error was shown, null when the editor or the context went
// away meanwhile. The cable editor (opts.cable) lives outside a dialog.
export async function saveGroup(errEl, button, change, dlg, opts = {}) {
  const copy = structuredClone(S.settings);
  try {
    change(copy);
  } catch (err) {
    setText(errEl, errText(err));
    return false;
  }
  const tok = editorTok(errEl, dlg);
  const ctx = ctxNow();
  const locked = lock(button, dlg);
  setText(errEl, "");
  let result = null;
  let failure = null;
  try {
    result = await api.SaveSettings(copy);
  } catch (err) {
    failure = err;
  }
  if (ctxNow() !== ctx) return null;
  if (result && result.settings) replaceSettings(result.settings);
  if (editorTok(errEl, dlg) !== tok) {
    redraw();
    return null;
  }
  for (const n of locked) n.disabled = false;
  if (failure) {
    setText(errEl, errText(failure));
    return false;
  }
  const perKey = saveErrors(result);
  if (perKey) {
    setText(errEl, perKey);
    return false;
  }
  const saved = (result && result.saved) || [];
  if (opts.cable) {
    if (!result || !result.settings || saved.length === 0) {
      setText(errEl, CABLE_UNCONFIRMED);
      return false;
    }
    redraw();
    return true;
  }
  if (dlg && dlg.open) dlg.close();
  toast(saved.length > 0 ? "Saved to the panel" : "Nothing changed");
  redraw();
  return true;
}
