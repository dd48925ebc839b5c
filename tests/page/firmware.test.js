// The firmware section, install runs, recovery, the online checks and the
// App settings dialog in the browser, against the fake bridge.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { ALL_OPS, calls, connect, emit, openPage, ownBrowser, settle, startBrowser, status, text, until, uilog, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const PKG = {
  name: "kr4-2.5.0.vjk", format: "system", version: "2.5.0", release: "2.5.0", notes: "", sha256: "ab", size: 10,
  appSize: 5, hasUf2: true, system: true, espVersion: "1.3.0",
};
const board = (name, action, selected, extra = {}) => ({
  board: name, installed: name === "panel" ? "2.4.1" : "1.2.0", offered: name === "panel" ? "2.5.0" : "1.3.0",
  action, reason: "", selected, canReinstall: false, ...extra,
});
const plan = (panel, module, blocked = "") => ({
  current: "2.4.1", available: "2.5.0", stages: [], blocked, notes: null, system: true, panel, module, route: "usb",
});
const GOOD = {
  ok: true, version: "2.5.0", message: "Installed", snapshot: "/tmp/kr4/backup.json", settingsDiffer: false,
  settingsCheck: "Settings match", differences: null, backupConsent: false,
  panelResult: "Installed and verified", moduleResult: "Installed and verified",
};

// A panel on USB with a module session that the panel's bridge reaches.
const MODULE_FEATURES = {
  control: true, settings: true, asiair: true, calibration: true, firmware: true, console: true, recovery: true,
  namedPresets: true, staging: true, moduleBridge: true, note: "", reasons: {},
};

// A page connected over USB showing the firmware section.
async function firmware(fw, opts = {}) {
  const page = await openPage(browser, { ops: ALL_OPS, fw, ...opts });
  await connect(page);
  await openSection(page, "firmware");
  return page;
}

async function openSection(page, key) {
  await page.locator("#tab-btn-device").click();
  await page.locator('#sec-menu .sec-item[data-sec="' + key + '"]').click();
  await until(page, (k) => !document.getElementById("sec-" + k).hidden, key);
  await settle(page);
}

// Sets the fake's package and plan and opens the section again, which reads them.
async function showPlan(page, pkg, target) {
  await page.evaluate(([p, t]) => Object.assign(window.__fake.panel.fw, { pkg: p, target: t }), [pkg, target]);
  await openSection(page, "info");
  await openSection(page, "firmware");
}

test("plan badges, board rows and install button texts", async () => {
  const page = await firmware({});
  assert.equal(await text(page, "#fw-badge"), "No package");
  assert.equal(await visible(page, "#fw-install"), false);
  assert.equal(await text(page, "#fw-details"), "Panel2.4.1PackageNone chosen");
  assert.equal(await visible(page, "#fw-trust"), true);
  assert.equal(await text(page, "#fw-route"), "You can use a local panel package without internet access.");

  const LEGACY = { ...PKG, system: false, format: "legacy" };
  const cases = [
    // [package, plan, badge, button]
    [PKG, plan(board("panel", "install", true), board("module", "none", false)), "Update ready", "Update panel"],
    [PKG, plan(board("panel", "skip", false), board("module", "install", true)), "Update ready", "Update Wi-Fi module"],
    [PKG, plan(board("panel", "install", true), board("module", "install", true)), "Update ready", "Update panel and Wi-Fi module"],
    [PKG, plan(board("panel", "skip", false), board("module", "none", false), "Nothing to install"), "Up to date", "Install"],
    [PKG, plan(board("panel", "keep_newer", false), board("module", "none", false), "Nothing to install"), "Newer firmware already installed", "Install"],
    [PKG, plan(board("panel", "unknown", false), board("module", "none", false), "Choose Reinstall"), "Package loaded", "Install"],
    [LEGACY, { current: "2.4.1", available: "2.5.0", system: false, blocked: "", notes: ["Panel only"] }, "Update ready", "Install 2.5.0"],
    [{ ...LEGACY, version: "2.4.1" }, { current: "2.4.1", available: "2.4.1", system: false, blocked: "" }, "Package loaded", "Install 2.4.1"],
  ];
  for (const [pkg, target, badge, button] of cases) {
    await showPlan(page, pkg, target);
    await waitText(page, "#fw-badge", badge);
    assert.equal(await text(page, "#fw-install"), button, badge + " / " + button);
  }

  // Board rows: the line, the action label and the lit badge of a selected board.
  await showPlan(page, PKG, plan(board("panel", "install", true, { reason: "Newer" }), board("module", "unavailable", true, { installed: "" })));
  assert.deepEqual(await page.locator("#fw-boards .board-line").allTextContents(), ["2.4.1 → 2.5.0 · Newer", "unknown → 1.3.0"]);
  assert.deepEqual(await page.locator("#fw-boards .badge").allTextContents(), ["Install", "Unavailable"]);
  assert.equal(await text(page, "#fw-details"), "Packagekr4-2.5.0.vjk — panel 2.5.0 · Wi-Fi module 1.3.0");

  // Nothing to install with only the panel shown: the panel's reason and the reinstall hint; the switch asks again.
  const same = board("panel", "skip", false, { installed: "2.5.0", reason: "The panel already runs 2.5.0.", canReinstall: true });
  await showPlan(page, PKG, plan(same, board("module", "none", false), "Nothing to install: every board is current"));
  assert.equal(await text(page, "#fw-blocked"), "The panel already runs 2.5.0. Choose Reinstall to install the same version again.");
  assert.equal(await page.locator("#fw-install").isDisabled(), true);
  assert.equal(await text(page, "#fw-details"), "Packagekr4-2.5.0.vjk — Panel firmware 2.5.0");
  await page.evaluate((t) => (window.__fake.panel.fw.target = t), plan(board("panel", "install", true, { canReinstall: true }), board("module", "none", false)));
  await page.locator("#reinstall-panel").check();
  await waitText(page, "#fw-badge", "Update ready");
  assert.deepEqual((await calls(page, "Plan")).at(-1), [true, false]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a package note from the file is shown as text", async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const page = await firmware({ pkg: { ...PKG, notes: evil }, target: plan(board("panel", "install", true), board("module", "none", false)) });
  await waitText(page, "#fw-notes", evil);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#fw-notes img").length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test("the progress bar: stage share plus percent share, capped at 100 %", async () => {
  const target = plan(board("panel", "install", true), board("module", "install", true));
  const page = await firmware({ pkg: PKG, target });
  await page.evaluate(() => window.__fake.hold("FlashSystem"));
  await page.locator("#fw-install").click();
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("FlashSystem") === 1);
  const cases = [
    [{ stage: "backup", state: "active", percent: 0 }, "0"],
    [{ stage: "backup", state: "ok", percent: -1 }, "25"],
    [{ stage: "panel", state: "active", percent: 50 }, "37.5"],
    [{ stage: "panel", state: "active", percent: 100 }, "50"],
    [{ stage: "elsewhere", state: "active", percent: 40 }, "10"],
    [{ stage: "elsewhere", state: "ok", percent: -1 }, "0"],
    [{ stage: "verify", state: "ok", percent: -1 }, "100"],
    [{ stage: "verify", state: "active", percent: 100 }, "100"],
  ];
  for (const [ev, want] of cases) {
    await emit(page, "flash", { message: "", ...ev });
    assert.equal(await page.locator("#run-bar").getAttribute("data-percent"), want, JSON.stringify(ev));
  }
  assert.equal(await page.evaluate(() => document.getElementById("run-bar").style.width), "100%");
  await page.evaluate(() => window.__fake.release("FlashSystem", { value: null }));
  await page.close();
});

