// A stand-in for the window layer's bridge, run in the page before its own
// scripts. It offers the same window.kr4bridge (call, on, ready, ops) built
// from the operation and event table frontend/api.json, answers from a small
// panel model, and gives the tests a control surface, window.__fake:
//   calls, uilog         what the page called, and the lines it logged
//   set(op, fn)          answer op with fn(...args) (a value, a promise, or a throw)
//   fail(op, text)       make op reject with text from now on
//   hold(op)             hold the next calls of op until released
//   release(op, answer)  settle the oldest held call: {value}, {error} or
//                        {answered: true} (the model's own answer)
//   emit(name, payload)  push an event (held until the page is ready)
//   panel                the model: cards, device, status; push() emits its status
//   module               the Wi-Fi module model: its state sections, and the
//                        passwords it was given (secrets) or reveals (apPassword)
// Configuration comes from window.__KR4_FAKE_CONFIG = {api, ops, hold, cards,
// status, device, product, search, settings, presets, fw, module, connected};
// with connected the program holds the first card's panel when the page loads.
(() => {
  "use strict";
  const config = window.__KR4_FAKE_CONFIG || {};
  const table = config.api || { operations: [], events: [] };
  const known = new Set(table.operations.map((o) => o.name));
  const eventNames = new Set(table.events.map((e) => e.name));
  const ops = Object.freeze((config.ops || [...known]).filter((o) => known.has(o)));
  const bound = new Set(ops);
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  const listeners = new Map();
  const queued = [];
  let ready = false;

  function deliver(name, payload) {
    for (const fn of (listeners.get(name) || []).slice()) {
      try {
        fn(copy(payload));
      } catch (e) {
        console.error(e);
      }
    }
  }

  function emit(name, payload) {
    if (!eventNames.has(name)) throw new Error("no such event " + name);
    if (!ready) queued.push([name, payload]);
    else deliver(name, payload);
  }

  // ---- the panel model ---------------------------------------------------------

  const FULL = 270;
  const baseCaps = {
    1: { product: 1, name: "KR4", known: true, motor: true, sts: false, light: true, heater: true, manualCal: true,
      motorFields: ["openingOffset", "closingOffset", "settleMs", "customOpen", "customOpenCurrent", "obstacle"] },
    2: { product: 2, name: "WJ6", known: true, motor: false, sts: false, light: true, heater: false, manualCal: false },
  };

  const panel = {
    cards: copy(config.cards) || [
      {
        id: "panel:E66138528B2A4F2C",
        conn: "usb",
        label: "KR4",
        product: 1,
        address: "/dev/ttyACM0",
        identity: "…8B2A4F2C",
        panelSerial: "E66138528B2A4F2C",
        firmware: "2.4.1",
        name: "Observatory",
        routes: [{ kind: "usb", address: "/dev/ttyACM0", present: true, note: "" }],
        module: "unknown",
        note: "",
        present: true,
        saved: true,
        open: false,
        openRoute: "",
        possible: false,
        wifiToo: false,
      },
    ],
    device: null,
    product: config.product || 1,
    clock: 1000, // the panel's millisecond counter
    timer: 0,
    status: null,
    search: config.search || { state: "ok", running: "", found: 0, unusable: 0, error: "" },
    idle() {
      return {
        connected: false, healthy: false, busy: "", operation: "", cover: "Unknown", position: -1, target: 0,
        moving: false, direction: 0, endpoint: 0, light: false, brightness: 0, selected: 0, ownership: 0,
        heater: -1, hasTemp: false, tempC: 0, general: { text: "", level: "", message: "", notCalibrated: false,
          notInitialized: false, asiairActive: false }, wifiActive: false, sampleMs: 0,
      };
    },
    fresh() {
      const caps = baseCaps[this.product] || baseCaps[1];
      return Object.assign(this.idle(), {
        connected: true, healthy: true, cover: caps.motor ? "Closed" : "Not fitted", position: caps.motor ? FULL : -1,
        target: caps.motor ? FULL : -1, endpoint: 0, brightness: 1024, selected: 1024, heater: caps.heater ? 2 : -1,
        hasTemp: caps.heater, tempC: 8.5, general: { text: "OK", level: "ok", message: "Ready", notCalibrated: false,
          notInitialized: false, asiairActive: false }, sampleMs: this.clock,
      }, copy(config.status) || {});
    },
    info(card, route) {
      const caps = Object.assign({ asiairLight: true, asiairMotor: true, motorFields: [] }, baseCaps[this.product] || baseCaps[1]);
      const r = card.routes.find((x) => x.kind === (route || card.conn)) || card.routes[0] || {};
      return Object.assign({
        id: "dev-" + Math.random().toString(36).slice(2, 8), conn: r.kind || "usb", address: r.address || "",
        product: this.product, caps, label: caps.name, board: "rp2040", firmware: card.firmware || "2.4.1",
        serial: card.panelSerial, name: card.name, features: { control: true, settings: true, asiair: true,
          calibration: true, firmware: true, console: true, recovery: true, namedPresets: true, staging: true,
          moduleBridge: false, note: "", reasons: {} }, panelSerial: card.panelSerial, protocol: "v2", bootId: "7",
        devCaps: null, moduleId: "", moduleVersion: "", moduleBootId: "", accessory: "", module: card.module,
        cardId: card.id, missing: null,
      }, copy(config.device) || {});
    },
    push() {
      emit("status", this.status);
    },
    tick(ms = 250) {
      this.clock += ms;
      this.status.sampleMs = this.clock;
    },
    move(to) {
      clearInterval(this.timer);
      const st = this.status;
      if (st.position === to) return;
      st.moving = true;
      st.direction = to > st.position ? 1 : -1;
      st.cover = st.direction > 0 ? "Closing" : "Opening";
      st.target = to;
      this.timer = setInterval(() => {
        this.tick();
        const step = 15 * st.direction;
        st.position = st.direction > 0 ? Math.min(to, st.position + step) : Math.max(to, st.position + step);
        if (st.position === to) {
          clearInterval(this.timer);
          st.moving = false;
          st.direction = 0;
          st.cover = to === FULL ? "Closed" : "Open";
        }
        this.push();
      }, 250);
    },
  };
  panel.status = panel.idle();
  if (config.connected) {
    panel.device = panel.info(panel.cards[0]);
    panel.status = panel.fresh();
    panel.cards[0].open = true;
  }

  // Stored settings and presets of the fake panel (product 1, named presets).
  const SETTING_KEYS = ["openingOffset", "closingOffset", "settleMs", "customOpen", "customOpenCurrent", "obstacle",
    "asiairOff", "asiairMin", "asiairMax", "openedPulse", "closedPulse"];
  panel.settings = Object.assign({
    has: Object.fromEntries(["buttonPresets", "circuitLed", "asiairPresets", ...SETTING_KEYS].map((k) => [k, true])),
    buttonPresets: [512, 2048, 4096, 0, 0, 0, 0], circuitLed: true, openingOffset: 300, closingOffset: 300,
    settleMs: 500, customOpen: 0, customOpenCurrent: 100, obstacle: 2000, asiairOff: 4097,
    asiairPresets: [0, 410, 820, 1230, 1640, 2050, 2460, 2870, 3280, 3690, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4097],
    asiairMin: 500, asiairMax: 2500, openedPulse: 500, closedPulse: 2500,
  }, copy(config.settings) || {});
  panel.presets = copy(config.presets) || {
    available: true, named: true, revision: 5,
    entries: [
      { slot: 0, active: true, name: "Low", value: 512 },
      { slot: 1, active: true, name: "Medium", value: 2048 },
      { slot: 2, active: true, name: "High", value: 4096 },
      ...[3, 4, 5, 6].map((slot) => ({ slot, active: false, name: "", value: 0 })),
    ],
    reason: "",
  };
  // A save as the program answers it: the changed keys written and read back.
  panel.saveSettings = (wanted) => {
    const cur = panel.settings;
    const saved = [];
    for (const k of ["circuitLed", ...SETTING_KEYS]) {
      if (cur.has[k] && wanted[k] !== undefined && wanted[k] !== cur[k] && k !== "openedPulse" && k !== "closedPulse") {
        saved.push(k === "asiairMin" || k === "asiairMax" ? "asiairPulse" : k);
        cur[k] = wanted[k];
      }
    }
    for (const list of ["buttonPresets", "asiairPresets"]) {
      (wanted[list] || []).forEach((v, i) => {
        if (cur.has[list] && v !== cur[list][i]) {
          saved.push(list + "." + i);
          cur[list][i] = v;
        }
      });
    }
    const keys = [...new Set(saved)].sort();
    return { saved: keys.length ? keys : null, errors: {}, settings: copy(cur) };
  };

  // The Wi-Fi module behind the panel: its state as the program answers it
  // (passwords are never part of a state answer).
  const module = Object.assign({
    identity: "KR4W-00A1", boot_id: 11, maintenance: false,
    settings: {
      name: "Observatory", hostname: "kr4-obs", alpaca: true, ssid: "HomeNet", manual_ip: false,
      ip: "192.168.1.60", mask: "255.255.255.0", gateway: "192.168.1.1", dns: "192.168.1.1",
      air_enabled: true, air_host: "192.168.1.70", air_mac: "AA:BB:CC:DD:EE:01", air_name: "ASIAIR Plus",
      air_mdns: "asiair.local", air_firmware: "2.3", air_reconnect: true, air_brightness: 500,
      air_close_bias: true, air_close_dark: false, air_filter_enabled: false, air_wheel_size: 5,
      air_slot_brightness: [500, 600, 700, 800, 900, 1000, 1100, 1200], idle_enabled: true, idle_minutes: 30,
      led_auto_hide: false,
    },
    network: {
      connected: true, ssid: "HomeNet", rssi: -58, bssid: "11:22:33:44:55:66", assignment: "", station_ip: "192.168.1.60",
      ip: "192.168.1.60", mask: "255.255.255.0", gateway: "192.168.1.1", dns: "192.168.1.1", scanning: false,
      scan_error: "", networks: [
        { ssid: "HomeNet", rssi: -58, bssid: "11:22:33:44:55:66" },
        { ssid: "Garage", rssi: -71, bssid: "11:22:33:44:55:77" },
        { ssid: "HomeNet", rssi: -80, bssid: "11:22:33:44:55:88" },
        { ssid: "", rssi: -60, bssid: "11:22:33:44:55:99" },
      ],
      ap_active: false, ap_ssid: "", ap_ip: "",
    },
    asiair: { connection: "Connected", error: "", command_error: "", devices: [], scanning: false, scan_id: 0,
      scan_done: 0, scan_total: 0, scan_phase: "Idle", scan_finished: false, scan_error: "", deep_scan_allowed: false,
      deep_scan_reason: "", target: "M42", filter: { slot: 2, state: "current" }, events: [], inactivity_complete: false,
      activity_age_ms: 60000 },
    panel: { healthy: true, controllable: true, action: "", operation: "" },
    diagnostics: {},
    debug: {},
    apPassword: "direct-secret-1",
    secrets: {},
  }, copy(config.module) || {});
  panel.module = module;
  const STATE_SECTIONS = ["settings", "network", "panel", "asiair", "diagnostics", "debug"];

  const handlers = {
    ModuleState: (sections) => {
      const out = { identity: module.identity, boot_id: module.boot_id, maintenance: module.maintenance };
      for (const k of sections === null || sections === undefined ? STATE_SECTIONS : sections) {
        if (module[k] !== undefined) out[k] = copy(module[k]);
      }
      return out;
    },
    ModuleSettings: (patch) => {
      for (const [k, v] of Object.entries(patch || {})) {
        if (k === "password" || k === "ap_password") module.secrets[k] = v;
        else module.settings[k] = v;
      }
      return null;
    },
    ModuleOp: (op) => {
      if (op === "wifi.scan") module.network.scanning = false;
      return {};
    },
    RevealAPPassword: () => module.apPassword,

    Info: () => ({ version: "2.0.0", backend: "real", sim: false, dataDir: "/tmp/kr4", os: "linux",
      defaultRepository: "", trust: { production: [], development: false, local: [] }, edition: "" }),
    Devices: () => panel.cards,
    NetSearchState: () => panel.search,
    SearchNetwork: () => panel.search,
    CancelSearch: () => null,
    Package: () => null,
    GetStatus: () => panel.status,
    Device: () => panel.device,
    Refresh: () => null,
    UILog: () => null,
    Quit: () => null,
    Forget: (id) => {
      panel.cards = panel.cards.filter((c) => c.id !== id);
      return null;
    },
    ConnectDevice: (id) => handlers.ConnectRoute(id, ""),
    ConnectRoute: (id, route) => {
      const card = panel.cards.find((c) => c.id === id);
      if (!card) throw new Error("no device " + id);
      panel.device = panel.info(card, route);
      panel.status = panel.fresh();
      for (const c of panel.cards) c.open = c.id === id;
      card.openRoute = panel.device.conn;
      return panel.device;
    },
    Disconnect: () => {
      clearInterval(panel.timer);
      panel.device = null;
      panel.status = panel.idle();
      for (const c of panel.cards) c.open = false;
      return null;
    },
    OpenCover: () => {
      panel.move(panel.status.endpoint > 0 ? panel.status.endpoint : 0);
      return null;
    },
    CloseCover: () => {
      panel.move(FULL);
      return null;
    },
    Stop: () => {
      clearInterval(panel.timer);
      const st = panel.status;
      if (st.moving) {
        st.moving = false;
        st.direction = 0;
        st.cover = "Stopped";
        panel.tick();
        setTimeout(() => panel.push(), 0);
      }
      return null;
    },
    LightOn: (b, closeFirst) => {
      const st = panel.status;
      const caps = baseCaps[panel.product] || baseCaps[1];
      if (caps.motor && st.cover !== "Closed" && !closeFirst) return true;
      st.light = true;
      st.brightness = b;
      st.selected = b;
      setTimeout(() => panel.push(), 0);
      return false;
    },
    LightOff: () => {
      panel.status.light = false;
      setTimeout(() => panel.push(), 0);
      return null;
    },
    SetBrightness: (b) => {
      panel.status.selected = b;
      if (panel.status.light) panel.status.brightness = b;
      return null;
    },
    ReadSettings: () => panel.settings,
    SaveSettings: (wanted) => panel.saveSettings(wanted),
    ResetDefaults: () => panel.settings,
    ReadPresets: () => panel.presets,
    SavePreset: (edit) => {
      const p = panel.presets;
      if (edit.revision !== p.revision) {
        return { presets: p, conflict: true, error: "the presets were changed elsewhere — review them and edit again" };
      }
      p.entries[edit.slot] = { slot: edit.slot, active: edit.active, name: edit.name, value: edit.value };
      p.revision += 1;
      return { presets: p, conflict: false, error: "" };
    },
    Calibrate: () => "done",
    CalibrateManual: (o, c) => {
      panel.settings.openedPulse = o;
      panel.settings.closedPulse = c;
      return null;
    },
    SetHeater: (m) => {
      panel.status.heater = m;
      setTimeout(() => panel.push(), 0);
      return null;
    },
  };

  // ---- firmware, updates, module access, configuration files and the console ----
  // panel.fw: {pkg, target, recImage, result, run}; panel.source. Tests change
  // them or answer ops with set().
  panel.fw = Object.assign({ pkg: null, target: null, recImage: "", result: { ok: true, version: "2.5.0",
    message: "Installed", snapshot: "", settingsDiffer: false, settingsCheck: "", differences: null,
    backupConsent: false, panelResult: "Installed and verified", moduleResult: "" } }, copy(config.fw) || {});
  panel.source = { repository: "https://updates.example.test/kr4/", channel: "production" };
  Object.assign(handlers, {
    Target: () => panel.fw.target,
    Plan: () => panel.fw.target,
    Package: () => panel.fw.pkg,
    RecoveryImage: () => panel.fw.recImage,
    ChoosePackage: () => panel.fw.pkg,
    Flash: () => panel.fw.result,
    FlashSystem: () => panel.fw.result,
    Recover: () => panel.fw.result,
    RecoverModule: () => panel.fw.result,
    // The run the program keeps; a page takes its end by naming its number.
    Run: (shown) => {
      const run = panel.fw.run;
      if (run && !run.running && shown && run.run === shown) panel.fw.run = null;
      return panel.fw.run ?? null;
    },
    RestoreSettings: () => ({ saved: null, errors: {}, settings: panel.settings }),
    ModulePorts: () => [],
    CheckUpdates: () => null,
    CheckAppUpdate: () => ({ current: "2.0.0", appNewer: false, appVersion: "2.0.0", appPage: "", appNotes: "" }),
    DownloadUpdate: () => panel.fw.pkg,
    OpenAppInstaller: () => null,
    UpdateSource: () => panel.source,
    SetUpdateSource: (src) => {
      panel.source = { repository: src.repository, channel: src.channel };
      return panel.source;
    },
    OpenLogsFolder: () => null,
    Reboot: () => null,
    ExportConfiguration: (panelOnly) => ({ saved: true, name: panelOnly ? "panel.json" : "config.json", note: "Keep it safe." }),
    PreflightConfiguration: () => null,
    RestoreConfiguration: () => ({ saved: ["panel"], errors: {}, settings: panel.settings }),
    CancelRestore: () => null,
    SaveBackup: () => null,
    ReadPanelBackup: () => "",
    SaveSupport: () => ({ saved: true, name: "support.json", unavailable: [] }),
    SaveText: () => null,
    Command: (cmd) => {
      setTimeout(() => {
        emit("log", { time: "20:00:00.000", kind: "tx", text: cmd, poll: false });
        emit("log", { time: "20:00:00.010", kind: "rx", text: "(" + cmd + ")", poll: false });
      }, 0);
      return "(" + cmd + ")";
    },
  });

  // ---- calls ---------------------------------------------------------------------

  const calls = [];
  const uilog = [];
  const overrides = new Map();
  const failures = new Map();
  const holding = new Set(config.hold || []);
  const held = new Map(); // op -> [{resolve, reject}]

  function answer(op, args) {
    if (failures.has(op)) throw new Error(failures.get(op));
    const fn = overrides.get(op) || handlers[op];
    if (!fn) return null;
    return fn(...args);
  }

  function call(op, ...args) {
    const name = String(op);
    calls.push({ op: name, args: copy(args) });
    if (name === "UILog") uilog.push(String(args[0]));
    if (!bound.has(name)) return Promise.reject(new Error("unknown operation " + JSON.stringify(name)));
    if (holding.has(name)) {
      return new Promise((resolve, reject) => {
        if (!held.has(name)) held.set(name, []);
        held.get(name).push({ resolve, reject });
      });
    }
    return Promise.resolve()
      .then(() => answer(name, copy(args)))
      .then((v) => copy(v ?? null), (e) => {
        throw new Error(e instanceof Error ? e.message : String(e));
      });
  }

  const bridge = Object.freeze({
    call,
    on(name, fn) {
      if (typeof fn !== "function") throw new TypeError("kr4bridge.on needs a function");
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
    },
    ready() {
      ready = true;
      for (const [name, payload] of queued.splice(0)) deliver(name, payload);
    },
    ops,
  });

  Object.defineProperty(window, "kr4bridge", { value: bridge, enumerable: true });
  window.__fake = {
    calls,
    uilog,
    panel,
    get ready() {
      return ready;
    },
    callsOf: (op) => calls.filter((c) => c.op === op),
    set(op, fn) {
      overrides.set(op, typeof fn === "function" ? fn : () => fn);
    },
    fail(op, text) {
      failures.set(op, text);
    },
    succeed(op) {
      failures.delete(op);
    },
    hold(op) {
      holding.add(op);
    },
    unhold(op) {
      holding.delete(op);
    },
    heldCount: (op) => (held.get(op) || []).length,
    release(op, result = {}) {
      const list = held.get(op) || [];
      const p = list.shift();
      if (!p) throw new Error("no held call of " + op);
      if (result.error !== undefined) p.reject(new Error(result.error));
      else if (result.answered) p.resolve(copy(answer(op, []) ?? null));
      else p.resolve(copy(result.value ?? null));
    },
    emit,
  };
})();
