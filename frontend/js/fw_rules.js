// Rules of the firmware, update, information and console views that need no
// DOM: stage lists, plan badges, button texts, the progress bar, result and
// status texts, the identity checks and the console's lines.

export const STAGES = Object.freeze({
  update: [
    { id: "backup", label: "Back up settings" },
    { id: "transfer", label: "Transfer" },
    { id: "restart", label: "Install & restart" },
    { id: "verify", label: "Verify" },
  ],
  recovery: [
    { id: "boot", label: "Update mode" },
    { id: "write", label: "Write image" },
    { id: "restart", label: "Restart" },
    { id: "verify", label: "Verify" },
  ],
  system: [
    { id: "backup", label: "Back up settings" },
    { id: "panel", label: "Panel firmware" },
    { id: "module", label: "Wi-Fi module firmware" },
    { id: "verify", label: "Check versions" },
  ],
  module: [
    { id: "connect", label: "Connect to the module" },
    { id: "write", label: "Back up settings, write and verify" },
    { id: "restart", label: "Restart" },
    { id: "verify", label: "Check version" },
  ],
});

// The stages of a run; a system run lists its module stage only when the
// module is shown.
export function runStages(kind, moduleShown) {
  const list = STAGES[kind] || [];
  return kind === "system" && !moduleShown ? list.filter((s) => s.id !== "module") : list.slice();
}

export const ACTION = Object.freeze({
  install: "Install",
  skip: "Already current",
  keep_newer: "Keep newer",
  unknown: "Needs a decision",
  not_fitted: "Not fitted",
  unavailable: "Unavailable",
  later: "After the panel",
  none: "No module",
});

export const actionLabel = (action) => (Object.hasOwn(ACTION, action) ? ACTION[action] : String(action ?? ""));

export const actionKind = (board) =>
  board.selected ? "ok" : board.action === "unknown" || board.action === "unavailable" ? "warn" : "";

// A combined plan with its package.
export const combined = (pkg, target) => !!(pkg && pkg.system && target && target.system);

// The boards a combined plan shows.
export function shownBoards(target, moduleShown) {
  const out = [];
  if (target && target.panel) out.push(target.panel);
  if (moduleShown && target && target.module) out.push(target.module);
  return out;
}

// The firmware section's badge: {text, kind}.
export function planBadge(pkg, target, installed, moduleShown) {
  if (!pkg) return { text: "No package", kind: "" };
  if (combined(pkg, target)) {
    const boards = shownBoards(target, moduleShown);
    if (boards.some((b) => b.selected)) return { text: "Update ready", kind: "ok" };
    if (boards.length && boards.every((b) => b.action === "skip")) return { text: "Up to date", kind: "ok" };
    if (boards.length && boards.every((b) => b.action === "skip" || b.action === "keep_newer")) {
      return { text: "Newer firmware already installed", kind: "info" };
    }
    return { text: "Package loaded", kind: "info" };
  }
  if (pkg.version && pkg.version !== installed) return { text: "Update ready", kind: "ok" };
  return { text: "Package loaded", kind: "info" };
}

// The install button's text.
export function installLabel(pkg, target) {
  if (combined(pkg, target)) {
    const p = !!(target.panel && target.panel.selected);
    const m = !!(target.module && target.module.selected);
    if (p && m) return "Update panel and Wi-Fi module";
    if (m) return "Update Wi-Fi module";
    if (p) return "Update panel";
    return "Install";
  }
  return "Install " + ((pkg && pkg.version) || "");
}

// One board row's line.
export function boardLine(board) {
  return (board.installed || "unknown") + " → " + (board.offered || "—") + (board.reason ? " · " + board.reason : "");
}

// The blocked line of a plan.
export function blockedText(pkg, target, moduleShown) {
  if (!target) return "";
  if (combined(pkg, target) && !moduleShown && target.panel && !target.panel.selected) {
    const reason = target.blocked || "";
    if (reason.startsWith("Nothing to install")) {
      return (target.panel.reason || "") + (target.panel.canReinstall ? " Choose Reinstall to install the same version again." : "");
    }
  }
  return target.blocked || "";
}