test("an install run from start to result: good, failed, unknown, stopped for consent, and a failing call", async () => {
  const target = plan(board("panel", "install", true), board("module", "install", true));
  const page = await firmware({ pkg: PKG, target });
  await page.evaluate(() => window.__fake.hold("FlashSystem"));

  async function run(result) {
    await page.locator("#fw-install").click();
    await until(page, () => document.getElementById("confirm-dlg").open);
    await page.locator("#confirm-ok").click();
    await until(page, () => window.__fake.heldCount("FlashSystem") === 1);
    await page.evaluate((r) => window.__fake.release("FlashSystem", r), result);
    await settle(page);
  }

  // Start: the confirmation, then the stage list with empty marks and buttons held.
  await page.locator("#fw-install").click();
  await waitText(page, "#confirm-title", "Install firmware?");
  assert.equal(
    await text(page, "#confirm-text"),
    "This installs panel firmware 2.5.0 and Wi-Fi module firmware 1.3.0. The panel must be stationary with its light off; the updated boards restart (the panel first). Keep power and USB connected.",
  );
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("FlashSystem") === 1);
  assert.deepEqual(await page.locator("#run-stages li").allTextContents(), ["Back up settings", "Panel firmware", "Wi-Fi module firmware", "Check versions"]);
  assert.equal(await page.locator("#fw-check").isDisabled(), true);
  assert.equal(await page.locator("#fw-choose").isDisabled(), true);
  await emit(page, "flash", { stage: "backup", state: "ok", percent: -1, message: "Settings saved" });
  await emit(page, "flash", { stage: "panel", state: "active", percent: 20, message: "Writing the panel" });
  assert.deepEqual(await page.locator("#run-stages li").evaluateAll((n) => n.map((x) => x.dataset.mark)), ["ok", "active", "", ""]);
  assert.equal(await text(page, "#run-activity"), "Writing the panel");
  await emit(page, "flash", { stage: "panel", state: "fail", percent: -1, message: "" });
  assert.equal(await page.locator('#run-stages li[data-stage="panel"]').getAttribute("data-mark"), "fail");
  assert.equal(await text(page, "#run-activity"), "Writing the panel");
  await page.evaluate((r) => window.__fake.release("FlashSystem", { value: r }), GOOD);
  await waitText(page, "#run-title", "Firmware installed");
  assert.equal(await text(page, "#run-sub"), "Panel: Installed and verified · Wi-Fi module: Installed and verified");
  assert.equal(await text(page, "#run-settings"), "Settings backup: /tmp/kr4/backup.json · After the update: Settings match");
  assert.deepEqual(await calls(page, "FlashSystem"), [[{ withoutBackup: false, reinstallPanel: false, reinstallModule: false }]]);
  await emit(page, "flash", { stage: "verify", state: "ok", percent: -1, message: "late" });
  assert.equal(await text(page, "#run-activity"), "Writing the panel");
  await page.locator("#run-done").click();
  assert.equal(await visible(page, "#fw-run"), false);

  // Failed and unknown results.
  await run({ value: { ...GOOD, ok: false, panelResult: "Not installed: the panel still runs 2.4.1", moduleResult: "Not attempted" } });
  await waitText(page, "#run-title", "Not finished");
  assert.equal(await text(page, "#run-sub"), "Panel: Not installed: the panel still runs 2.4.1 · Wi-Fi module: Not attempted");
  await page.locator("#run-done").click();
  await run({ value: { ...GOOD, ok: false, panelResult: "Unknown: the panel did not restart", moduleResult: "", message: "x" } });
  await waitText(page, "#run-title", "Not finished");
  assert.equal(await text(page, "#run-sub"), "Panel: Unknown: the panel did not restart");
  await page.locator("#run-done").click();

  // Settings that differ: restore them, with per-key errors first.
  await run({ value: { ...GOOD, settingsDiffer: true, differences: ["Obstacle 2000 → 1500", "Settle 500 → 400"] } });
  await waitText(page, "#run-diff-text", "Settings changed during the update. Obstacle 2000 → 1500; Settle 500 → 400");
  assert.equal(await text(page, "#run-settings"), "Settings backup: /tmp/kr4/backup.json");
  await page.evaluate(() => window.__fake.set("RestoreSettings", { saved: null, errors: { obstacle: "refused", settleMs: "refused" } }));
  await page.locator("#run-restore").click();
  await waitText(page, "#run-diff-error", "Not restored: obstacle, settleMs");
  await page.evaluate(() => window.__fake.set("RestoreSettings", { saved: ["obstacle"], errors: {}, settings: null }));
  await page.locator("#run-restore").click();
  await waitText(page, ".toast-text", "Settings restored");
  assert.equal(await visible(page, "#run-diff"), false);
  await page.locator("#run-done").click();

  // No backup: the consent notice, then the install again without one.
  await run({ value: { ...GOOD, ok: false, backupConsent: true, panelResult: "", moduleResult: "", message: "No backup" } });
  await waitText(page, "#run-title", "Update stopped");
  assert.equal(await text(page, "#run-consent p"), "No settings backup. Nothing was written to the panel. Retry, or continue without a backup of its settings.");
  assert.equal(await text(page, "#run-consent b"), "No settings backup.");
  await page.locator("#run-nobackup").click();
  await until(page, () => window.__fake.heldCount("FlashSystem") === 1);
  assert.deepEqual((await calls(page, "FlashSystem")).at(-1), [{ withoutBackup: true, reinstallPanel: false, reinstallModule: false }]);
  await page.evaluate((r) => window.__fake.release("FlashSystem", { value: r }), GOOD);
  await waitText(page, "#run-title", "Firmware installed");
  await page.locator("#run-done").click();

  // A failing call: no result view, the error in the banner.
  await run({ error: "Error: the panel is moving" });
  await waitText(page, "#banner-text", "the panel is moving");
  assert.equal(await visible(page, "#fw-run"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a partly failed settings restore: the settings its answer carries become the stored ones", async () => {
  const target = plan(board("panel", "install", true), board("module", "install", true));
  const page = await firmware({ pkg: PKG, target, result: { ...GOOD, settingsDiffer: true, differences: ["Obstacle 2000 → 1500"] } });
  await page.locator("#fw-install").click();
  await page.locator("#confirm-ok").click();
  await waitText(page, "#run-diff-text", "Settings changed during the update. Obstacle 2000 → 1500");
  // The settle time was restored, the obstacle limit not; the answer holds the read-back.
  await page.evaluate(() => {
    window.__fake.set("RestoreSettings", {
      saved: ["settleMs"], errors: { obstacle: "refused" }, settings: { ...window.__fake.panel.settings, settleMs: 400, obstacle: 1500 },
    });
    window.__fake.hold("ReadSettings");
  });
  await page.locator("#run-restore").click();
  await waitText(page, "#run-diff-error", "Not restored: obstacle");
  await openSection(page, "advanced");
  await waitText(page, "#motor-summary",
    "Movement parameters for your KR4: Opening offset 300 · Closing offset 300 · Settle time 400 · Custom open angle 0 · Custom open current 100 · Obstacle detection 1500");
  assert.equal(await page.evaluate(() => window.__fake.heldCount("ReadSettings")), 0);
  await page.close();
});

test("a module read still open when a module recovery ends does not hold the module tabs at reading", async (t) => {
  const own = await ownBrowser(t); // the clock is the browser's: it stays with this test
  const page = await openPage(own, {
    ops: ALL_OPS,
    clock: true,
    fw: { pkg: PKG, target: plan(board("panel", "skip", false), board("module", "skip", false)) },
    device: { accessory: "WIFI", features: MODULE_FEATURES },
  });
  await connect(page);
  await page.evaluate(() => {
    window.__fake.set("ModulePorts", [{ name: "/dev/ttyACM1", serial: "C3-01", conn: "usb" }]);
    window.__fake.hold("RecoverModule");
  });
  await page.locator("#tab-btn-device").click();
  await page.locator('#sec-menu .sec-item[data-sec="support"]').click();
  await until(page, () => !document.getElementById("rec-module").disabled);
  await page.evaluate(() => (document.getElementById("recovery-details").open = true));
  await page.locator("#rec-module").click();
  await until(page, () => document.getElementById("modrec-dlg").open);
  await page.locator('#modrec-dlg [data-close="ok"]').click();
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("RecoverModule") === 1);
  // During the run the Wi-Fi tab is opened; its read is still open when the run ends.
  await page.evaluate(() => window.__fake.hold("ModuleState"));
  await page.locator("#tab-btn-wifi").click();
  await until(page, () => window.__fake.heldCount("ModuleState") === 1);
  const plans = (await calls(page, "Target")).length;
  await page.evaluate(() => window.__fake.release("RecoverModule", { answered: true }));
  await until(page, (n) => window.__fake.callsOf("Target").length > n, plans); // the run has ended
  await waitText(page, "#wifi-msg", "Reading the Wi-Fi module…");
  await page.evaluate(() => {
    window.__fake.unhold("ModuleState");
    window.__fake.release("ModuleState", { answered: true });
  });
  // The tab reads the restarted module once the last read is old enough.
  await page.clock.runFor(2000);
  await emit(page, "status", await page.evaluate(() => window.__fake.panel.status));
  await waitText(page, "#wifi-msg", "");
  await waitText(page, "#wifi-ssid", "HomeNet");
  assert.deepEqual(page.errors, []);
});

