// The module tabs' rules that need no browser: form checks, the scan list,
// and the texts of the ASIAIR tab.

const utf8Bytes = (text) => new TextEncoder().encode(String(text)).length;

export const SSID_MAX_BYTES = 32;
export const PASSWORD_MAX = 63;

export function ssidError(name) {
  const text = String(name ?? "");
  if (text === "") return "Enter the network name.";
  if (utf8Bytes(text) > SSID_MAX_BYTES) return "The network name has at most 32 bytes.";
  return "";
}

// Four dot-separated numbers of at most three digits, each at most 255.
export function ipv4Ok(text) {
  const parts = String(text ?? "").split(".");
  return parts.length === 4 && parts.every((p) => /^[0-9]{1,3}$/.test(p) && Number(p) <= 255);
}

export function manualIpError(fields) {
  const ok = ["ip", "mask", "gateway", "dns"].every((k) => ipv4Ok(fields[k]));
  return ok ? "" : "Enter a valid IP address, subnet mask, gateway and DNS server.";
}

// The module takes at most 63 bytes; a longer text of fewer characters gets
// the same message.
export function apPasswordError(password) {
  const text = String(password ?? "");
  const chars = [...text].length;
  return chars < 8 || chars > PASSWORD_MAX || utf8Bytes(text) > PASSWORD_MAX ? "Use 8–63 characters." : "";
}

// One row per distinct non-empty network name, in scan order, the first
// record winning; a selected name missing from the scan stays listed.
export function scanRows(networks, selected) {
  const rows = [];
  const seen = new Set();
  for (const n of Array.isArray(networks) ? networks : []) {
    const ssid = n && typeof n.ssid === "string" ? n.ssid : "";
    if (ssid === "" || seen.has(ssid)) continue;
    seen.add(ssid);
    rows.push({ ssid, rssi: n.rssi, bssid: typeof n.bssid === "string" ? n.bssid : "", missing: false });
  }
  if (selected && !seen.has(selected)) rows.push({ ssid: selected, rssi: undefined, bssid: "", missing: true });
  return rows;
}

export function signalLine(row) {
  if (row.missing) return "Not found in the latest scan";
  return "Signal: " + row.rssi + " dBm" + (row.bssid ? " · BSSID: " + row.bssid : "");
}

export function scanLine(network) {
  if (network.scanning) return "Scanning…";
  const err = typeof network.scan_error === "string" ? network.scan_error : "";
  if (err) return "Scan failed — " + err.replace(/^scan failed:\s*/i, "");
  return "";
}

// ---- ASIAIR ------------------------------------------------------------------------

export const AIR_STATUS = Object.freeze({ verified: "Available", busy: "Busy", unverified: "Could not verify" });
export const airStatusLabel = (s) => (Object.hasOwn(AIR_STATUS, s) ? AIR_STATUS[s] : AIR_STATUS.unverified);

export const DISCONNECT_STATES = new Set(["Connected", "Connecting", "Retrying", "Waiting for network"]);

export function connectionState(asiair) {
  const c = asiair && asiair.connection;
  const state = typeof c === "string" ? c : (c && c.state) || "";
  return state || "Disconnected";
}

export function connectionKind(state) {
  if (state === "Connected") return "ok";
  if (state === "Connecting" || state === "Retrying" || state === "Waiting for network") return "warn";
  return "off";
}

const wholeIn = (v, lo, hi) => Number.isInteger(v) && v >= lo && v <= hi;

// The stored slot brightness table: eight values, 500 for a missing or bad one.
export function storedSlots(settings) {
  const list = Array.isArray(settings.air_slot_brightness) ? settings.air_slot_brightness : [];
  return Array.from({ length: 8 }, (_, i) => (wholeIn(list[i], 0, 4096) ? list[i] : 500));
}

export const wheelSize = (settings) => ([5, 7, 8].includes(settings.air_wheel_size) ? settings.air_wheel_size : 5);
export const defaultBrightness = (settings) => (wholeIn(settings.air_brightness, 0, 4096) ? settings.air_brightness : 500);
export const idleMinutes = (settings) => (wholeIn(settings.idle_minutes, 1, 1440) ? settings.idle_minutes : 30);

