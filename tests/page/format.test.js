// The page's texts and state rules that need no browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import * as f from "../../frontend/js/format.js";
import * as st from "../../frontend/js/state.js";

const { S } = st;

test("errText strips one leading \"Error: \" from errors and values", () => {
  const cases = [
    [new Error("Error: port busy"), "port busy"],
    [new Error("port busy"), "port busy"],
    [new Error("Error: Error: twice"), "Error: twice"],
    ["Error: a text", "a text"],
    [{ message: "Error: object" }, "object"],
    [42, "42"],
    [new Error("not an Error: prefix"), "not an Error: prefix"],
  ];
  for (const [value, want] of cases) assert.equal(f.errText(value), want);
});

// keepBreaks is the program's console form: line breaks kept as line feeds,
// nothing else; a text without CR and LF reads the same in both.
test("oneLine and keepBreaks write control characters as the program's log and console do", () => {
  const cases = [
    ["plain text · 90 %", "plain text · 90 %", "plain text · 90 %"],
    ["busy\n12:00:00.000  forged", "busy\\n12:00:00.000  forged", "busy\n12:00:00.000  forged"],
    ["a\r\tb", "a\\r\\tb", "a\n\\tb"],
    ["a\r\nb\n\rc\r\r\n", "a\\r\\nb\\n\\rc\\r\\r\\n", "a\nb\n\nc\n\n"],
    ["typed a\\n", "typed a\\n", "typed a\\n"],
    ["esc \u001b[2J del \u007f", "esc \\x1b[2J del \\x7f", "esc \\x1b[2J del \\x7f"],
    ["nel \u0085 ls \u2028 ps \u2029", "nel \\u0085 ls \\u2028 ps \\u2029", "nel \\u0085 ls \\u2028 ps \\u2029"],
  ];
  for (const [text, one, kept] of cases) {
    assert.equal(f.oneLine(text), one, JSON.stringify(text));
    assert.equal(f.keepBreaks(text), kept, JSON.stringify(text));
  }
});

test("pct, productName and parseBrightness", () => {
  for (const [v, want] of [[0, "<1%"], [40, "<1%"], [41, "1%"], [1024, "25%"], [2048, "50%"], [4096, "100%"]]) {
    assert.equal(f.pct(v), want, "pct " + v);
  }
  assert.deepEqual([1, 2, 3, 4, 5, 9].map(f.productName), ["KR4", "WJ6", "VUV4", "KR4+", "RIV4", "Unknown (9)"]);
  const parse = [["2048", 2048], [" 7 ", 7], ["1", 1], ["4096", 4096], ["0", null], ["4097", null], ["5000", null], ["12a", null], ["-5", null], ["1e3", null], ["", null]];
  for (const [text, want] of parse) assert.equal(f.parseBrightness(text), want, JSON.stringify(text));
});

test("the header's state badge, first match wins", () => {
  const base = { connected: true, busy: "", healthy: true, moving: false, direction: 0, conn: "usb" };
  const cases = [
    [{ connected: false, busy: "reconnecting" }, "Reconnecting…", true],
    [{ connected: false }, "Disconnected", false],
    [{ busy: "firmware update" }, "Firmware update…", true],
    [{ healthy: false, moving: true }, "No answer", true],
    [{ moving: true, direction: -1 }, "Opening", true],
    [{ moving: true, direction: 1 }, "Closing", true],
    [{ conn: "wifi" }, "WiFi", false],
    [{}, "USB", false],
  ];
  for (const [change, text, pulse] of cases) {
    const b = f.stateBadge({ ...base, ...change });
    assert.equal(b.text, text, JSON.stringify(change));
    assert.equal(b.pulse, pulse, JSON.stringify(change));
  }
  const dev = { label: "KR4", name: "Roof", conn: "usb", address: "/dev/ttyACM0", firmware: "2.4.1", serial: "E66138528B2A4F2C" };
  assert.equal(f.deviceTitle(dev), "KR4 · Roof");
  assert.equal(f.deviceSubline(dev), "/dev/ttyACM0 · firmware 2.4.1 · …8B2A4F2C");
  assert.equal(f.deviceSubline({ ...dev, conn: "wifi", address: "kr4.local" }), "kr4.local · firmware 2.4.1");
});

