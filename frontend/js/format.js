// Texts and small rules of the page that need no DOM, so that they can be
// checked outside the browser too.

export const PRODUCT = Object.freeze({ 1: "KR4", 2: "WJ6", 3: "VUV4", 4: "KR4+", 5: "RIV4" });

export function productName(n) {
  return Object.hasOwn(PRODUCT, n) ? PRODUCT[n] : "Unknown (" + n + ")";
}

// The error's message (or the value as text) without a leading "Error: ".
export function errText(err) {
  let text;
  if (err instanceof Error) text = err.message;
  else if (err && typeof err === "object" && typeof err.message === "string") text = err.message;
  else text = String(err);
  return text.startsWith("Error: ") ? text.slice(7) : text;
}

// A text as one line, written the way the program's log writes it:
// line breaks, tabs and other control characters as escapes.
export function oneLine(text) {
  return String(text).replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, (c) => {
    if (c === "\n") return "\\n";
    if (c === "\r") return "\\r";
    if (c === "\t") return "\\t";
    const code = c.charCodeAt(0);
    if (code < 0x80) return "\\x" + code.toString(16).padStart(2, "0");
    return "\\u" + code.toString(16).padStart(4, "0");
  });
}

// A text as the program sends it to the console: each line break (a CR LF
// pair, a lone LF or a lone CR) becomes one line feed, every other control
// character an escape as oneLine writes it.
export const keepBreaks = (text) => String(text).split(/\r\n|\n|\r/).map(oneLine).join("\n");

export function capFirst(text) {
  const s = String(text ?? "");
  return s ? s[0].toUpperCase() + s.slice(1) : s;
}

export const joinDot = (parts) => parts.filter((p) => p !== undefined && p !== null && p !== "").join(" · ");

// A brightness (0..4096) as a share of full light.
export function pct(value) {
  const p = (Number(value) / 4096) * 100;
  return p < 1 ? "<1%" : Math.round(p) + "%";
}

// The whole numbers 1 to 4096, written with digits only.
export function parseBrightness(text) {
  const s = String(text ?? "").trim();
  if (!/^[0-9]+$/.test(s)) return null;
  const n = Number(s);
  return n >= 1 && n <= 4096 ? n : null;
}

export const MAX_BRIGHTNESS = 4096;
export const DEFAULT_BRIGHTNESS = 1024;

// The brightness that switching the light on asks for: the typed number
// clamped to 1..4096, or 1024 when the text is not a number as a whole
// ("12abc", "", "abc").
export function lightOnBrightness(text) {
  const s = String(text ?? "").trim();
  if (!/^[+-]?[0-9]+(\.[0-9]+)?$/.test(s)) return DEFAULT_BRIGHTNESS;
  return Math.min(MAX_BRIGHTNESS, Math.max(1, Math.round(Number(s))));
}

// The header's state badge: {text, kind, pulse}.
export function stateBadge({ connected, busy, healthy, moving, direction, conn }) {
  if (!connected) {
    return busy === "reconnecting"
      ? { text: "Reconnecting…", kind: "warn", pulse: true }
      : { text: "Disconnected", kind: "err", pulse: false };
  }
  if (busy) return { text: capFirst(busy) + "…", kind: "warn", pulse: true };
  if (!healthy) return { text: "No answer", kind: "err", pulse: true };
  if (moving) return { text: direction < 0 ? "Opening" : "Closing", kind: "info", pulse: true };
  return { text: conn === "wifi" ? "WiFi" : "USB", kind: "ok", pulse: false };
}

export function deviceTitle(device) {
  return device.name ? device.label + " · " + device.name : device.label;
}

export function deviceSubline(device) {
  const serial = device.conn === "usb" && device.serial ? "…" + device.serial.slice(-8) : "";
  return joinDot([device.address, device.firmware ? "firmware " + device.firmware : "", serial]);
}

// ---- device list -----------------------------------------------------------

const presentRoute = (card, kind) => (card.routes || []).some((r) => r.kind === kind && r.present);
const usableWifi = (card) => (card.routes || []).some((r) => r.kind === "wifi" && r.present && !r.note);

// "local" or "network": where a card is listed.
export function placement(card) {
  if (card.conn === "boot") return "local";
  if (presentRoute(card, "usb")) return "local";
  const routes = card.routes || [];
  if (!routes.some((r) => r.present) && routes.some((r) => r.kind === "usb")) return "local";
  return "network";
}

// A locally listed card that answers on the network too.
export function alsoOnNetwork(card) {
  return placement(card) === "local" && card.conn !== "boot" && presentRoute(card, "wifi");
}