// The text of the install confirmation.
export function installText(pkg, target, wifi) {
  const parts = [];
  if (combined(pkg, target)) {
    if (target.panel && target.panel.selected) parts.push("panel firmware " + target.panel.offered);
    if (target.module && target.module.selected) parts.push("Wi-Fi module firmware " + target.module.offered);
  }
  const what = parts.length ? parts.join(" and ") : "firmware " + ((target && target.available) || (pkg && pkg.version) || "");
  return (
    "This installs " +
    what +
    ". The panel must be stationary with its light off; the updated boards restart (the panel first). Keep power" +
    (wifi ? " and the network" : " and USB") +
    " connected."
  );
}

// The progress bar in percent after one "flash" event.
export function progressPercent(stages, ev) {
  const count = stages.length;
  if (!count || !ev) return 0;
  const index = stages.findIndex((s) => s.id === ev.stage);
  const percent = typeof ev.percent === "number" ? ev.percent : -1;
  let value = index >= 0 ? (index / count) * 100 : 0;
  if (percent >= 0) value += percent / count;
  else if (ev.state === "ok" && index >= 0) value = ((index + 1) / count) * 100;
  return Math.min(100, value);
}

// The mark of a stage after an event: "ok", "fail" or "active".
export const stageMark = (state) => (state === "ok" ? "ok" : state === "fail" ? "fail" : "active");

// The result view's title and subtitle.
export function resultTitle(kind, result) {
  if (result.ok) return kind === "recovery" || kind === "module" ? "Recovery finished" : "Firmware installed";
  if (result.backupConsent) return "Update stopped";
  return "Not finished";
}

export function resultSubtitle(result, withModule) {
  const parts = [];
  if (result.panelResult) parts.push("Panel: " + result.panelResult);
  if (result.moduleResult && withModule) parts.push("Wi-Fi module: " + result.moduleResult);
  return parts.length ? parts.join(" · ") : result.message || "";
}

export function resultSettingsLine(result) {
  const parts = [];
  if (result.snapshot) parts.push("Settings backup: " + result.snapshot);
  if (!result.settingsDiffer && result.settingsCheck) parts.push("After the update: " + result.settingsCheck);
  return parts.join(" · ");
}

export const channelName = (channel) => (channel === "beta" ? "Beta" : "Production");

// The App settings dialog's status line.
export function appStatusLine({ saving, pending, error, check, channel }) {
  const ch = channelName(channel);
  if (saving) return "Saving update source…";
  if (pending) return "Checking " + ch + "…";
  if (error) return "Could not check " + ch + ". " + error;
  if (check) {
    if (check.appNewer) return "Version " + check.appVersion + " is available on " + ch + ".";
    if (check.appVersion) return "No update available on " + ch + ".";
    return "No release for this platform on " + ch + ".";
  }
  return "Ready to check " + ch + ".";
}

// The "Control Panel update" dialog's headline.
export function appHeadline(check) {
  if (check.appNewer) return "Version " + check.appVersion + " is available";
  if (check.appVersion) return "No update available";
  return "No release on this channel";
}

// The "Firmware update" dialog's badge and versions line.
export function fwBadge(check, panelInstalled, moduleInstalled, moduleShown) {
  const panelSame = !!check.fwVersion && check.fwVersion === panelInstalled;
  const moduleSame = !moduleShown || (!!check.espVersion && check.espVersion === moduleInstalled);
  if (panelSame && moduleSame) return { text: "Up to date", kind: "ok" };
  if (check.fwLoaded) return { text: "Loaded", kind: "info" };
  return { text: "Update available", kind: "ok lit" };
}