test("the search line", () => {
  const ok = (found, unusable = 0) => ({ state: "ok", running: "", found, unusable, error: "" });
  const cases = [
    [{ state: "idle", running: "background", found: 0 }, 0, "Searching…"],
    [{ ...ok(2), running: "manual" }, 0, "Searching…"],
    [{ state: "failed", running: "", error: "no network" }, 0, "Search failed"],
    [{ state: "cancelled", running: "" }, 0, "Search cancelled"],
    [ok(0), 0, "No WiFi panel found"],
    [ok(1), 0, "1 WiFi panel found"],
    [ok(1), 1, "1 WiFi panel found · also on USB"],
    [ok(3), 3, "3 WiFi panels found · all on USB"],
    [ok(3), 2, "3 WiFi panels found · 2 on USB"],
    [ok(3, 1), 0, "3 WiFi panels found · 1 need a module update"],
    // A background search running after an earlier one finished does not hide the result.
    [{ ...ok(2), running: "background" }, 0, "2 WiFi panels found"],
  ];
  for (const [search, also, want] of cases) assert.equal(f.searchLine(search, also).text, want, JSON.stringify(search));
  assert.equal(f.searchLine({ state: "failed", error: "no network" }, 0).title, "no network");
});

test("the empty Network list and the also-on-USB notice", () => {
  assert.deepEqual(f.emptyNetwork({ state: "failed", error: "bad socket" }), {
    title: "Network search failed",
    text: "Bad socket Check that this computer is on the panel’s network, then search again.",
  });
  assert.equal(f.emptyNetwork({ state: "failed", error: "" }).text.startsWith("The search could not run. "), true);
  assert.equal(f.emptyNetwork({ state: "idle", running: "" }).title, "Searching the network…");
  assert.equal(f.emptyNetwork({ state: "cancelled" }).text, "Search again or add the panel by address.");
  assert.equal(f.emptyNetwork({ state: "ok" }).text, "Panels with the WiFi module appear here. Use Search network or Add by address.");
  assert.equal(f.alsoUsbNotice({ state: "ok" }).title, "Found on the network — also connected by USB");
  const failed = f.alsoUsbNotice({ state: "failed", error: "" });
  assert.equal(failed.title, "Network search failed — last found on the network:");
  assert.ok(failed.text.startsWith("The search could not run. Shown on the USB card above"));
});

test("cards: placement, badges, menu", () => {
  const usb = { kind: "usb", address: "/dev/ttyACM0", present: true, note: "" };
  const wifi = { kind: "wifi", address: "kr4.local", present: true, note: "" };
  const gone = (r) => ({ ...r, present: false });
  const card = (c) => ({ id: "panel:X", conn: "usb", label: "KR4", present: true, saved: false, routes: [usb], firmware: "", ...c });
  const cases = [
    // [name, card, placement, badge, menu routes, forget, clickable]
    ["usb", card({ firmware: "2.4.1" }), "local", "Firmware 2.4.1", [], false, true],
    ["usb and wifi", card({ routes: [usb, wifi], open: true, openRoute: "wifi" }), "local", "Open · WiFi", ["usb", "wifi"], false, true],
    ["wifi only", card({ conn: "wifi", routes: [gone(usb), wifi] }), "network", null, [], false, true],
    ["remembered, last on usb", card({ present: false, saved: true, routes: [gone(usb), gone(wifi)] }), "local", "Not connected", [], true, false],
    ["remembered wifi", card({ present: false, saved: true, routes: [gone(wifi)] }), "network", "Not connected", [], true, false],
    ["module too old", card({ conn: "wifi", note: "update the module", routes: [{ ...wifi, note: "update the module" }] }), "network", "Module update needed", [], false, false],
    ["possible", card({ possible: true }), "local", "Unconfirmed", [], false, true],
    ["boot", { id: "boot:/media/RPI-RP2", conn: "boot", label: "KR4 in update mode", address: "/media/RPI-RP2", present: true, routes: [] }, "local", "Recovery install", [], false, true],
  ];
  for (const [name, c, place, badge, routes, forget, clickable] of cases) {
    assert.equal(f.placement(c), place, name + " placement");
    assert.equal(f.cardBadge(c)?.text ?? null, badge, name + " badge");
    assert.deepEqual(f.cardMenu(c), { routes, forget }, name + " menu");
    if (c.conn !== "boot") assert.equal(f.cardClickable(c), clickable, name + " clickable");
  }
  const both = card({ routes: [usb, wifi] });
  assert.equal(f.alsoOnNetwork(both), true);
  assert.deepEqual(f.routeBadges(card({ routes: [{ ...usb, address: "" }, { ...wifi, note: "old" }] })).map((b) => [b.text, b.lit, b.warn]), [
    ["—", true, false],
    ["WiFi kr4.local", false, true],
  ]);
  assert.equal(f.cardSecondLine({ name: "Roof", identity: "…12345678", address: "a" }), "Roof · …12345678");
  assert.equal(f.cardSecondLine({ name: "", identity: "", address: "/dev/ttyACM1" }), "/dev/ttyACM1");
});