export function routeBadges(card) {
  if (card.conn === "boot") return [{ text: card.address || "—", lit: true, warn: false, title: "", dot: false }];
  return (card.routes || []).map((r) => ({
    text: r.kind === "wifi" ? "WiFi " + r.address : r.address || "—",
    lit: r.present && !r.note,
    warn: !!r.note,
    title: r.note || "",
    dot: !!r.present,
  }));
}

// The card's one status badge, or null.
export function cardBadge(card) {
  if (card.conn === "boot") return { text: "Recovery install", kind: "warn", title: "" };
  if (card.note) return { text: "Module update needed", kind: "warn", title: card.note };
  if (!card.present) return { text: "Not connected", kind: "off", title: "" };
  if (card.open) return { text: "Open · " + (card.openRoute === "wifi" ? "WiFi" : "USB"), kind: "ok", title: "" };
  if (card.firmware) return { text: "Firmware " + card.firmware, kind: "info", title: "" };
  if (card.possible) return { text: "Unconfirmed", kind: "warn", title: "" };
  return null;
}

// The card menu's entries: route kinds to connect by, and whether it can be forgotten.
export function cardMenu(card) {
  const routes = [];
  if (card.conn !== "boot" && card.present && presentRoute(card, "usb") && usableWifi(card)) routes.push("usb", "wifi");
  return { routes, forget: !!card.saved && !card.present };
}

export const cardClickable = (card) => !!card.present && !card.note;

export function cardSecondLine(card) {
  return joinDot([card.name, card.identity]) || card.address || "";
}

// ---- network search --------------------------------------------------------

export function searchRunning(search) {
  if (!search) return false;
  return search.running === "manual" || (!!search.running && search.state === "idle");
}

// The search line: {text, title}. alsoUsb counts the locally listed cards
// that were found on the network too.
export function searchLine(search, alsoUsb) {
  if (searchRunning(search) || search.state === "idle") return { text: "Searching…", title: "" };
  if (search.state === "failed") return { text: "Search failed", title: search.error || "" };
  if (search.state === "cancelled") return { text: "Search cancelled", title: "" };
  const n = search.found || 0;
  let text = n > 0 ? n + " WiFi panel" + (n > 1 ? "s" : "") + " found" : "No WiFi panel found";
  if (alsoUsb > 0) {
    const how = n > 1 && alsoUsb >= n ? "all" : n === 1 && alsoUsb === 1 ? "also" : String(alsoUsb);
    text += " · " + how + " on USB";
  }
  if (search.unusable > 0) text += " · " + search.unusable + " need a module update";
  return { text, title: "" };
}

const searchError = (search) => capFirst(search.error) || "The search could not run.";

// Title and text of the "found on the network — also connected by USB" notice.
export function alsoUsbNotice(search) {
  const state = search ? search.state : "";
  const text = "Shown on the USB card above with its network badge. Use its More menu to connect over the network.";
  if (state === "failed") return { title: "Network search failed — last found on the network:", text: searchError(search) + " " + text };
  if (state === "cancelled") return { title: "Network search cancelled — last found on the network:", text };
  return { title: "Found on the network — also connected by USB", text };
}

// The empty Network list. Without a search state (no search in this
// program) only the plain texts are shown.
export function emptyNetwork(search) {
  if (!search) return { title: "No panel found on the network", text: "Panels with the WiFi module appear here." };
  if (search.state === "idle" || search.running === "manual") {
    return { title: "Searching the network…", text: "Panels with the WiFi module appear here." };
  }
  if (search.state === "failed") {
    return {
      title: "Network search failed",
      text: searchError(search) + " Check that this computer is on the panel’s network, then search again.",
    };
  }
  if (search.state === "cancelled") return { title: "Network search cancelled", text: "Search again or add the panel by address." };
  return {
    title: "No panel found on the network",
    text: "Panels with the WiFi module appear here. Use Search network or Add by address.",
  };
}

// ---- control tab -----------------------------------------------------------

export function heaterKnown(status, connected) {
  return !!connected && !!status.healthy && Number.isInteger(status.heater) && status.heater >= 0;
}

export function heaterBadge(known, mode) {
  if (!known) return "Unavailable";
  if (mode === 0) return "Disabled";
  if (mode === 2) return "Enabled - automatic control";
  return "Enabled";
}

export function heaterButton(known, mode) {
  if (!known) return "Heater unavailable";
  return mode > 0 ? "Disable heater" : "Enable heater";
}

export function temperatureText(known, status) {
  if (!known || !status.hasTemp) return "Unavailable";
  const c = Number(status.tempC);
  return c.toFixed(1) + " °C / " + ((c * 9) / 5 + 32).toFixed(1) + " °F";
}

export function lightLine(hasLight, status) {
  if (!hasLight) return "Not fitted on this product";
  if (!status.healthy) return "Light status unavailable";
  if (status.light) return "Light on · " + pct(status.brightness) + " (" + status.brightness + ")";
  return "Light off";
}