export function fwVersions(check, panelInstalled, moduleInstalled, moduleShown) {
  if (!check.fwVersion) return "No firmware release available";
  const one = (label, installed, version) => label + (installed && installed !== version ? installed + " → " : "") + version;
  const parts = [one("Panel ", panelInstalled, check.fwVersion)];
  if (moduleShown && check.espVersion) parts.push(one("Wi-Fi ", moduleInstalled, check.espVersion));
  return parts.join(" · ");
}

// The firmware offer banner's text ("" when it offers nothing).
export function fwOfferText(check, panelInstalled, moduleInstalled, moduleShown) {
  if (!check || !check.fwNewer) return "";
  const parts = [];
  if (check.panelNewer) parts.push("Panel firmware " + check.fwVersion + " is available (installed " + (panelInstalled || "unknown") + ").");
  if (moduleShown && check.moduleNewer) {
    parts.push("Wi-Fi firmware " + check.espVersion + " is available (installed " + (moduleInstalled || "unknown") + ").");
  }
  return parts.join(" ");
}

// ---- identity editor ------------------------------------------------------------

export const NAME_MAX = 26;
export const HOST_MAX = 63;
const HOST_RE = /^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?$/;
const NAME_RE = /^[A-Za-z0-9](?:[A-Za-z0-9 _-]*[A-Za-z0-9])?$/;
export const HOST_HINT = "Use 1–63 letters or numbers, with hyphens only between them.";
export const NAME_HINT = "Use 1–26 letters or numbers. Spaces, underscores and hyphens are allowed between them.";

const utf8Length = (text) => new TextEncoder().encode(text).length;

// The fault of an identity value, or "".
export function identityError(key, value) {
  if (key === "hostname") return value.length <= HOST_MAX && HOST_RE.test(value) ? "" : HOST_HINT;
  return utf8Length(value) <= NAME_MAX && NAME_RE.test(value) ? "" : NAME_HINT;
}

export function identityPreview(key, value) {
  if (key === "hostname") return [["Local address", value ? value + ".local" : "—"]];
  return [
    ["Alpaca name", value ? "Orvenic KR4 " + value : "—"],
    ["Direct Wi-Fi network", value ? "vjkkr-" + value : "—"],
  ];
}

// ---- console ---------------------------------------------------------------------

export const LOG_KEEP = 3000;
export const LOG_DROP = 1000;
export const LOG_SHOWN = 1500;

// Appends one line; past the limit the oldest thousand go.
export function pushLog(logs, line) {
  logs.push(line);
  if (logs.length > LOG_KEEP) logs.splice(0, LOG_DROP);
}

const FILTERS = Object.freeze({ all: null, cmd: new Set(["tx", "rx"]), err: new Set(["error", "warn"]) });

export function lineShown(line, filter, polling) {
  if (!line) return false;
  if (line.poll && !polling) return false;
  const kinds = FILTERS[filter];
  return !kinds || kinds.has(line.kind);
}

// A console entry's text is its first line; each line feed in it starts a
// continuation line, written below with this indent and no time stamp, so
// that none can pass for an entry of its own.
export const LOG_INDENT = "    ";

function entryLines(head, text) {
  const [first, ...more] = String(text ?? "").split("\n");
  return [head + first, ...more.map((l) => LOG_INDENT + l)];
}

// The lines of an entry as the console shows them.
export function consoleLines(line) {
  const arrow = line.kind === "tx" ? "→ " : line.kind === "rx" ? "← " : "";
  return entryLines((line.time || "") + "  " + arrow, line.text);
}

// An entry as Copy and Save write it.
export const copyText = (line) =>
  entryLines((line.time || "") + " " + String(line.kind || "").toUpperCase() + " ", line.text).join("\n");

// The last lines that match, at most LOG_SHOWN.
export function shownLines(logs, filter, polling) {
  const out = [];
  for (let i = logs.length - 1; i >= 0 && out.length < LOG_SHOWN; i--) {
    if (lineShown(logs[i], filter, polling)) out.push(logs[i]);
  }
  return out.reverse();
}

// hours:minutes:seconds of a local time.
export function clockNow(d = new Date()) {
  const two = (n) => String(n).padStart(2, "0");
  return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
}
