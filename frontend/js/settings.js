// Reading the panel's settings and presets for the editors: at most one read
// of each per device context is in flight; an answer of an ended context, or
// one that a save's verified read-back has overtaken, changes nothing.

import { api, has } from "./bridge.js";
import { S, caps, connected, ctxNow, feat } from "./state.js";
import { errText, redraw, showError } from "./helpers.js";

// Steps of the editors that follow new stored settings: a clean cable draft restarts.
export const settingsHooks = { afterReplace: () => {}, cableSaving: () => false };

// New stored settings (a read, a save's read-back, a reset): every draft
// without unsaved changes starts again from them, so that saving it later
// does not write older values back.
export function replaceSettings(value) {
  S.settings = value;
  settingsHooks.afterReplace();
}

const inFlight = { settings: null, presets: null }; // {ctx, promise}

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
  const before = S.settings;
  return guarded(
    "settings",
    "ReadSettings",
    (value, failure) => {
      if (failure) {
        S.settingsError = errText(failure);
        return;
      }
      // A cable save under way, or a save's read-back that came meanwhile, is newer.
      if (settingsHooks.cableSaving() || S.settings !== before) return;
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