test("heater, temperature and light lines", () => {
  const s = (c) => ({ healthy: true, heater: 2, hasTemp: true, tempC: 8.25, light: false, brightness: 0, ...c });
  assert.equal(f.heaterKnown(s({}), true), true);
  assert.equal(f.heaterKnown(s({ healthy: false }), true), false);
  assert.equal(f.heaterKnown(s({ heater: -1 }), true), false);
  assert.equal(f.heaterKnown(s({}), false), false);
  assert.deepEqual([0, 1, 2].map((m) => f.heaterBadge(true, m)), ["Disabled", "Enabled", "Enabled - automatic control"]);
  assert.equal(f.heaterBadge(false, 2), "Unavailable");
  assert.deepEqual([0, 1, 2].map((m) => f.heaterButton(true, m)), ["Enable heater", "Disable heater", "Disable heater"]);
  assert.equal(f.heaterButton(false, 0), "Heater unavailable");
  assert.equal(f.temperatureText(true, s({ tempC: -12.34 })), "-12.3 °C / 9.8 °F");
  assert.equal(f.temperatureText(true, s({ hasTemp: false })), "Unavailable");
  assert.equal(f.lightLine(true, s({ light: true, brightness: 2048 })), "Light on · 50% (2048)");
  assert.equal(f.lightLine(true, s({ healthy: false })), "Light status unavailable");
  assert.equal(f.lightLine(false, s({})), "Not fitted on this product");
});

test("the disc's labels and accessible name", () => {
  const d = (c) => ({ cover: "Closed", fraction: 1, position: 270, light: false, brightness: 1024, correcting: false, hasLight: true, ...c });
  assert.deepEqual(f.discLabels(d({})), { percent: "", lightLabel: "Light off", name: "Cover closed; light off" });
  assert.deepEqual(f.discLabels(d({ light: true, brightness: 2048 })), { percent: "", lightLabel: "50%", name: "Cover closed; light on at 50%" });
  assert.deepEqual(f.discLabels(d({ cover: "Closing", fraction: 0.426, position: 115 })), {
    percent: "43%",
    lightLabel: "",
    name: "Cover closing; 43% closed; light off",
  });
  assert.equal(f.discLabels(d({ cover: "Open", fraction: 0, position: 0 })).percent, "");
  assert.equal(f.discLabels(d({ cover: "Open", fraction: 0.02, position: 0, correcting: true })).percent, "2%");
  assert.equal(f.discLabels(d({ cover: "Stopped", fraction: 0, position: 0 })).percent, "0%");
  assert.equal(f.discLabels(d({ hasLight: false })).lightLabel, "");
  assert.equal(f.lightMix(0), 0.3);
  assert.equal(f.lightMix(4096), 1);
});

test("the live note, first match wins", () => {
  const dev = { label: "KR4", firmware: "v2.4.1" };
  const base = { flashing: false, connected: true, busy: "", healthy: true, conn: "usb", device: dev, link: null, now: 10_000, since: null, lastLabel: "" };
  const label = "Panel connected · KR4, v2.4.1";
  const cases = [
    [{ flashing: true, connected: false }, "Firmware update in progress", "warn", ""],
    [{ connected: false, busy: "reconnecting" }, "Reconnecting to panel…", "warn", ""],
    [{ connected: false }, "Panel disconnected", "err", ""],
    [{}, label, "ok", ""],
    [{ device: { label: "", firmware: "" } }, "Panel connected · Panel, firmware unknown", "ok", ""],
    [{ healthy: false, conn: "wifi", link: { fault: "NO_RESPONSE" }, since: 9000, lastLabel: label }, "No panel communication", "err", "Check panel firmware and cable."],
    [{ healthy: false, conn: "wifi", link: { fault: "TX_FAILURE" } }, "Controller communication error", "err", ""],
    [{ healthy: false, since: 8500, lastLabel: label }, label, "ok", ""],
    [{ healthy: false, since: 8000, lastLabel: label }, "Panel status unavailable", "err", "The panel is not answering over USB."],
    [{ healthy: false, conn: "wifi", since: 1, link: { connected: true } }, "Panel status unavailable", "err", ""],
    [{ healthy: false, conn: "wifi", since: 1, lastLabel: label }, "Reconnecting to panel…", "warn", ""],
    [{ healthy: false, conn: "wifi", since: 1, link: { successes: 3 } }, "Reconnecting to panel…", "warn", ""],
    [{ healthy: false, conn: "wifi", since: 1 }, "Connecting to panel…", "warn", ""],
  ];
  for (const [change, text, kind, hint] of cases) {
    const n = f.liveNote({ ...base, ...change });
    assert.deepEqual([n.text, n.kind, n.hint], [text, kind, hint], JSON.stringify(change));
  }
});