// A whole number from a form field, or undefined.
export function fieldInt(text, lo, hi) {
  const t = String(text ?? "").trim();
  if (!/^[0-9]+$/.test(t)) return undefined;
  const v = Number(t);
  return v >= lo && v <= hi ? v : undefined;
}

export function coverSummary(settings) {
  const opens = ["Light"];
  const closes = ["Flat"];
  (settings.air_close_bias === false ? opens : closes).push("Bias");
  (settings.air_close_dark === false ? opens : closes).push("Dark");
  return (
    "Opens for " + opens.join(", ") + " frames. Closes for " + closes.join(", ") +
    " frames. At the end of a completed Plan, the light turns off and the cover closes."
  );
}

export const slotValueText = (v) => (v === 0 ? "0 (off)" : String(v));

export function flatSummary(settings) {
  const def = defaultBrightness(settings);
  if (!settings.air_filter_enabled) return { line: "Uses brightness " + def + " for all Flats.", slots: [] };
  const size = wheelSize(settings);
  const slots = storedSlots(settings).slice(0, size).map((v, i) => "Slot " + (i + 1) + " " + slotValueText(v));
  return {
    line: "Uses the " + size + "-slot EFW" + " brightness table for Flats. Default brightness is " + def + " if a slot is unavailable.",
    slots,
  };
}

export function inactivitySummary(settings) {
  if (!settings.idle_enabled) return "Automatic closure after inactivity is " + "off" + ".";
  const m = idleMinutes(settings);
  return "After " + m + (m === 1 ? " minute" : " minutes") + " without imaging activity, the light turns off and the cover closes.";
}

export function activityChip(settings, asiair, panel) {
  if (!settings.air_enabled) return "Automation off";
  if (connectionState(asiair) !== "Connected") return "Waiting for connection";
  if (asiair.command_error) return "Command rejected";
  if (!(panel && panel.controllable)) return "Waiting for panel";
  return "Listening";
}

export function inactivityText(settings, asiair) {
  if (!settings.air_enabled || connectionState(asiair) !== "Connected") return "Suspended";
  if (!settings.idle_enabled) return "Disabled";
  if (asiair.command_error) return "Action not completed";
  if (asiair.inactivity_complete) return "Completed";
  const left = idleMinutes(settings) * 60000 - (Number(asiair.activity_age_ms) || 0);
  return Math.max(0, Math.ceil(left / 60000)) + " min";
}

export function filterText(settings, asiair) {
  const f = (asiair && asiair.filter) || {};
  const size = wheelSize(settings);
  const perFilter = !!settings.air_filter_enabled;
  const slot = Number.isInteger(f.slot) && f.slot > 0 ? f.slot : 0;
  let text;
  let outside = false;
  let unknown = false;
  if (f.state === "assumed") text = "no filter wheel or slot 1";
  else if (slot) {
    text = "Slot " + slot + (f.state === "current" ? "" : " · Last known");
    outside = slot > size;
  } else {
    text = "Unknown";
    unknown = true;
  }
  if (outside) text += " · outside configured EFW";
  if (perFilter && (outside || unknown)) text += " · using default brightness";
  return text;
}

export function scanProgress(asiair) {
  if (asiair.scanning) {
    return (asiair.scan_phase || "Searching for devices") + " · " + (asiair.scan_done ?? 0) + " / " + (asiair.scan_total ?? 0);
  }
  const parts = [];
  if (asiair.scan_phase && asiair.scan_phase !== "Idle") parts.push(asiair.scan_phase);
  if (asiair.scan_error) parts.push(String(asiair.scan_error));
  const devices = Array.isArray(asiair.devices) ? asiair.devices : [];
  if (asiair.scan_finished && devices.length === 0 && asiair.scan_phase !== "Cancelled") parts.push("No ASIAIR devices found.");
  return parts.join(" · ");
}
