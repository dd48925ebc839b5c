// The page's skeleton in the browser: error reporting, the device view's
// tabs and sections, the events, the module reads and the layouts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { ALL_OPS, COUNT_INTERVALS, calls, connect, emit, openPage, settle, startBrowser, status, text, uilog, until, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

test("script errors and unhandled rejections are logged; an unbound operation fails clearly", async () => {
  const page = await openPage(browser);
  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error("boom");
    }, 0);
    Promise.reject(new Error("Error: nobody waits"));
  });
  await until(page, () => window.__fake.uilog.some((l) => l.startsWith("script error: ")) && window.__fake.uilog.includes("unhandled: nobody waits"));
  const logged = await uilog(page);
  assert.ok(logged.some((l) => /^script error: Uncaught Error: boom @\d+$/.test(l)), JSON.stringify(logged));
  await waitText(page, "#banner-text", "Internal error: Uncaught Error: boom");
  const failure = await page.evaluate(async () => {
    const { api, has } = await import("./js/bridge.js");
    try {
      await api.ModuleState(["settings"]);
      return "answered";
    } catch (e) {
      return [has("ModuleState"), e.message];
    }
  });
  assert.deepEqual(failure, [false, "the operation ModuleState is not available in this program"]);
  assert.equal((await calls(page, "ModuleState")).length, 0);
  await page.close();
});

