// Rules of the settings, presets and calibration editors that need no DOM:
// the motor table, the preset and cable checks and the cable modes.

export const OPEN = 4097; // an ASIAIR value that opens the cover
export const PRESET_NAME_MAX = 10;
export const SUPPORT_ADDRESS = "support@orvenic.example";

// The motor settings the editor offers.
export const MOTOR = Object.freeze({
  openingOffset: { label: "Opening offset", min: 0, max: 800, help: "Start offset from the open end (0–800, default 300)" },
  closingOffset: { label: "Closing offset", min: 0, max: 800, help: "Start offset from the closed end (0–800, default 300)" },
  settleMs: { label: "Settle time (ms)", min: 0, max: 2000, help: "Motor stays powered at an end position (0–2000)" },
  customOpen: { label: "Custom open angle (°)", min: 0, max: 180, help: "0 = fully open, 1–180° stops earlier" },
  customOpenCurrent: { label: "Custom open current", min: 20, max: 400, help: "20–400" },
  obstacle: { label: "Obstacle detection (mA)", min: 0, max: 4000, offMin: 500, help: "0 = off, 500–4000 (2000 recommended)" },
});

// A label without its parenthesised unit: "Settle time (ms)" → "Settle time".
export const shortLabel = (label) => label.replace(/\s*\([^)]*\)\s*$/, "");

// The motor settings shown: the product's order, those the panel answered.
export function motorKeys(motorFields, settings) {
  const has = (settings && settings.has) || {};
  return (motorFields || []).filter((k) => Object.hasOwn(MOTOR, k) && has[k] === true);
}

// A whole number written with digits (and an optional minus), or null.
export function wholeNumber(text) {
  const s = String(text ?? "").trim();
  if (!/^-?[0-9]+$/.test(s)) return null;
  const n = Number(s);
  return Number.isSafeInteger(n) ? n : null;
}

// A motor setting as typed in its field: {value} or {error}. The ranges are
// the panel's own, so a value it would refuse is never sent.
export function motorValue(key, text) {
  const m = MOTOR[key];
  const n = wholeNumber(text);
  if (n === null) return { error: "Enter a number for " + m.label };
  if (n < m.min || n > m.max || (m.offMin && n !== 0 && n < m.offMin)) {
    const range = m.offMin ? "0 (off) or " + m.offMin + "–" + m.max : m.min + "–" + m.max;
    return { error: m.label + " must be " + range };
  }
  return { value: n };
}

// A preset name's fault, or "" when it may be stored. The characters the
// panel uses to frame its replies are not allowed in a name.
export function presetNameError(name) {
  const t = String(name ?? "").trim();
  if (t === "") return "Enter a name";
  if ([...t].length > PRESET_NAME_MAX) return "At most 10 characters";
  if (/[[\]|()!\u0000-\u001f\u007f-\u009f]/u.test(t)) return "[ ] | ( ) ! and control characters are not allowed";
  return "";
}

// A preset brightness: {value} or {error}.
export function presetValue(text) {
  const n = wholeNumber(text);
  if (n === null) return { error: "Enter a number for brightness" };
  if (n < 1 || n > 4096) return { error: "A preset needs a brightness of 1–4096" };
  return { value: n };
}

// The value a preset editor opens with when adding.
export const addValue = (v) => (Number.isInteger(v) && v >= 1 && v <= 4096 ? v : 1024);

// ---- ASIAIR cable ---------------------------------------------------------------

// The mode of a motor product's port-off and 5 % pair.
export function cableMode(portOff, step5) {
  if (portOff === OPEN && step5 === 0) return "normal";
  if (portOff === 0 && step5 === OPEN) return "shutdown";
  return "custom";
}

export const MODE_PAIRS = Object.freeze({ normal: [OPEN, 0], shutdown: [0, OPEN] });

// The actions a product offers for a cable value: [{key, label}].
export function cableActions(caps) {
  if (caps.motor && caps.light) {
    return [
      { key: "open", label: "Open" },
      { key: "off", label: "Closed · light off" },
      { key: "light", label: "Closed + light" },
    ];
  }
  if (caps.light) {
    return [
      { key: "off", label: "Light off" },
      { key: "light", label: "Light on" },
    ];
  }
  return [
    { key: "open", label: "Open" },
    { key: "off", label: "Closed" },
  ];
}

// The action of a stored value.
export function cableAction(value, caps) {
  if (value === OPEN) return "open";
  if (value >= 1 && value <= 4096 && caps.light) return "light";
  return "off";
}

// A stored value as the custom-mapping note names it.
export function cableLabel(value, caps) {
  if (!caps.motor) return value >= 1 && value <= 4096 ? "Light " + value : value === OPEN ? "Open" : "Light off";
  if (value === OPEN) return "Open";
  if (value >= 1 && value <= 4096 && caps.light) return "Closed + light " + value;
  return "Closed, light off";
}

// Whether the product's actions can show a stored value.
export function cableOffered(value, caps) {
  const action = cableAction(value, caps);
  if (!cableActions(caps).some((a) => a.key === action)) return false;
  if (action === "off") return value === 0;
  return true;
}

// Checks a cable draft and writes it into a settings copy. Throws the first
// fault. draft: {asiairOff, asiairPresets (18 texts or numbers), changed}
// where changed lists the steps 1 to 17 the user edited or replaced.
export function applyCable(copy, draft) {
  const bounded = (v, what) => {
    const n = wholeNumber(v);
    if (n === null || n < 0 || n > OPEN) throw new Error("Invalid value for " + what);
    return n;
  };
  copy.asiairOff = bounded(draft.asiairOff, "Port off");
  const presets = (copy.asiairPresets || []).slice();
  presets[0] = bounded(draft.asiairPresets[0], "5 %");
  for (let i = 1; i < 18; i++) {
    if (!draft.changed.has(i)) continue;
    const n = wholeNumber(draft.asiairPresets[i]);
    if (n === null || n < 0 || n > 4096) throw new Error("Brightness at " + (i + 1) * 5 + " % must be 0–4096");
    presets[i] = n;
  }
  copy.asiairPresets = presets;
}

// ---- calibration ------------------------------------------------------------------

export const manualOk = (o, c) => o !== null && c !== null && o >= 300 && o <= 700 && c >= 2300 && c <= 2700;