test("a window of common size shows the run once it starts and its result once it ends", async () => {
  const target = plan(board("panel", "install", true), board("module", "install", true));
  const page = await firmware({ pkg: PKG, target }, { viewport: { width: 1120, height: 820 } });
  const inView = (sel) =>
    page.locator(sel).evaluate((n) => {
      const r = n.getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight + 1; // a fraction of a pixel over counts as in view
    });
  await page.evaluate(() => window.__fake.hold("FlashSystem"));
  await page.locator("#fw-install").click();
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("FlashSystem") === 1);
  await settle(page);
  assert.equal(await inView("#run-stages"), true);
  await page.evaluate((r) => window.__fake.release("FlashSystem", { value: r }), GOOD);
  await waitText(page, "#run-title", "Firmware installed");
  await settle(page);
  assert.equal(await inView("#run-title"), true);
  assert.equal(await inView("#run-done"), true);
  await page.close();
});

test("a page loaded again takes over the program's run: its progress, then its result with the offer", async () => {
  const target = plan(board("panel", "install", true), board("module", "install", true));
  const events = [
    { stage: "backup", state: "ok", percent: -1, message: "Settings backed up" },
    { stage: "panel", state: "active", percent: 40, message: "Sent 8 of 20 KiB" },
  ];
  const running = { kind: "system", running: true, device: null, events };
  const page = await openPage(browser, {
    ops: ALL_OPS, connected: true, status: { busy: "firmware update" }, fw: { pkg: PKG, target, run: running },
    initScript: 'window.__fake.hold("Run");',
  });
  // A report that comes while the run is read is not lost.
  await until(page, () => window.__fake.heldCount("Run") === 1);
  await emit(page, "flash", { stage: "panel", state: "active", percent: 60, message: "Sent 12 of 20 KiB" });
  await page.evaluate(() => {
    window.__fake.unhold("Run");
    window.__fake.release("Run", { answered: true });
  });
  await waitText(page, "#run-activity", "Sent 12 of 20 KiB");
  assert.equal(await text(page, "#dev-name"), "KR4 · Observatory");
  assert.equal(await text(page, "#dev-badge"), "Firmware update…");
  assert.equal(await visible(page, "#sec-firmware"), true);
  assert.deepEqual(await page.locator("#run-stages li").evaluateAll((n) => n.map((x) => x.dataset.mark)), ["ok", "active", "", ""]);
  assert.equal(await page.locator("#run-bar").getAttribute("data-percent"), "40");
  assert.equal(await page.locator("#fw-install").isDisabled(), true);
  // Later reports go on; the end comes from the program, which kept it.
  await emit(page, "flash", { stage: "panel", state: "ok", percent: -1, message: "Panel firmware 2.5.0 is running" });
  assert.deepEqual(await page.locator("#run-stages li").evaluateAll((n) => n.map((x) => x.dataset.mark)), ["ok", "ok", "", ""]);
  const result = { ...GOOD, settingsDiffer: true, differences: ["Obstacle 2000 → 1500"] };
  await page.evaluate((r) => {
    window.__fake.panel.status.busy = "";
    window.__fake.panel.fw.run = { kind: "system", running: false, device: null, events: [], result: r };
  }, result);
  await waitText(page, "#run-diff-text", "Settings changed during the update. Obstacle 2000 → 1500");
  assert.equal(await text(page, "#run-title"), "Firmware installed");
  await page.locator("#run-restore").click();
  await waitText(page, ".toast-text", "Settings restored");
  assert.equal((await calls(page, "RestoreSettings")).length, 1);
  assert.equal((await calls(page, "FlashSystem")).length, 0);
  await page.locator("#run-done").click();
  assert.equal(await visible(page, "#fw-run"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a page loaded again shows a result no page took, on the device the run began with", async () => {
  const target = plan(board("panel", "install", true), board("module", "none", false));
  const device = {
    id: "dev-1", conn: "usb", address: "/dev/ttyACM0", product: 1, label: "KR4", name: "Observatory", firmware: "2.4.1",
    serial: "E66138528B2A4F2C", cardId: "panel:E66138528B2A4F2C",
    caps: { product: 1, name: "KR4", known: true, motor: true, light: true, heater: true, motorFields: [] },
    features: { control: true, settings: true, firmware: true, recovery: true, reasons: {} },
  };
  const stopped = { ...GOOD, ok: false, backupConsent: true, panelResult: "", moduleResult: "", message: "No backup" };
  const events = [{ stage: "backup", state: "fail", percent: -1, message: "No settings backup: no answer" }];
  const page = await openPage(browser, {
    ops: ALL_OPS, fw: { pkg: PKG, target, run: { kind: "system", running: false, device, events, result: stopped } },
  });
  await waitText(page, "#run-title", "Update stopped");
  assert.equal(await text(page, "#dev-name"), "KR4 · Observatory");
  assert.equal(await text(page, "#dev-badge"), "Disconnected");
  assert.equal(await page.locator('#run-stages li[data-stage="backup"]').getAttribute("data-mark"), "fail");
  assert.equal(await text(page, "#run-consent b"), "No settings backup.");
  // Its offer still works: the install again, without the backup.
  await page.evaluate(() => (window.__fake.panel.fw.run = null));
  await page.locator("#run-nobackup").click();
  await until(page, () => window.__fake.callsOf("FlashSystem").length === 1);
  assert.deepEqual(await calls(page, "FlashSystem"), [[{ withoutBackup: true, reinstallPanel: false, reinstallModule: false }]]);
  await waitText(page, "#run-title", "Firmware installed");
  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- what the program keeps of a run ----------------------------------------------
// The fake keeps a run's end until a page names its number with "Run"; each
// page here is the next one the program would load, given what the one
// before left kept.

const runDevice = (id, cardId) => ({
  id, conn: "usb", address: "/dev/ttyACM0", product: 1, label: "KR4", name: "Observatory", firmware: "2.4.1",
  serial: "E66138528B2A4F2C", cardId,
  caps: { product: 1, name: "KR4", known: true, motor: true, light: true, heater: true, motorFields: [] },
  features: { control: true, settings: true, firmware: true, recovery: true, reasons: {} },
});
const OWN = runDevice("dev-1", "panel:E66138528B2A4F2C");
const kept = (run, result, device = OWN, extra = {}) => ({ run, kind: "system", running: false, device, events: [], result, ...extra });
const keptNow = (page) => page.evaluate(() => window.__fake.panel.fw.run ?? null);
const shownRuns = async (page) => (await calls(page, "Run")).filter((a) => a.length > 0 && a[0] !== undefined);

// A page whose reads are cut short by a change of context shows nothing and
// leaves the run kept; the next page shows it and names it as shown.
test("a kept result is taken only once a page has shown it", async () => {
  const target = plan(board("panel", "install", true), board("module", "none", false));
  let left;
  const first = await openPage(browser, {
    ops: ALL_OPS, connected: true, device: { id: "dev-1" }, fw: { pkg: PKG, target, run: kept(7, GOOD) },
    initScript: 'window.__fake.hold("Package");',
  });
  try {
    await until(first, () => window.__fake.heldCount("Package") === 1);
    await emit(first, "status", await status(first, { busy: "reconnecting" }));
    await first.evaluate(() => {
      window.__fake.unhold("Package");
      while (window.__fake.heldCount("Package") > 0) window.__fake.release("Package", { answered: true });
    });
    await settle(first);
    await first.waitForTimeout(100);
    assert.equal(await visible(first, "#fw-run"), false);
    assert.deepEqual(await shownRuns(first), []);
    left = await keptNow(first);
    assert.equal(left && left.run, 7);
  } finally {
    await first.close();
  }
  const next = await openPage(browser, { ops: ALL_OPS, connected: true, device: { id: "dev-1" }, fw: { pkg: PKG, target, run: left } });
  try {
    await waitText(next, "#run-title", "Firmware installed");
    await until(next, () => window.__fake.panel.fw.run === null);
    assert.deepEqual(await shownRuns(next), [[7]]);
    assert.deepEqual(next.errors, []);
  } finally {
    await next.close();
  }
});

// A run's end shows only in the view of the device it ran on; a disconnect
// while a page follows the run's end leaves it kept for the next page.
test("a kept result shows only in its own device's view, and a disconnect while a page follows it keeps it", async () => {
  const target = plan(board("panel", "install", true), board("module", "none", false));
  const other = runDevice("dev-9", "panel:0000000000000009");
  const elsewhere = await openPage(browser, { ops: ALL_OPS, connected: true, fw: { pkg: PKG, target, run: kept(7, GOOD, other) } });
  try {
    await waitText(elsewhere, "#dev-name", "KR4 · Observatory");
    await until(elsewhere, () => !document.getElementById("tab-control").hidden);
    await settle(elsewhere);
    await elsewhere.waitForTimeout(100);
    assert.equal(await visible(elsewhere, "#fw-run"), false);
    assert.deepEqual(await shownRuns(elsewhere), []);
    assert.equal((await keptNow(elsewhere)).run, 7);
  } finally {
    await elsewhere.close();
  }

  let left;
  const events = [{ stage: "panel", state: "active", percent: 40, message: "Sent 8 of 20 KiB" }];
  const following = await openPage(browser, {
    ops: ALL_OPS, connected: true, device: { id: "dev-1" }, status: { busy: "firmware update" },
    fw: { pkg: PKG, target, run: { run: 8, kind: "system", running: true, device: OWN, events } },
  });
  try {
    await waitText(following, "#run-activity", "Sent 8 of 20 KiB");
    // The run ends; the user disconnects before the page's next read sees it.
    await following.evaluate((r) => {
      window.__fake.hold("Run");
      window.__fake.panel.fw.run = r;
      window.__fake.panel.status.busy = "";
      window.__fake.panel.push();
    }, kept(8, GOOD));
    await until(following, () => window.__fake.heldCount("Run") === 1 && !document.getElementById("disconnect-btn").disabled);
    await following.locator("#disconnect-btn").click();
    await until(following, () => !document.getElementById("home").hidden);
    await following.evaluate(() => {
      window.__fake.unhold("Run");
      while (window.__fake.heldCount("Run") > 0) window.__fake.release("Run", { answered: true });
    });
    await settle(following);
    assert.deepEqual(await shownRuns(following), []);
    left = await keptNow(following);
    assert.equal(left && left.run, 8);
  } finally {
    await following.close();
  }
  // The next page, with nothing connected, shows it on its own device.
  const next = await openPage(browser, { ops: ALL_OPS, fw: { pkg: PKG, target, run: left } });
  try {
    await waitText(next, "#run-title", "Firmware installed");
    assert.equal(await text(next, "#dev-badge"), "Disconnected");
    await until(next, () => window.__fake.panel.fw.run === null);
    assert.deepEqual(await shownRuns(next), [[8]]);
  } finally {
    await next.close();
  }
});

// The offers of a result shown stay kept for the next page until the user
// takes one of them or dismisses them.
test("a result's offers come back with the next page until they are taken or dismissed", async () => {
  const target = plan(board("panel", "install", true), board("module", "none", false));
  const differ = { ...GOOD, settingsDiffer: true, differences: ["Obstacle 2000 → 1500"] };
  const consent = { ...GOOD, ok: false, backupConsent: true, panelResult: "", moduleResult: "", message: "No backup" };
  const rows = [
    // [result, the offer shown, what the user does]
    [differ, "#run-diff", "#run-restore"],
    [differ, "#run-diff", "#run-keep"],
    [consent, "#run-consent", "#run-done"],
  ];
  for (const [result, offer, action] of rows) {
    const open = { ops: ALL_OPS, connected: true, device: { id: "dev-1" }, fw: { pkg: PKG, target, run: kept(9, result) } };
    const shown = await openPage(browser, open);
    try {
      await until(shown, (o) => !document.querySelector(o).hidden && document.querySelector(o).getClientRects().length > 0, offer);
      await settle(shown);
      await shown.waitForTimeout(100);
      assert.deepEqual(await shownRuns(shown), [], action);
      assert.equal((await keptNow(shown)).run, 9);
    } finally {
      await shown.close();
    }
    const again = await openPage(browser, open);
    try {
      await until(again, (o) => !document.querySelector(o).hidden && document.querySelector(o).getClientRects().length > 0, offer);
      await again.locator(action).click();
      await until(again, () => window.__fake.panel.fw.run === null);
      assert.deepEqual(await shownRuns(again), [[9]], action);
      assert.deepEqual(again.errors, []);
    } finally {
      await again.close();
    }
  }
});

// An install that ends in an error: the error its page was given is kept
// until that page has shown it in its banner.
test("an install's error is named as shown once its banner shows it", async () => {
  const target = plan(board("panel", "install", true), board("module", "none", false));
  const page = await firmware({ pkg: PKG, target });
  try {
    await page.evaluate(() => {
      window.__fake.fail("FlashSystem", "the drive went away");
      window.__fake.panel.fw.run = { run: 5, kind: "system", running: false, device: null, events: [], error: "the drive went away" };
    });
    await page.locator("#fw-install").click();
    await page.locator("#confirm-ok").click();
    await waitText(page, "#banner-text", "the drive went away");
    await until(page, () => window.__fake.panel.fw.run === null);
    assert.deepEqual(await shownRuns(page), [[5]]);
    assert.equal(await visible(page, "#fw-run"), false);
  } finally {
    await page.close();
  }
});

test("panel recovery and module recovery", async () => {
  const page = await firmware({ pkg: PKG, recImage: "kr4-2.5.0.uf2", target: plan(board("panel", "skip", false), board("module", "none", false)) });
  await openSection(page, "support");
  await page.evaluate(() => (document.getElementById("recovery-details").open = true));
  assert.equal(await text(page, "#rec-details"), "Firmwarekr4-2.5.0.uf2PanelKR4 on /dev/ttyACM0");
  assert.equal(await text(page, "#recovery-sub"), "USB recovery and command console");

  // Module recovery without a module port: the error, no form.
  await page.locator("#rec-module").click();
  await waitText(page, "#banner-text", "Connect the Wi-Fi module's own USB port (ESP32-C3) to this computer first. Keep the panel powered.");
  assert.equal(await page.evaluate(() => document.getElementById("modrec-dlg").open), false);

  // With a port: the form, the confirmation and the run.
  await page.evaluate(() => window.__fake.set("ModulePorts", [{ name: "/dev/ttyACM1", serial: "C3-01", conn: "usb" }]));
  await page.locator("#rec-module").click();
  await until(page, () => document.getElementById("modrec-dlg").open);
  assert.deepEqual(await page.locator("#modrec-port option").allTextContents(), ["/dev/ttyACM1 · C3-01"]);
  await page.locator("#modrec-manual").check();
  await page.locator('#modrec-dlg [data-close="ok"]').click();
  await waitText(page, "#confirm-title", "Recover the Wi-Fi module?");
  await page.evaluate(() => window.__fake.hold("RecoverModule"));
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("RecoverModule") === 1);
  await settle(page);
  // After the run the plan is read again.
  let plans = (await calls(page, "Target")).length;
  await page.evaluate(() => window.__fake.release("RecoverModule", { answered: true }));
  await waitText(page, "#run-title", "Recovery finished");
  await until(page, (n) => window.__fake.callsOf("Target").length > n, plans);
  assert.deepEqual(await calls(page, "RecoverModule"), [["/dev/ttyACM1", true]]);
  assert.deepEqual(await page.locator("#run-stages li").allTextContents(), ["Connect to the module", "Back up settings, write and verify", "Restart", "Check version"]);
  await page.locator("#run-done").click();

  // Panel recovery over USB.
  await openSection(page, "support");
  await page.locator("#rec-panel").click();
  await waitText(page, "#confirm-title", "Start recovery?");
  assert.equal(
    await text(page, "#confirm-text"),
    "Firmware kr4-2.5.0.uf2 is written through the RP2040 bootloader (the panel restarts into update mode). Settings are kept. Keep USB connected.",
  );
  await page.evaluate(() => window.__fake.hold("Recover"));
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("Recover") === 1);
  await settle(page);
  plans = (await calls(page, "Target")).length;
  await page.evaluate(() => window.__fake.release("Recover", { answered: true }));
  await waitText(page, "#run-title", "Recovery finished");
  await until(page, (n) => window.__fake.callsOf("Target").length > n, plans);
  assert.deepEqual(await page.locator("#run-stages li").allTextContents(), ["Update mode", "Write image", "Restart", "Verify"]);
  assert.equal((await calls(page, "Recover")).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("online checks: only the latest firmware answer counts; the banner and its dismissal", async () => {
  const page = await firmware({});
  await page.evaluate(() => window.__fake.hold("CheckUpdates"));
  const check = (v) => ({ current: "2.0.0", fwVersion: v, fwNotes: "Fixes <b>", fwSize: 1, fwNewer: true, espVersion: "1.3.0", panelNewer: true, moduleNewer: false, fwLoaded: false });

  await page.locator("#fw-check").click();
  await waitText(page, "#fwupd-state", "Checking for firmware updates…");
  await page.locator('#fwupd-dlg [data-close="cancel"]').click();
  await page.locator("#fw-check").click();
  await until(page, () => window.__fake.heldCount("CheckUpdates") === 2);
  // The older answer comes last and changes nothing.
  await page.evaluate((c) => {
    window.__fake.release("CheckUpdates", { value: c });
  }, check("9.9.9"));
  await settle(page);
  assert.equal(await text(page, "#fwupd-state"), "Checking for firmware updates…");
  await page.evaluate((c) => window.__fake.release("CheckUpdates", { value: c }), check("2.6.0"));
  await waitText(page, "#fwupd-versions", "Panel 2.4.1 → 2.6.0");
  assert.equal(await text(page, "#fwupd-device"), "Observatory");
  assert.equal(await text(page, "#fwupd-badge"), "Update available");
  assert.equal(await text(page, "#fwupd-notes"), "Fixes <b>");
  assert.equal(await text(page, "#fwupd-go"), "Download and review installation");
  await page.locator('#fwupd-dlg [data-close="cancel"]').click();
  await waitText(page, "#fw-offer-text", "Panel firmware 2.6.0 is available (installed 2.4.1).");

  // Dismissed for this panel and these versions.
  await page.locator("#fw-offer-dismiss").click();
  assert.equal(await visible(page, "#fw-offer"), false);

  // A check answered after a disconnect is dropped.
  await page.locator("#fw-check").click();
  await until(page, () => window.__fake.heldCount("CheckUpdates") === 1);
  await page.locator('#fwupd-dlg [data-close="cancel"]').click();
  await page.locator("#disconnect-btn").click();
  await until(page, () => !document.getElementById("home").hidden);
  await page.evaluate((c) => window.__fake.release("CheckUpdates", { value: c }), check("2.7.0"));
  await settle(page);
  assert.equal(await visible(page, "#fw-offer"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("App settings: the status line, the channel and repository, the logs folder", async () => {
  const page = await openPage(browser, { ops: ALL_OPS });
  await page.locator("#app-settings").click();
  await until(page, () => document.getElementById("appset-dlg").open);
  await waitText(page, "#appset-status", "No update available on Production.");
  assert.equal(await text(page, "#appset-installed"), "Installed version 2.0.0");
  assert.equal(await page.locator("#appset-repo").inputValue(), "https://updates.example.test/kr4/");
  assert.equal(await page.locator("#appset-apply").isDisabled(), true);

  await page.evaluate(() => window.__fake.hold("CheckAppUpdate"));
  const table = [
    [{ error: "Error: offline" }, "Could not check Production. offline", false],
    [{ value: { current: "2.0.0", appNewer: true, appVersion: "2.1.0", appPage: "https://x.test/i", appNotes: "" } }, "Version 2.1.0 is available on Production.", true],
    [{ value: { current: "2.0.0", appNewer: false, appVersion: "", appPage: "", appNotes: "" } }, "No release for this platform on Production.", false],
  ];
  for (const [answer, want, review] of table) {
    await page.locator("#appset-check").click();
    await waitText(page, "#appset-status", "Checking Production…");
    await page.evaluate((a) => window.__fake.release("CheckAppUpdate", a), answer);
    await waitText(page, "#appset-status", want);
    assert.equal(await visible(page, "#appset-review"), review, want);
  }
  await page.evaluate(() => window.__fake.unhold("CheckAppUpdate"));

  // Another channel: saving locks the dialog, then both checks run again.
  await page.evaluate(() => window.__fake.hold("SetUpdateSource"));
  await page.locator("#channel-beta").check();
  await waitText(page, "#appset-status", "Saving update source…");
  assert.equal(await page.locator('#appset-dlg [data-close="cancel"]').isDisabled(), true);
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("appset-dlg").open), true);
  const before = (await calls(page, "CheckAppUpdate")).length;
  await page.evaluate(() => window.__fake.release("SetUpdateSource", { value: { repository: "https://updates.example.test/kr4/", channel: "beta" } }));
  await waitText(page, "#appset-status", "No update available on Beta.");
  assert.deepEqual(await calls(page, "SetUpdateSource"), [[{ repository: "https://updates.example.test/kr4/", channel: "beta" }]]);
  assert.equal((await calls(page, "CheckAppUpdate")).length, before + 1);

  // The repository: applied when it differs; an error stays in the dialog.
  await page.evaluate(() => window.__fake.unhold("SetUpdateSource"));
  await page.locator("#appset-repo").fill("  https://mirror.test/kr4/ ");
  await page.locator("#appset-apply").click();
  await until(page, () => document.getElementById("appset-repo").value === "https://mirror.test/kr4/");
  assert.deepEqual((await calls(page, "SetUpdateSource")).at(-1), [{ repository: "https://mirror.test/kr4/", channel: "beta" }]);
  await page.evaluate(() => window.__fake.fail("OpenLogsFolder", "no data folder"));
  await page.locator("#appset-logs").click();
  await waitText(page, "#appset-dlg-error", "no data folder");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the program offer banner, its dialog and the installer", async () => {
  const page = await openPage(browser, {
    ops: ALL_OPS,
    initScript:
      'window.__fake.set("CheckAppUpdate", { current: "2.0.0", appNewer: true, appVersion: "2.1.0", appPage: "https://x.test/i", appNotes: "New <i>things</i>" });',
  });
  await waitText(page, "#app-offer-text", "Control Panel 2.1.0 is available.");
  await page.locator("#app-offer-review").click();
  await waitText(page, "#appupd-head", "Version 2.1.0 is available");
  assert.equal(await text(page, "#appupd-installed"), "Installed version 2.0.0");
  assert.equal(await text(page, "#appupd-notes"), "New <i>things</i>");
  await page.evaluate(() => window.__fake.fail("OpenAppInstaller", "the download failed"));
  await page.locator("#appupd-go").click();
  await waitText(page, "#appupd-dlg-error", "the download failed");
  assert.deepEqual(await calls(page, "OpenAppInstaller"), [["https://x.test/i"]]);
  await page.locator('#appupd-dlg [data-close="cancel"]').click();
  await page.locator("#app-offer-dismiss").click();
  assert.equal(await visible(page, "#app-offer"), false);
  assert.ok(!(await uilog(page)).some((l) => l.includes("things")));
  await page.close();
});
