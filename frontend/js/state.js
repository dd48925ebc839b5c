// The page's one state record and the predicates derived from it. No DOM:
// every view draws from here.

export const S = {
  view: "home", // "home" or "device"
  tab: "control", // "control", "asiair", "alpaca", "wifi" or "device"
  sec: undefined, // section of the "device" tab
  ctxGen: 0,
  cards: [],
  search: null,
  routeCards: null, // the list as last read for the route switch
  device: null,
  status: {},
  settings: null,
  settingsError: "",
  presets: undefined,
  presetsError: undefined,
  module: undefined,
  moduleError: undefined,
  moduleAt: undefined,
  moduleLoading: 0, // reads in flight in this context
  modSeq: 0,
  modMeta: null, // {identity, bootId, ctx, seqs: {section: seq}}
  draft: null,
  pkg: null,
  target: null,
  flash: null,
  info: {},
  fwOnly: null,
  logs: [],
  hist: [],
  histPos: 0,
  upd: null,
  brightDraft: null,
  brightUntil: 0,
  edGen: undefined,
  apReveal: undefined, // {ctx, bootId} of a shown access-point password; the password itself is only in its element
  airToggle: undefined, // the plan automation switch's held change: {ctx, bootId, want, pending, doneAt, seqAtEnd}
  airEditor: undefined, // the open plan editor: {ctx, gen, bootId}
  cab: undefined,
  presetEdit: undefined,
  pending: 0, // user actions running
  live: null, // the live note of one device context
};

export const EMPTY_CAPS = Object.freeze({ motor: false, light: false, heater: false });
export const EMPTY_FEATURES = Object.freeze({ reasons: {} });

export const busy = () => S.status.busy || "";
export const connected = () => !!S.status.connected && !!S.device;
export const flashing = () => busy() === "firmware update" || busy() === "recovery install";
export const caps = () => (S.device && S.device.caps) || EMPTY_CAPS;
export const feat = () => (S.device && S.device.features) || EMPTY_FEATURES;
export const conn = () => (S.device ? S.device.conn : "");
export const usb = () => conn() === "usb";

// The ASIAIR, Alpaca and Wi-Fi tabs are shown.
export function moduleTabs() {
  if (S.fwOnly || !connected()) return false;
  return conn() === "wifi" || S.device.accessory === "WIFI";
}

// The module can be read.
export function moduleRoute() {
  if (!S.device) return false;
  return conn() === "wifi" || (!!feat().moduleBridge && S.device.accessory === "WIFI");
}

export function devKey() {
  if (!S.device) return "";
  return [S.device.cardId || "", S.device.conn || "", S.device.address || ""].join("|");
}

// The key of the device context that an answer belongs to.
export const ctxNow = () => devKey() + "#" + S.ctxGen;

export function newContext() {
  S.ctxGen += 1;
}

export const MOD_SECTIONS = Object.freeze({
  control: ["settings", "asiair", "diagnostics"],
  asiair: ["settings", "asiair", "panel"],
  wifi: ["settings", "network"],
  alpaca: ["settings", "network"],
  device: ["settings", "network", "debug"],
});

export const modSections = (tab) => MOD_SECTIONS[tab] || MOD_SECTIONS.device;

const moduleIdentity = (answer) => ({
  identity: typeof answer.identity === "string" ? answer.identity : "",
  bootId: answer.boot_id === undefined || answer.boot_id === null ? "" : String(answer.boot_id),
});

// Merges one module state answer (read number seq, context ctx) into the
// cache. Reads may finish out of order: a section is never replaced by an
// answer of an older read than the one that delivered it. Answers true when
// the answer came from another boot of the module than the one cached.
export function mergeModule(answer, seq, ctx) {
  const { identity, bootId } = moduleIdentity(answer || {});
  const meta = S.modMeta;
  const otherBoot = !!meta && (meta.identity !== identity || meta.bootId !== bootId);
  if (meta && S.module && !otherBoot && meta.ctx === ctx) {
    for (const [key, value] of Object.entries(answer)) {
      if ((meta.seqs[key] ?? -1) > seq) continue;
      S.module[key] = value;
      meta.seqs[key] = seq;
    }
    return false;
  }
  S.module = { ...answer };
  const seqs = {};
  for (const key of Object.keys(answer)) seqs[key] = seq;
  S.modMeta = { identity, bootId, ctx, seqs };
  return otherBoot;
}

// Also forgets the reads in flight: their answers belong to an ended context.
export function clearModule() {
  S.module = undefined;
  S.moduleError = undefined;
  S.modMeta = null;
  S.moduleLoading = 0;
}

export function clearDeviceData() {
  S.settings = null;
  S.settingsError = "";
  S.presets = undefined;
  S.presetsError = undefined;
  clearModule();
}

// Sections of the "device" tab, in their groups.
export const SECTIONS = Object.freeze([
  {
    group: "System",
    items: [
      { key: "info", label: "Information" },
      { key: "firmware", label: "Firmware update" },
    ],
  },
  {
    group: "Settings",
    items: [
      { key: "presets", label: "Brightness presets" },
      { key: "cable", label: "ASIAIR cable" },
      { key: "advanced", label: "Advanced" },
    ],
  },
  { group: "Support", items: [{ key: "support", label: "Support" }] },
]);

// The section keys listed now.
export function listedSections() {
  if (S.fwOnly) return ["firmware", "support"];
  const out = ["info", "firmware"];
  if (caps().light) out.push("presets");
  if (S.device && feat().settings) out.push("cable");
  if ((S.device && feat().settings) || moduleTabs()) out.push("advanced");
  out.push("support");
  return out;
}

// Older section keys and what they open now.
export const OLD_SECTIONS = Object.freeze({
  backup: { key: "advanced" },
  diag: { key: "support" },
  recovery: { key: "support", recovery: true },
});
