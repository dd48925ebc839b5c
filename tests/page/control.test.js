// The Control tab in the browser, connected to the fake panel.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { artifactsDir, calls, connect, emit, openPage, startBrowser, status, text, uilog, until, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

// A connected page; the clock is paused unless real time is asked for.
async function connected(opts = {}) {
  const page = await openPage(browser, { clock: true, ...opts });
  await connect(page);
  await waitText(page, "#live-text", "Panel connected · KR4, v2.4.1");
  return page;
}

const clockMs = (page) => page.evaluate(() => window.__fake.panel.clock);
const discName = (page) => page.locator("#disc svg").getAttribute("aria-label");

// Pushes the fake panel's status with changes, as a new sample when asked.
async function push(page, change, fresh = true) {
  await page.evaluate(
    ([c, f]) => {
      const p = window.__fake.panel;
      if (f) p.tick();
      Object.assign(p.status, c);
      p.push();
    },
    [change, fresh],
  );
}

test("a status event redraws the cover, the header badge and the disc", async () => {
  const page = await connected();
  assert.equal(await text(page, "#cover-text"), "Closed");
  assert.equal(await discName(page), "Cover closed; light off");
  assert.equal(await text(page, ".disc-light"), "Light off");
  assert.equal(await page.locator("#open-btn").isEnabled(), true);
  assert.equal(await page.locator("#close-cover-btn").isEnabled(), false);
  assert.match(await page.locator("#open-btn").getAttribute("class"), /primary/);

  await push(page, { cover: "Opening", moving: true, direction: -1, position: 135 });
  await waitText(page, "#cover-text", "Opening");
  assert.equal(await discName(page), "Cover opening; 50% closed; light off");
  assert.equal(await text(page, ".disc-pct"), "50%");
  assert.equal(await text(page, "#dev-badge"), "Opening");
  assert.match(await page.locator("#stop-cover-btn").getAttribute("class"), /danger/);
  // Between samples the disc moves on by the predicted speed (a full travel in 7 s at first).
  await page.clock.runFor(350);
  assert.equal(await discName(page), "Cover opening; 45% closed; light off");
  // Two periods after the last sample the prediction stops.
  await page.clock.runFor(2000);
  assert.equal(await discName(page), "Cover opening; 43% closed; light off");

  await push(page, { cover: "Open", moving: false, direction: 0, position: 0 });
  await waitText(page, "#cover-text", "Open");
  assert.equal(await discName(page), "Cover open; light off");
  assert.equal(await page.locator("#open-btn").isEnabled(), false);
  assert.match(await page.locator("#close-cover-btn").getAttribute("class"), /primary/);
  // No valid position: unknown and dark.
  await push(page, { cover: "Unknown", position: -1, healthy: false });
  await waitText(page, "#cover-text", "Unknown");
  assert.equal(await text(page, "#cover-sub"), "Last known position");
  assert.equal(await page.locator("#open-btn").isEnabled(), false);
  assert.equal(await page.locator("#light-on-btn").isEnabled(), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("STOP and Esc stop the cover; the disc shows Stopping until a fresh sample", async () => {
  const page = await connected();
  await page.evaluate(() => window.__fake.set("Stop", null)); // the samples come from the test
  await push(page, { cover: "Opening", moving: true, direction: -1, position: 200 });
  await waitText(page, "#cover-text", "Opening");
  await page.clock.runFor(100);
  const before = await discName(page);
  await page.locator("#stop-btn").click();
  await waitText(page, "#cover-text", "Stopping");
  assert.equal((await calls(page, "Stop")).length, 1);
  await page.clock.runFor(1000);
  assert.equal(await discName(page), before.replace("opening", "stopping"));
  // A late sample from before the click changes nothing.
  await push(page, { cover: "Opening", moving: true, direction: -1, position: 180 }, false);
  await page.clock.runFor(100);
  assert.equal(await text(page, "#cover-text"), "Stopping");
  // The panel confirms: the real position.
  await push(page, { cover: "Stopped", moving: false, direction: 0, position: 189 });
  await page.clock.runFor(300);
  await waitText(page, "#cover-text", "Stopped");
  assert.equal(await discName(page), "Cover stopped; 70% closed; light off");

  // Esc in the device view stops too, but not while a dialog is open.
  await page.keyboard.press("Escape");
  await until(page, () => window.__fake.callsOf("Stop").length === 2);
  await page.locator("#heater-btn").click(); // asks first: a dialog is open
  await until(page, () => document.getElementById("confirm-dlg").open);
  await page.keyboard.press("Escape");
  await until(page, () => !document.getElementById("confirm-dlg").open);
  assert.equal((await calls(page, "Stop")).length, 2);
  assert.equal((await calls(page, "SetHeater")).length, 0);

  // A failed stop reports without "Error: ".
  await page.evaluate(() => window.__fake.fail("Stop", "Error: not connected"));
  await page.locator("#stop-cover-btn").click();
  await waitText(page, "#banner-text", "not connected");
  assert.ok((await uilog(page)).includes("error: not connected"));
  await page.close();
});

test("no motor: no STOP, Esc does nothing, the cover reads Not fitted", async () => {
  const page = await openPage(browser, { product: 2 });
  await connect(page);
  await waitText(page, "#cover-text", "Not fitted");
  assert.equal(await visible(page, "#no-motor"), true);
  assert.equal(await visible(page, "#stop-btn"), false);
  assert.equal(await visible(page, "#heater-box"), false);
  assert.equal(await visible(page, "#light-note"), false);
  await page.keyboard.press("Escape");
  assert.equal((await calls(page, "Stop")).length, 0);
  await page.close();
});

test("brightness: invalid text returns to the panel's value, a value is sent once, the field is held", async () => {
  const page = await connected();
  const field = page.locator("#bright-field");
  const sent = async () => (await calls(page, "SetBrightness")).map((a) => a[0]);

  await field.fill("5000");
  await field.press("Enter");
  assert.equal(await field.inputValue(), "1024");
  await field.fill("12x");
  await page.locator("#open-btn").focus();
  assert.equal(await field.inputValue(), "1024");
  assert.deepEqual(await sent(), []);

  // Typing shows the scale for valid values and keeps the text as typed.
  await field.fill("2048");
  assert.equal(await text(page, "#bright-pct"), "50%");

  // 2048 twice while the first is pending: sent once.
  await page.evaluate(() => window.__fake.hold("SetBrightness"));
  await field.press("Enter");
  await field.fill("2048");
  await field.press("Enter");
  assert.deepEqual(await sent(), [2048]);
  await page.evaluate(() => {
    window.__fake.unhold("SetBrightness");
    window.__fake.release("SetBrightness", {});
  });
  // Held for 2.5 s: a status still reporting the old value does not overwrite the field.
  await push(page, { selected: 1024 });
  await page.clock.runFor(2000);
  await push(page, { selected: 1024 });
  assert.equal(await field.inputValue(), "2048");
  await page.clock.runFor(600);
  await push(page, { selected: 1024 });
  await until(page, () => document.getElementById("bright-field").value === "1024");

  // A panel value of 0 (light off) never changes the field.
  await push(page, { selected: 0, brightness: 0, light: false });
  assert.equal(await field.inputValue(), "1024");

  // A failure ends the hold and returns the field; the error shows without "Error: ".
  await push(page, { selected: 1500, brightness: 1500 });
  await page.evaluate(() => window.__fake.fail("SetBrightness", "Error: brightness refused"));
  await field.fill("3000");
  await field.press("Enter");
  await waitText(page, "#banner-text", "brightness refused");
  assert.equal(await field.inputValue(), "1500");
  await page.close();
});

test("the slider commits on release; preset chips hold the field", async () => {
  const page = await connected({ ops: undefined });
  const slider = page.locator("#bright-slider");
  await slider.focus();
  await page.keyboard.press("ArrowRight");
  await until(page, () => window.__fake.callsOf("SetBrightness").length === 1);
  assert.deepEqual(await calls(page, "SetBrightness"), [[1025]]);
  assert.equal(await page.locator("#bright-field").inputValue(), "1025");
  // Presets cannot be read in this program: the chips and the save button say so.
  assert.equal(await text(page, "#chips"), "Presets unavailable");
  assert.equal(await page.locator("#save-preset-btn").isDisabled(), true);
  assert.equal(await text(page, "#save-preset-note"), "Panel presets unavailable.");
  await page.close();

  const withPresets = await openPage(browser, { clock: true, ops: (await import("./harness.js")).ALL_OPS });
  await withPresets.evaluate(() =>
    window.__fake.set("ReadPresets", {
      available: true, named: true, revision: 3,
      entries: [
        { slot: 0, active: true, name: "Flats L", value: 2048 },
        { slot: 1, active: true, name: "Dim", value: 300 },
        { slot: 2, active: false, name: "", value: 0 },
      ],
      reason: "",
    }),
  );
  await connect(withPresets);
  await waitText(withPresets, "#chips .chip", "Flats L");
  assert.deepEqual(await withPresets.locator("#chips .chip").allTextContents(), ["Flats L", "Dim"]);
  assert.equal(await withPresets.locator("#chips .chip").first().getAttribute("title"), "Brightness 2048 (50%)");
  assert.equal(await withPresets.locator("#save-preset-btn").isEnabled(), true);
  await withPresets.locator("#chips .chip", { hasText: "Dim" }).click();
  await until(withPresets, () => window.__fake.callsOf("SetBrightness").length === 1);
  assert.equal(await withPresets.locator("#bright-field").inputValue(), "300");
  await push(withPresets, { selected: 1024 });
  assert.equal(await withPresets.locator("#bright-field").inputValue(), "300");
  await push(withPresets, { selected: 300 });
  await until(withPresets, () => document.querySelector("#chips .chip.on")?.textContent === "Dim");
  await withPresets.close();
});

test("heater: enable sends automatic, disable asks first; mode 1 reads Enabled", async () => {
  const page = await connected({ status: { heater: 1 } });
  assert.equal(await text(page, "#heater-badge"), "Enabled");
  assert.equal(await text(page, "#heater-temp"), "8.5 °C / 47.3 °F");
  await page.locator("#heater-btn", { hasText: "Disable heater" }).click();
  await waitText(page, "#confirm-title", "Disable cover heater?");
  assert.equal(await text(page, "#confirm-text"), "Are you sure you want to disable the cover heater?");
  await page.locator("#confirm-ok", { hasText: "Disable heater" }).click();
  await until(page, () => window.__fake.callsOf("SetHeater").length === 1);
  assert.deepEqual(await calls(page, "SetHeater"), [[0]]);
  await page.clock.runFor(10);
  await waitText(page, "#heater-badge", "Disabled");
  await page.locator("#heater-btn", { hasText: "Enable heater" }).click();
  await until(page, () => window.__fake.callsOf("SetHeater").length === 2);
  assert.deepEqual((await calls(page, "SetHeater"))[1], [2]);
  await page.clock.runFor(10);
  await waitText(page, "#heater-badge", "Enabled - automatic control");
  await push(page, { healthy: false });
  await waitText(page, "#heater-btn", "Heater unavailable");
  assert.equal(await text(page, "#heater-temp"), "Unavailable");
  await page.close();
});

test("light on with the cover open asks to close it first", async () => {
  const page = await connected({ status: { cover: "Open", position: 0 } });
  await page.locator("#bright-field").fill("3000");
  await page.locator("#light-on-btn").click();
  await waitText(page, "#confirm-title", "Close the cover first?");
  assert.equal(await text(page, "#confirm-text"), "The cover is open. Close it before turning on the flat light?");
  await page.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(await calls(page, "LightOn"), [[3000, false]]);
  await page.locator("#light-on-btn").click();
  await page.locator("#confirm-ok", { hasText: "Close & turn on" }).click();
  await until(page, () => window.__fake.callsOf("LightOn").length === 3);
  assert.deepEqual((await calls(page, "LightOn"))[2], [3000, true]);
  await page.clock.runFor(10);
  await waitText(page, "#light-line", "Light on · 73% (3000)");
  assert.equal(await page.locator("#light-on-btn").getAttribute("aria-pressed"), "true");
  await page.close();
});

test("a late answer for an earlier connection changes nothing", async () => {
  const page = await connected();
  await page.evaluate(() => {
    window.__fake.hold("OpenCover");
    window.__fake.hold("SetBrightness");
  });
  await page.locator("#open-btn").click();
  await page.locator("#bright-field").fill("2000");
  await page.locator("#bright-field").press("Enter");
  await until(page, () => window.__fake.heldCount("OpenCover") === 1 && window.__fake.heldCount("SetBrightness") === 1);
  // Disconnect and connect the same panel again.
  await page.locator("#disconnect-btn").click();
  await until(page, () => !document.getElementById("home").hidden);
  await page.evaluate(() => {
    window.__fake.unhold("OpenCover");
    window.__fake.unhold("SetBrightness");
  });
  await connect(page);
  await waitText(page, "#bright-field", "");
  assert.equal(await page.locator("#bright-field").inputValue(), "1024");
  await page.evaluate(() => {
    window.__fake.release("OpenCover", { error: "Error: motor fault" });
    window.__fake.release("SetBrightness", { error: "Error: refused" });
  });
  await page.clock.runFor(3000);
  await push(page, {});
  assert.equal(await visible(page, "#banner"), false);
  assert.equal(await page.locator("#bright-field").inputValue(), "1024");
  assert.equal(await page.locator("#open-btn").isEnabled(), true);
  assert.ok(!(await uilog(page)).some((l) => l.startsWith("error:")));
  assert.deepEqual(await calls(page, "Disconnect"), [[]]);

  // The edges of an automatic reconnect end a context too.
  await page.evaluate(() => window.__fake.hold("SetHeater"));
  await page.locator("#heater-btn").click();
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.heldCount("SetHeater") === 1);
  await push(page, { connected: false, healthy: false, busy: "reconnecting" });
  await waitText(page, "#dev-badge", "Reconnecting…");
  assert.equal(await text(page, "#live-text"), "Reconnecting to panel…");
  await push(page, { connected: true, healthy: true, busy: "" });
  await page.evaluate(() => window.__fake.release("SetHeater", { error: "Error: late" }));
  await page.clock.runFor(10);
  assert.equal(await visible(page, "#banner"), false);
  await page.close();
});

test("the live note keeps the connected label for 2 s of silence, then tells", async () => {
  const page = await connected();
  await push(page, { healthy: false });
  await page.clock.runFor(1000);
  assert.equal(await text(page, "#live-text"), "Panel connected · KR4, v2.4.1");
  await page.clock.runFor(1100); // the note is drawn again 2050 ms after the silence began
  await waitText(page, "#live-text", "Panel status unavailable");
  assert.equal(await text(page, "#live-hint"), "The panel is not answering over USB.");
  assert.equal(await text(page, "#dev-badge"), "No answer");
  assert.equal(await text(page, "#activity-text"), "Panel status unavailable");
  assert.equal(await text(page, "#general"), "Unavailable");
  await push(page, { healthy: true, general: { text: "NOTCAL", level: "warn", message: "Not calibrated", notCalibrated: true, lightTimer: "5 min" } });
  await waitText(page, "#general", "Not calibrated");
  assert.match(await page.locator("#general").getAttribute("class"), /warn/);
  assert.equal(await text(page, "#light-timer"), "Auto-off in 5 min");
  assert.equal(await page.locator("#open-btn").isEnabled(), false);
  assert.equal(await page.locator("#stop-cover-btn").isEnabled(), true);
  await page.close();
});

test("lost: the home view with the reason, except during a firmware install", async () => {
  const page = await connected();
  await push(page, { busy: "firmware update" });
  await emit(page, "lost", "port closed");
  assert.equal(await visible(page, "#device"), true);
  await push(page, { busy: "" });
  await emit(page, "lost", "unplugged");
  await waitText(page, "#banner-text", "Connection lost: unplugged");
  assert.equal(await visible(page, "#home"), true);
  assert.equal(await visible(page, "#devblock"), false);
  await page.close();
});

test("screenshot of the control view", async () => {
  const page = await openPage(browser);
  await connect(page);
  await page.evaluate(() => {
    const p = window.__fake.panel;
    Object.assign(p.status, { cover: "Closing", moving: true, direction: 1, position: 160, light: false });
    p.tick();
    p.push();
  });
  await page.waitForTimeout(200);
  fs.mkdirSync(artifactsDir(), { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir(), "control.png") });
  await page.evaluate(() => {
    const p = window.__fake.panel;
    Object.assign(p.status, { cover: "Closed", moving: false, direction: 0, position: 270, light: true, brightness: 2600, selected: 2600 });
    p.tick();
    p.push();
  });
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(artifactsDir(), "control-lit.png") });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("light on reads the field as a whole number: \"12abc\" is not one, so 1024 is asked for", async () => {
  const page = await connected();
  const cases = [["12abc", 1024], ["", 1024], ["abc", 1024], ["5000", 4096], ["0", 1], [" 300 ", 300]];
  for (const [typed, want] of cases) {
    const before = (await calls(page, "LightOn")).length;
    await page.locator("#bright-field").evaluate((f, v) => (f.value = v), typed);
    await page.locator("#light-on-btn").click();
    await until(page, (n) => window.__fake.callsOf("LightOn").length > n, before);
    assert.deepEqual((await calls(page, "LightOn"))[before], [want, false], JSON.stringify(typed));
    await page.clock.runFor(10);
  }
  await page.close();
});

test("a status equal to the last but for its sample time changes nothing on the page", async () => {
  const page = await connected();
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((records) => (window.__mutations += records.length)).observe(document.body, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
  });
  for (let i = 0; i < 3; i++) {
    await push(page, {});
    await page.clock.runFor(1000);
  }
  assert.equal(await page.evaluate(() => window.__mutations), 0);
  await push(page, { brightness: 2048, light: true });
  await waitText(page, "#light-line", "Light on · 50% (2048)");
  await page.close();
});
