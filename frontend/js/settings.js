// Reading the panel's settings and presets for the editors: at most one read
// of each per device context is in flight; an answer of an ended context, or
// one that a save's verified read-back has overtaken, changes nothing.

import { api, has } from "./bridge.js";
import { S, caps, connected, ctxNow, feat } from "./state.js";
import { errText, redraw, showError } from "./helpers.js";

// Steps of the editors that follow new stored settings: a clean cable draft restarts.
export const settingsHooks = { afterReplace: () => {}, cableSaving: () => false };

let replaced = 0; // how often the stored settings were replaced

// New stored settings (a read, a save's read-back, a reset): every draft
// without unsaved changes starts again from them, so that saving it later
// does not write older values back.
export function replaceSettings(value) {
  S.settings = value;
  replaced += 1;
  settingsHooks.afterReplace();
}

const inFlight = { settings: null, presets: null }; // {ctx, promise}

// The settings a reset's or a restore's answer carries become the stored
// ones. An answer without them (its read-back failed, or it failed) leaves
// what the panel holds unknown: the stored settings are forgotten, so that no
// editor saves from them, and read again; a read already on its way may
// answer from before and is dropped.
export function takeSettings(value) {
  if (value) {
    replaceSettings(value);
    return Promise.resolve(true);
  }
  replaceSettings(null);
  S.settingsError = "";
  inFlight.settings = null;
  return loadSettings(true);
}

function guarded(kind, op, apply, quiet) {
  const ctx = ctxNow();
  const mine = inFlight[kind];
  if (mine && mine.ctx === ctx) return mine.promise;
  const entry = { ctx, promise: null };
  entry.promise = (async () => {
    let value;
    let failure = null;
    try {
      value = await api[op]();
    } catch (err) {
      failure = err;
    }
    if (inFlight[kind] === entry) inFlight[kind] = null;
    if (ctxNow() !== ctx) return false;
    apply(value, failure);
    if (failure && !quiet) showError(failure);
    redraw();
    return !failure;
  })();
  inFlight[kind] = entry;
  return entry.promise;
}

export function loadSettings(quiet) {
  if (!connected() || !feat().settings || !has("ReadSettings")) return Promise.resolve(false);
  const before = replaced;
  return guarded(
    "settings",
    "ReadSettings",
    (value, failure) => {
      if (failure) {
        S.settingsError = errText(failure);
        return;
      }
      // A cable save under way, or a save's read-back that came meanwhile, is newer.
      if (settingsHooks.cableSaving() || replaced !== before) return;
      replaceSettings(value);
      S.settingsError = "";
    },
    quiet,
  );
}

export function loadPresets(quiet) {
  if (!has("ReadPresets")) {
    S.presetsError = "Presets cannot be read in this program.";
    redraw();
    return Promise.resolve(false);
  }
  if (!connected() || !caps().light) return Promise.resolve(false);
  return guarded(
    "presets",
    "ReadPresets",
    (value, failure) => {
      if (failure) {
        S.presetsError = errText(failure);
        return;
      }
      S.presets = value || { available: false, entries: null, reason: "" };
      S.presetsError = undefined;
    },
    quiet,
  );
}