test("per-key save errors name the fields", () => {
  f.MOTOR_LABELS.settleMs = "Settle time";
  assert.equal(f.saveErrors({ saved: ["a"], errors: {} }), "");
  assert.equal(
    f.saveErrors({ saved: ["led", "x"], errors: { asiairOff: "refused", "asiairPresets.3": "out of range" } }),
    "Saved 2 change(s), but not: Port off — refused; 20 % step — out of range",
  );
  assert.equal(f.saveErrors({ saved: null, errors: { settleMs: "too long", other: "no" } }), "Not saved: Settle time — too long; other — no");
  assert.deepEqual(f.downloadProgress(512 * 1024, 2048 * 1024), { percent: 25, text: "Downloading… 512 of 2048 KiB" });
  assert.equal(f.downloadProgress(5, 0), null);
});

function resetState() {
  Object.assign(S, { device: null, status: {}, ctxGen: 0, fwOnly: null, module: undefined, modMeta: null });
}

test("module answers merge per section by read order, only for the same module, boot and context", () => {
  resetState();
  const ctx = "a#1";
  const ans = (c) => ({ identity: "mod-1", boot_id: 5, ...c });
  st.mergeModule(ans({ settings: { v: 1 } }), 1, ctx);
  // Two reads finish out of order: read 3 first, then read 2.
  st.mergeModule(ans({ settings: { v: 3 }, network: { n: 3 } }), 3, ctx);
  st.mergeModule(ans({ settings: { v: 2 }, network: { n: 2 }, debug: { d: 2 } }), 2, ctx);
  assert.deepEqual([S.module.settings, S.module.network, S.module.debug], [{ v: 3 }, { n: 3 }, { d: 2 }]);
  // Another context: the answer replaces the cache.
  assert.equal(st.mergeModule(ans({ settings: { v: 4 } }), 4, "a#2"), false);
  assert.equal(S.module.network, undefined);
  // Another boot of the module replaces it and says so.
  assert.equal(st.mergeModule(ans({ boot_id: 6, settings: { v: 5 } }), 5, "a#2"), true);
  assert.equal(S.modMeta.bootId, "6");
});

test("device context key and derived predicates", () => {
  resetState();
  assert.equal(st.ctxNow(), "#0");
  S.device = { cardId: "panel:X", conn: "usb", address: "/dev/ttyACM0", caps: { motor: true, light: true }, features: { settings: true, moduleBridge: true }, accessory: "" };
  S.status = { connected: true };
  st.newContext();
  assert.equal(st.ctxNow(), "panel:X|usb|/dev/ttyACM0#1");
  assert.equal(st.connected(), true);
  assert.equal(st.moduleTabs(), false);
  assert.equal(st.moduleRoute(), false);
  S.device.accessory = "WIFI";
  assert.equal(st.moduleTabs(), true);
  assert.equal(st.moduleRoute(), true);
  assert.deepEqual(st.listedSections(), ["info", "firmware", "presets", "cable", "advanced", "support"]);
  S.device.caps = { motor: true, light: false };
  S.device.features = { settings: false };
  S.device.accessory = "";
  assert.deepEqual(st.listedSections(), ["info", "firmware", "support"]);
  S.status = { busy: "recovery install", connected: true };
  assert.equal(st.flashing(), true);
  S.fwOnly = "/media/RPI-RP2";
  assert.deepEqual(st.listedSections(), ["firmware", "support"]);
  assert.equal(st.moduleTabs(), false);
  resetState();
});

test("the page's modules import each other without a loop", () => {
  const dir = new URL("../../frontend/js/", import.meta.url);
  const files = fs.readdirSync(dir).filter((n) => n.endsWith(".js"));
  const imports = new Map();
  for (const name of files) {
    const src = fs.readFileSync(new URL(name, dir), "utf8");
    imports.set(name, [...src.matchAll(/^import[^;]*?from\s+"\.\/([^"]+)"/gms)].map((m) => m[1]));
  }
  assert.ok(imports.get("shell.js").includes("home.js"), "the scan finds the imports");
  const state = new Map(); // name -> "open" while on the path, "done" after
  const visit = (name, path) => {
    if (state.get(name) === "done") return;
    assert.notEqual(state.get(name), "open", "import loop: " + [...path, name].join(" → "));
    state.set(name, "open");
    for (const next of imports.get(name) || []) visit(next, [...path, name]);
    state.set(name, "done");
  };
  for (const name of files) visit(name, []);
});

test("lightOnBrightness: the typed number clamped to 1..4096, 1024 for text that is not a number", () => {
  const cases = [["12abc", 1024], ["", 1024], ["abc", 1024], [" 2048 ", 2048], ["5000", 4096], ["0", 1], ["-5", 1], ["12.6", 13]];
  for (const [text, want] of cases) assert.equal(f.lightOnBrightness(text), want, JSON.stringify(text));
});