const MOVING_TEXTS = new Set(["Opening", "Closing", "Moving", "Stopping", "Stopped"]);

// Which cover buttons are emphasised.
export function coverEmphasis(cover) {
  return {
    open: cover === "Closed" || cover === "Stopped",
    close: cover === "Open" || cover === "Stopped",
    stop: cover === "Opening" || cover === "Closing" || cover === "Moving" || cover === "Stopping",
  };
}

// The disc's labels and accessible name. brightness is the disc's.
export function discLabels({ cover, fraction, position, light, brightness, correcting, hasLight }) {
  const showPercent = (position !== null && position > 0 && position < 270) || correcting || MOVING_TEXTS.has(cover);
  const percent = Math.round(fraction * 100);
  const lightLabel = cover === "Closed" && hasLight ? (light ? pct(brightness) : "Light off") : "";
  const name =
    "Cover " +
    cover.toLowerCase() +
    (showPercent ? "; " + percent + "% closed" : "") +
    "; light " +
    (light ? "on at " + pct(brightness) : "off");
  return { percent: showPercent ? percent + "%" : "", lightLabel, name };
}

// The lit disc's colour weight from dark (0) to warm white (1).
export function lightMix(brightness) {
  return 0.3 + 0.7 * Math.max(0, (brightness / 4096 - 0.01) / 0.99);
}

export const PANEL_FAULTS = Object.freeze({
  NO_RESPONSE: "No panel communication",
  INVALID_RESPONSE: "Panel communication error",
  NO_CONFIRMATION: "Panel connection incomplete",
  TX_FAILURE: "Controller communication error",
});

export const LIVE_GRACE_MS = 2000;

export function connectedLabel(device) {
  const fw = device && device.firmware ? ", v" + device.firmware.replace(/^v/, "") : ", firmware unknown";
  return "Panel connected · " + ((device && device.label) || "Panel") + fw;
}

// The live note: {text, kind ("ok", "warn", "err"), hint, grace}. `since` is
// when the status became unhealthy, `lastLabel` the connected note shown
// before, `link` the module's link to the panel ({fault, connected,
// successes}) when known.
export function liveNote({ flashing, connected, busy, healthy, conn, device, link, now, since, lastLabel }) {
  if (flashing) return { text: "Firmware update in progress", kind: "warn", hint: "" };
  if (!connected) {
    return busy === "reconnecting"
      ? { text: "Reconnecting to panel…", kind: "warn", hint: "" }
      : { text: "Panel disconnected", kind: "err", hint: "" };
  }
  if (healthy) return { text: connectedLabel(device), kind: "ok", hint: "" };
  if (conn === "wifi" && link && Object.hasOwn(PANEL_FAULTS, link.fault)) {
    return {
      text: PANEL_FAULTS[link.fault],
      kind: "err",
      hint: link.fault === "NO_RESPONSE" ? "Check panel firmware and cable." : "",
    };
  }
  if (lastLabel && since !== null && now - since < LIVE_GRACE_MS) return { text: lastLabel, kind: "ok", hint: "", grace: true };
  if (conn === "usb") return { text: "Panel status unavailable", kind: "err", hint: "The panel is not answering over USB." };
  if (conn === "wifi" && link && link.connected) return { text: "Panel status unavailable", kind: "err", hint: "" };
  if (lastLabel || (link && link.successes > 0)) return { text: "Reconnecting to panel…", kind: "warn", hint: "" };
  return { text: "Connecting to panel…", kind: "warn", hint: "" };
}

// ---- program update --------------------------------------------------------

export function downloadProgress(done, total) {
  if (!total) return null;
  return {
    percent: Math.round((done / total) * 100),
    text: "Downloading… " + Math.round(done / 1024) + " of " + Math.round(total / 1024) + " KiB",
  };
}

// ---- settings saves --------------------------------------------------------

// Labels of the motor settings, filled by the settings editors.
export const MOTOR_LABELS = {};

export function fieldName(key) {
  if (key === "asiairOff") return "Port off";
  const m = /^asiairPresets\.(\d+)$/.exec(key);
  if (m) return (Number(m[1]) + 1) * 5 + " % step";
  if (Object.hasOwn(MOTOR_LABELS, key)) return MOTOR_LABELS[key];
  return key;
}

// The per-key error text of a save, or "" when nothing failed.
export function saveErrors(result) {
  const errors = (result && result.errors) || {};
  const keys = Object.keys(errors);
  if (keys.length === 0) return "";
  const saved = (result.saved || []).length;
  const head = saved > 0 ? "Saved " + saved + " change(s), but not: " : "Not saved: ";
  return head + keys.map((k) => fieldName(k) + " — " + errors[k]).join("; ");
}