test("device view: tabs by keyboard, the section menu, the device event and disconnect", async () => {
  const page = await openPage(browser);
  await connect(page);
  // Over USB without the Wi-Fi module: Control and Device only.
  const tabs = async () => (await page.locator("#tabs [role=tab]:visible").allTextContents());
  assert.deepEqual(await tabs(), ["Control", "Device"]);
  await page.locator("#tab-btn-control").focus();
  await page.keyboard.press("End");
  await until(page, () => !document.getElementById("tab-device").hidden);
  assert.equal(await page.locator("#tab-btn-device").getAttribute("aria-selected"), "true");
  assert.deepEqual(await page.locator("#sec-menu .sec-group-title").allTextContents(), ["System", "Settings", "Support"]);
  assert.deepEqual(await page.locator("#sec-menu .sec-item").allTextContents(), [
    "Information", "Firmware update", "Brightness presets", "ASIAIR cable", "Advanced", "Support",
  ]);
  assert.equal(await visible(page, "#sec-info"), true);
  assert.equal(await text(page, "#route-line"), "Connected over USB (/dev/ttyACM0)");
  await page.locator("#sec-menu .sec-item", { hasText: "Support" }).click();
  assert.equal(await visible(page, "#sec-support"), true);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Support");
  await page.keyboard.press("Tab"); // leave the menu; the heading had the focus
  await page.locator("#tab-btn-device").focus();
  await page.keyboard.press("ArrowRight"); // wraps to Control
  await until(page, () => !document.getElementById("tab-control").hidden);

  // A device event for another connection is ignored; for this one it is taken,
  // keeping the card id and the name it lacks; the module's accessory shows the module tabs.
  const id = await page.evaluate(() => window.__fake.panel.device.id);
  await emit(page, "device", { ...(await page.evaluate(() => window.__fake.panel.device)), id: "other", label: "WJ6" });
  await page.waitForTimeout(50);
  assert.equal(await text(page, "#dev-name"), "KR4 · Observatory");
  await emit(page, "device", { ...(await page.evaluate(() => window.__fake.panel.device)), id, name: "", cardId: "", accessory: "WIFI" });
  await until(page, () => document.querySelectorAll("#tabs [role=tab]:not([hidden])").length === 5);
  assert.deepEqual(await tabs(), ["Control", "ASIAIR", "Alpaca", "Wi-Fi", "Device"]);
  assert.equal(await text(page, "#dev-name"), "KR4 · Observatory");

  await page.locator("#disconnect-btn").click();
  await until(page, () => !document.getElementById("home").hidden);
  const ops = await page.evaluate(() => window.__fake.calls.map((c) => c.op));
  assert.deepEqual(ops.slice(ops.indexOf("Disconnect"), ops.indexOf("Disconnect") + 2), ["Disconnect", "GetStatus"]);
  assert.equal(await visible(page, "#close-btn"), true);
  await page.locator("#close-btn").click();
  await until(page, () => window.__fake.callsOf("Quit").length === 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a page loaded again while the program is connected shows the device's view with its status and busy label", async () => {
  const page = await openPage(browser, { connected: true, status: { busy: "calibration" } });
  await until(page, () => !document.getElementById("tab-control").hidden);
  await waitText(page, "#dev-name", "KR4 · Observatory");
  assert.equal(await text(page, "#dev-badge"), "Calibration…");
  assert.equal(await visible(page, "#stop-btn"), true);
  assert.equal(await visible(page, "#disconnect-btn"), true);
  assert.equal(await visible(page, "#home"), false);
  // Then it goes on as after a connect: the status as it comes.
  await emit(page, "status", await status(page, { busy: "" }));
  await waitText(page, "#dev-badge", "USB");
  assert.equal((await calls(page, "ConnectDevice")).length, 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a page loaded while the program reconnects follows it: the device's view once it is back, home when it fails", async () => {
  for (const back of [true, false]) {
    const page = await openPage(browser, { initScript: 'window.__fake.panel.status.busy = "reconnecting";' });
    try {
      await until(page, () => window.__fake.callsOf("Device").length === 1 && window.__fake.callsOf("GetStatus").length === 1);
      await settle(page);
      assert.equal(await visible(page, "#home"), true);
      await page.evaluate((ok) => {
        const fake = window.__fake;
        if (ok) {
          fake.panel.device = fake.panel.info(fake.panel.cards[0]);
          fake.panel.status = fake.panel.fresh();
          fake.emit("device", fake.panel.device);
        } else {
          fake.panel.status = fake.panel.idle();
          fake.emit("lost", "the panel did not answer");
        }
        fake.panel.push();
      }, back);
      if (back) {
        await until(page, () => !document.getElementById("tab-control").hidden);
        await waitText(page, "#dev-name", "KR4 · Observatory");
        assert.equal(await text(page, "#dev-badge"), "USB");
        assert.equal(await visible(page, "#home"), false);
      } else {
        await waitText(page, "#banner-text", "Connection lost: the panel did not answer");
        await settle(page);
        assert.equal(await visible(page, "#home"), true);
        assert.equal(await visible(page, "#device"), false);
      }
      assert.equal((await calls(page, "ConnectDevice")).length, 0);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.close();
    }
  }
});

test("route switch on Information: reopen the panel over its other route", async () => {
  const usb = { kind: "usb", address: "/dev/ttyACM0", present: true, note: "" };
  const wifi = { kind: "wifi", address: "kr4-roof.local", present: true, note: "" };
  const cards = [{
    id: "panel:BOTH", conn: "usb", label: "KR4", product: 1, address: "/dev/ttyACM0", identity: "…BOTH", panelSerial: "BOTH",
    firmware: "2.4.1", name: "Roof", routes: [usb, wifi], module: "expected", note: "", present: true, saved: true,
    open: false, openRoute: "", possible: false, wifiToo: false,
  }];
  const page = await openPage(browser, { cards });
  await page.locator("#local-list .card-main").click();
  await until(page, () => !document.getElementById("device").hidden);
  await page.locator("#tab-btn-device").click();
  await waitText(page, "#route-btn", "Use Wi-Fi");
  assert.equal(await text(page, "#route-line"), "Connected over USB (/dev/ttyACM0)");
  assert.equal(await text(page, "#route-text"), "The same panel and settings are available on either route.");
  await page.locator("#route-btn").click();
  await waitText(page, "#confirm-title", "Use the Wi-Fi connection?");
  assert.equal(await text(page, "#confirm-text"), "The current connection is closed and the panel is opened again over its Wi-Fi module. Nothing running is resumed.");
  await page.locator("#confirm-ok", { hasText: "Switch" }).click();
  await waitText(page, ".toast .toast-text", "Connected over Wi-Fi");
  assert.deepEqual(await calls(page, "ConnectRoute"), [["panel:BOTH", "wifi"]]);
  assert.equal(await text(page, "#route-line"), "Connected over Wi-Fi (kr4-roof.local)");
  assert.equal(await visible(page, "#sec-info"), true);
  assert.equal(await text(page, "#dev-badge"), "WiFi");
  await page.close();
});

test("a module read answered after a disconnect and reconnect to the same address changes nothing", async () => {
  const page = await openPage(browser, { ops: ALL_OPS, device: { conn: "wifi", address: "kr4.local", accessory: "WIFI" }, clock: true });
  let n = 0;
  await page.evaluate(() => window.__fake.hold("ModuleState"));
  await connect(page);
  await until(page, () => window.__fake.heldCount("ModuleState") === 1);
  assert.deepEqual((await calls(page, "ModuleState"))[0], [["settings", "asiair", "diagnostics"]]);
  await page.locator("#disconnect-btn").click();
  await until(page, () => !document.getElementById("home").hidden);
  await connect(page);
  await until(page, () => window.__fake.heldCount("ModuleState") === 2);
  const state = (air) => ({ identity: "mod-1", boot_id: 3, settings: { air_enabled: air, alpaca: true }, asiair: { connection: "Connected" } });
  // The late answer of the first connection: nothing shown.
  await page.evaluate((s) => window.__fake.release("ModuleState", { value: s }), state(true));
  await page.clock.runFor(10);
  assert.equal(await visible(page, "#module-box"), false);
  await page.evaluate((s) => window.__fake.release("ModuleState", { value: s }), state(false));
  await waitText(page, "#asiair-line", "Connected · plan automation off");
  assert.equal(await text(page, "#alpaca-line"), "Available to astronomy software");
  assert.equal(await text(page, "#asiair-badge"), "Off");
  n = (await calls(page, "ModuleState")).length;
  // Over Wi-Fi the Control tab reads the module again every 10 s.
  await page.evaluate(() => window.__fake.unhold("ModuleState"));
  await page.clock.runFor(9000);
  assert.equal((await calls(page, "ModuleState")).length, n);
  await page.clock.runFor(1500);
  assert.equal((await calls(page, "ModuleState")).length, n + 1);
  await page.close();
});

test("settings saves keep away from a reopened editor and report per-key errors", async () => {
  const page = await openPage(browser, { ops: ALL_OPS });
  await connect(page);
  const result = await page.evaluate(async () => {
    const { saveGroup, newEditor } = await import("./js/editors.js");
    const { S } = await import("./js/state.js");
    const { openDialog } = await import("./js/helpers.js");
    const dlg = document.createElement("dialog");
    dlg.innerHTML = '<p id="t-err"></p><input id="t-in"><button id="t-save">Save</button><button data-close="x">Close</button>';
    document.body.append(dlg);
    const err = dlg.querySelector("#t-err");
    const save = dlg.querySelector("#t-save");
    const out = {};
    S.settings = { led: 1, asiairOff: 0 };

    // A save whose dialog is closed and reopened before the answer.
    window.__fake.hold("SaveSettings");
    openDialog(dlg);
    newEditor(err, save);
    const first = saveGroup(err, save, (s) => (s.led = 2), dlg);
    out.locked = [save.disabled, dlg.querySelector("#t-in").disabled, dlg.querySelector("[data-close]").disabled];
    dlg.close();
    openDialog(dlg);
    newEditor(err, save);
    err.textContent = "typing";
    window.__fake.release("SaveSettings", { value: { saved: ["led"], errors: {}, settings: { led: 2, asiairOff: 0 } } });
    out.first = await first;
    out.afterFirst = [err.textContent, dlg.open, S.settings.led];

    // Per-key errors.
    window.__fake.unhold("SaveSettings");
    window.__fake.set("SaveSettings", () => ({ saved: ["led"], errors: { asiairOff: "refused" }, settings: null }));
    out.second = await saveGroup(err, save, (s) => (s.asiairOff = 1), dlg);
    out.afterSecond = [err.textContent, dlg.open, save.disabled];

    // A change function that throws ends the save at once.
    out.third = await saveGroup(err, save, () => {
      throw new Error("Error: bad value");
    }, dlg);
    out.afterThird = err.textContent;

    // Success closes the dialog.
    window.__fake.set("SaveSettings", () => ({ saved: [], errors: {}, settings: null }));
    out.fourth = await saveGroup(err, save, () => {}, dlg);
    out.afterFourth = [dlg.open, document.querySelector(".toast:last-child .toast-text").textContent];
    return out;
  });
  assert.deepEqual(result.locked, [true, true, false]);
  assert.equal(result.first, null);
  assert.deepEqual(result.afterFirst, ["typing", true, 2]);
  assert.equal(result.second, false);
  assert.deepEqual(result.afterSecond, ["Saved 1 change(s), but not: Port off — refused", true, false]);
  assert.equal(result.third, false);
  assert.equal(result.afterThird, "bad value");
  assert.equal(result.fourth, true);
  assert.deepEqual(result.afterFourth, [false, "Nothing changed"]);
  await page.close();
});

test("events: notice, download, package", async () => {
  const page = await openPage(browser);
  await emit(page, "notice", "The log file cannot be written");
  await waitText(page, ".toast.err .toast-text", "The log file cannot be written");
  await emit(page, "download", { done: 1024 * 300, total: 1024 * 1200 });
  await waitText(page, "#app-progress-text", "Downloading… 300 of 1200 KiB");
  await emit(page, "package", { name: "kr4-2.5.0.vjk" });
  await waitText(page, ".toast:last-child .toast-text", "Firmware package kr4-2.5.0.vjk loaded");
  await page.close();
});

test("layouts: compact up to 1024 px, or 1440 px with a coarse pointer", async () => {
  const page = await openPage(browser);
  await connect(page);
  const compact = () => page.evaluate(() => getComputedStyle(document.getElementById("tabs")).position === "fixed");
  const cases = [
    [1024, 768, false, true],
    [960, 680, false, true],
    [1025, 768, false, false],
    [1280, 800, false, false],
    [1440, 900, false, false],
    [1440, 900, true, true],
    [1441, 900, true, false],
  ];
  const cdp = await browser.context.newCDPSession(page);
  for (const [width, height, coarse, want] of cases) {
    await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: coarse, maxTouchPoints: 1 });
    await page.setViewportSize({ width, height });
    assert.equal(await compact(), want, `${width} x ${height}${coarse ? " coarse" : ""}`);
  }
  await cdp.send("Emulation.setTouchEmulationEnabled", { enabled: false, maxTouchPoints: 1 });
  await page.setViewportSize({ width: 1000, height: 760 });
  await page.locator("#tab-btn-device").click();
  assert.equal(await visible(page, "#sec-menu"), false);
  await page.locator("#sections-btn").click();
  await until(page, () => document.getElementById("sections-dlg").open);
  await page.locator("#sec-sheet .sec-item", { hasText: "Advanced" }).click();
  await until(page, () => !document.getElementById("sections-dlg").open && !document.getElementById("sec-advanced").hidden);
  await page.close();
});

test("the list and the 500 ms tick run only on the views where they have work", async () => {
  const page = await openPage(browser, { ops: ALL_OPS, clock: true, initScript: COUNT_INTERVALS });
  const live = (ms) => page.evaluate((m) => window.__intervals(m), ms);
  await page.clock.runFor(1600);
  assert.deepEqual([await live(2000), await live(500)], [1, 0]);
  const listed = (await calls(page, "Devices")).length;
  await page.clock.runFor(4000);
  assert.equal((await calls(page, "Devices")).length, listed + 2);

  // Connected over USB on Control: neither timer has anything to do.
  await connect(page);
  await page.clock.runFor(10);
  assert.deepEqual([await live(2000), await live(500)], [0, 0]);
  const devices = (await calls(page, "Devices")).length;
  await page.clock.runFor(6000);
  assert.equal((await calls(page, "Devices")).length, devices);

  // Information: the route switch reads the list at once and then every
  // 5 s, without the 500 ms tick.
  await page.locator("#tab-btn-device").click();
  await page.clock.runFor(10);
  assert.deepEqual([await live(2000), await live(500)], [0, 0]);
  assert.equal((await calls(page, "Devices")).length, devices + 1);
  await page.clock.runFor(4980);
  assert.equal((await calls(page, "Devices")).length, devices + 1);
  await page.clock.runFor(20);
  assert.equal((await calls(page, "Devices")).length, devices + 2);
  await page.clock.runFor(5000);
  assert.equal((await calls(page, "Devices")).length, devices + 3);
  // Leaving Information ends the reads.
  await page.locator("#tab-btn-control").click();
  await page.clock.runFor(10000);
  assert.equal((await calls(page, "Devices")).length, devices + 3);
  assert.deepEqual(page.errors, []);
  await page.close();
});
