// The settings, presets and calibration editors of the device tab in the
// browser, against the fake panel's stored settings and presets.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { ALL_OPS, calls, connect, emit, openPage, settle, startBrowser, status, text, until, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

// A page connected to the fake panel with every operation bound, showing a section of the device tab.
async function section(key, opts = {}) {
  const page = await openPage(browser, { ops: ALL_OPS, ...opts });
  await connect(page);
  await page.locator("#tab-btn-device").click();
  await page.locator('#sec-menu .sec-item[data-sec="' + key + '"]').click();
  await until(page, (k) => !document.getElementById("sec-" + k).hidden, key);
  return page;
}

const dialogOpen = (page, id) => page.evaluate((i) => document.getElementById(i).open, id);

test("presets: the list, adding with each check of the editor, and the saved answer", async () => {
  const page = await section("presets");
  await waitText(page, "#presets-badge", "3 / 7 slots");
  assert.equal(await text(page, "#presets-hint"), "Names up to 10 characters. Selecting a preset does not switch the light on.");
  assert.deepEqual(await page.locator("#preset-list .preset-name").allTextContents(), ["Low", "Medium", "High"]);
  assert.deepEqual(await page.locator("#preset-list .preset-value").allTextContents(), ["512 / 4096", "2048 / 4096", "4096 / 4096"]);

  await page.locator("#preset-add").click();
  await waitText(page, "#preset-dlg-title", "Add preset");
  assert.equal(await page.locator("#preset-value").inputValue(), "1024");
  assert.equal(await visible(page, "#preset-delete"), false);
  const checks = [
    ["", "100", "Enter a name"],
    ["😀".repeat(11), "100", "At most 10 characters"],
    ["a|b", "100", "[ ] | ( ) ! and control characters are not allowed"],
    ["Lum(1)", "100", "[ ] | ( ) ! and control characters are not allowed"],
    ["Flats", "x", "Enter a number for brightness"],
    ["Flats", "0", "A preset needs a brightness of 1–4096"],
    ["Flats", "4097", "A preset needs a brightness of 1–4096"],
  ];
  for (const [name, value, want] of checks) {
    await page.locator("#preset-name").fill(name);
    await page.locator("#preset-value").fill(value);
    await page.locator("#preset-save").click();
    await waitText(page, "#preset-dlg-error", want);
  }
  assert.equal((await calls(page, "SavePreset")).length, 0);
  await page.locator("#preset-name").fill("  Flats ");
  await page.locator("#preset-value").fill("1500");
  await page.locator("#preset-save").click();
  await waitText(page, ".toast-text", "Preset saved");
  assert.deepEqual(await calls(page, "SavePreset"), [[{ revision: 5, slot: 3, active: true, name: "Flats", value: 1500 }]]);
  assert.equal(await dialogOpen(page, "preset-dlg"), false);
  await waitText(page, "#presets-badge", "4 / 7 slots");
  // The control view's chips follow the answer's presets.
  await page.locator("#tab-btn-control").click();
  await waitText(page, "#chips .chip:nth-child(4)", "Flats");
  assert.deepEqual(await page.locator("#chips .chip").allTextContents(), ["Low", "Medium", "High", "Flats"]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("presets: deleting asks first; a conflict closes the editor and shows the answer in the banner", async () => {
  const page = await section("presets");
  await waitText(page, "#presets-badge", "3 / 7 slots");
  await page.locator('.preset-row[data-slot="1"] button').click();
  await waitText(page, "#preset-dlg-title", "Edit preset 2");
  assert.equal(await page.locator("#preset-name").inputValue(), "Medium");
  await page.locator("#preset-delete").click();
  await waitText(page, "#confirm-title", "Delete preset?");
  assert.equal(await text(page, "#confirm-text"), "Preset 2 “Medium” is removed. The other presets keep their numbers.");
  await page.locator("#confirm-ok").click();
  await waitText(page, ".toast-text", "Preset deleted");
  assert.deepEqual(await calls(page, "SavePreset"), [[{ revision: 5, slot: 1, active: false, name: "Medium", value: 2048 }]]);
  await waitText(page, "#presets-badge", "2 / 7 slots");

  // Another client changed the presets: the panel refuses the stale revision.
  await page.locator('.preset-row[data-slot="0"] button').click();
  await page.evaluate(() => {
    window.__fake.panel.presets.revision = 9;
  });
  await page.locator("#preset-value").fill("600");
  await page.locator("#preset-save").click();
  await waitText(page, "#banner-text", "the presets were changed elsewhere — review them and edit again");
  assert.equal(await dialogOpen(page, "preset-dlg"), false);
  // An error in the answer stays in the dialog.
  await page.evaluate(() =>
    window.__fake.set("SavePreset", () => ({ presets: window.__fake.panel.presets, conflict: false, error: "the panel stored a different preset" })),
  );
  await page.locator('.preset-row[data-slot="0"] button').click();
  await page.locator("#preset-save").click();
  await waitText(page, "#preset-dlg-error", "the panel stored a different preset");
  assert.equal(await dialogOpen(page, "preset-dlg"), true);
  await page.close();
});

test("presets: a save answered after a reconnect changes nothing; the editor closes when it starts", async () => {
  const page = await section("presets");
  await waitText(page, "#presets-badge", "3 / 7 slots");
  await page.evaluate(() => window.__fake.hold("SavePreset"));
  await page.locator('.preset-row[data-slot="2"] button').click();
  await page.locator("#preset-name").fill("Bright");
  await page.locator("#preset-save").click();
  await until(page, () => window.__fake.heldCount("SavePreset") === 1);
  await emit(page, "status", await status(page, { connected: false, busy: "reconnecting" }));
  await until(page, () => !document.getElementById("preset-dlg").open);
  await emit(page, "status", await status(page, { connected: true, busy: "" }));
  await waitText(page, "#presets-badge", "3 / 7 slots");
  await page.evaluate(() =>
    window.__fake.release("SavePreset", {
      value: { presets: { available: true, named: true, revision: 6, entries: [{ slot: 0, active: true, name: "Late", value: 1 }], reason: "" }, conflict: false, error: "" },
    }),
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await page.locator("#preset-list .preset-name").allTextContents(), ["Low", "Medium", "High"]);
  assert.equal(await page.locator(".toast-text", { hasText: "Preset saved" }).count(), 0);
  await page.close();
});

test("presets: older firmware keeps values only; the control view's Save preset opens the editor", async () => {
  const legacy = {
    available: true, named: false, revision: 0,
    entries: [0, 1, 2, 3, 4, 5, 6].map((slot) => ({ slot, active: true, name: "Preset " + (slot + 1), value: 100 * (slot + 1) })),
    reason: "",
  };
  const page = await section("presets", { presets: legacy });
  await waitText(page, "#presets-badge", "7 / 7 slots");
  assert.equal(await text(page, "#presets-hint"), "This panel firmware stores preset values only; names and deleting need newer firmware.");
  assert.equal(await page.locator("#preset-add").count(), 0);
  await page.locator('.preset-row[data-slot="6"] button').click();
  assert.equal(await page.locator("#preset-name").isDisabled(), true);
  assert.equal(await visible(page, "#preset-delete"), false);
  await page.locator("#preset-value").fill("800");
  await page.locator("#preset-save").click();
  await waitText(page, ".toast-text", "Preset saved");
  assert.deepEqual(await calls(page, "SavePreset"), [[{ revision: 0, slot: 6, active: true, name: "Preset 7", value: 800 }]]);
  await page.close();

  const control = await openPage(browser, { ops: ALL_OPS });
  await connect(control);
  await waitText(control, "#chips .chip", "Low");
  await control.locator("#bright-field").fill("1234");
  await control.locator("#save-preset-btn").click();
  await waitText(control, "#preset-dlg-title", "Add preset");
  assert.equal(await control.locator("#preset-value").inputValue(), "1234");
  await control.close();
});

test("cable: modes, preserved stored steps, checks, saving and the leave guard", async () => {
  const page = await section("cable");
  await waitText(page, "#cable-mode", "Port off: Open · 5 %: Closed, light off.");
  assert.equal(await page.locator('[data-mode="normal"]').getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#cable-save").isDisabled(), true);
  // 90 % holds a stored 4097: shown, not editable, kept unless replaced.
  assert.equal(await text(page, "#cable-step-17"), "90 %Open (stored)Enter brightness");
  await page.locator('[data-mode="shutdown"]').click();
  await waitText(page, "#cable-mode", "Port off: Closed, light off · 5 %: Open.");
  await page.locator("#cable-step-2-input").fill("5000");
  await page.locator("#cable-save").click();
  await waitText(page, "#cable-error", "Brightness at 15 % must be 0–4096");
  assert.equal((await calls(page, "SaveSettings")).length, 0);
  await page.locator("#cable-step-2-input").fill("900");
  await page.locator("#cable-save").click();
  await waitText(page, ".toast-text", "Cable settings saved");
  const [[wanted]] = await calls(page, "SaveSettings");
  assert.equal(wanted.asiairOff, 0);
  assert.deepEqual([wanted.asiairPresets[0], wanted.asiairPresets[2], wanted.asiairPresets[17]], [4097, 900, 4097]);
  assert.equal(await page.locator("#cable-save").isDisabled(), true);

  // Unsaved changes: leaving asks; "Keep editing" stays, "Discard changes" goes.
  await page.locator('[data-mode="normal"]').click();
  await page.locator("#tab-btn-control").click();
  await until(page, () => document.getElementById("cable-leave-dlg").open);
  await page.locator('#cable-leave-dlg [data-close="keep"]').click();
  assert.equal(await visible(page, "#sec-cable"), true);
  assert.equal(await page.locator('[data-mode="normal"]').getAttribute("aria-pressed"), "true");
  await page.locator("#tab-btn-control").click();
  await page.locator('#cable-leave-dlg [data-close="discard"]').click();
  await until(page, () => !document.getElementById("tab-control").hidden);
  await page.close();
});

test("cable: custom pairs read-only; products without a motor choose actions", async () => {
  const custom = await section("cable", { settings: { asiairOff: 4097, asiairPresets: [4097, ...Array(16).fill(0), 4097] } });
  await waitText(custom, "#cable-mode", "Custom mapping saved earlier — port off: Open · 5 %: Open. It is kept until you choose Normal or Shutdown mode and save.");
  await custom.close();

  const light = await section("cable", { product: 2, settings: { asiairOff: 4097, asiairPresets: [300, ...Array(17).fill(0)] } });
  await until(light, () => document.getElementById("cable-off") !== null);
  assert.equal(await text(light, "#cable-off p"), "Stored: Open (4097) — choose an action to replace it.");
  assert.equal(await light.locator("#cable-step5-bright").inputValue(), "300");
  await light.locator('#cable-off [data-action="light"]').click();
  assert.equal(await light.locator("#cable-off-bright").inputValue(), "1024");
  await light.locator("#cable-off-bright").fill("4098");
  await light.locator("#cable-save").click();
  await waitText(light, "#cable-error", "Invalid value for Port off");
  await light.close();
});

test("cover motor: summary, field checks, per-key errors and a save", async () => {
  const page = await section("advanced");
  await waitText(page, "#motor-summary",
    "Movement parameters for your KR4: Opening offset 300 · Closing offset 300 · Settle time 500 · Custom open angle 0 · Custom open current 100 · Obstacle detection 2000");
  await page.locator("#motor-open").click();
  await until(page, () => document.getElementById("motor-dlg").open);
  await page.locator("#motor-obstacle").fill("");
  await page.locator("#motor-save").click();
  await waitText(page, "#motor-dlg-error", "Enter a number for Obstacle detection (mA)");
  await page.locator("#motor-obstacle").fill("800");
  await page.locator("#motor-save").click();
  await waitText(page, ".toast-text", "Saved to the panel");
  assert.equal((await calls(page, "SaveSettings"))[0][0].obstacle, 800);
  await waitText(page, "#motor-summary",
    "Movement parameters for your KR4: Opening offset 300 · Closing offset 300 · Settle time 500 · Custom open angle 0 · Custom open current 100 · Obstacle detection 800");

  await page.evaluate(() =>
    window.__fake.set("SaveSettings", () => ({ saved: null, errors: { obstacle: "must be 0 (off) or 500–4000" }, settings: window.__fake.panel.settings })),
  );
  await page.locator("#motor-open").click();
  // A value outside the panel's range is refused in the dialog and never sent.
  for (const typed of ["400", "99999999999"]) {
    await page.locator("#motor-obstacle").fill(typed);
    await page.locator("#motor-save").click();
    await waitText(page, "#motor-dlg-error", "Obstacle detection (mA) must be 0 (off) or 500–4000");
    await page.locator("#motor-obstacle").fill("");
    await page.locator("#motor-save").click();
    await waitText(page, "#motor-dlg-error", "Enter a number for Obstacle detection (mA)");
  }
  assert.equal((await calls(page, "SaveSettings")).length, 1);
  // The panel's own refusal of a value is shown per key.
  await page.locator("#motor-obstacle").fill("600");
  await page.locator("#motor-save").click();
  await waitText(page, "#motor-dlg-error", "Not saved: Obstacle detection (mA) — must be 0 (off) or 500–4000");
  await page.close();
});

test("calibration: manual end positions are checked and confirmed; an automatic run that fails says where to send support information", async () => {
  const page = await section("advanced");
  await waitText(page, "#cal-summary", "Automatic calibration and manual end positions (500 / 2500)");
  await page.locator("#cal-open").click();
  await until(page, () => document.getElementById("cal-dlg").open);
  assert.equal(await page.locator("#cal-open-pulse").inputValue(), "500");
  await page.locator("#cal-open-pulse").fill("299");
  await page.locator("#cal-manual").click();
  await waitText(page, "#cal-dlg-error", "Open 300–700, closed 2300–2700.");
  assert.equal((await calls(page, "CalibrateManual")).length, 0);
  await page.locator("#cal-open-pulse").fill("600");
  await page.locator("#cal-closed-pulse").fill("2400");
  await page.locator("#cal-manual").click();
  await waitText(page, "#confirm-title", "Save endpoints?");
  assert.equal(await text(page, "#confirm-text"), "Open 600, closed 2400. Wrong values can push the cover against its stops.");
  await page.locator("#confirm-ok").click();
  await waitText(page, "#cal-line", "End positions saved.");
  assert.deepEqual(await calls(page, "CalibrateManual"), [[600, 2400]]);
  await waitText(page, "#cal-summary", "Automatic calibration and manual end positions (600 / 2400)");

  await page.evaluate(() => window.__fake.fail("Calibrate", "automatic calibration failed: current measurement failed"));
  await page.locator("#cal-auto").click();
  await waitText(page, "#confirm-title", "Run calibration?");
  await page.locator("#confirm-ok").click();
  await waitText(page, "#cal-dlg-error",
    "Calibration failed: automatic calibration failed: current measurement failed. Download support information (Device → Support) and send it to support@orvenic.example.");
  assert.equal(await page.locator("#cal-auto").isEnabled(), true);
  await page.close();
});

test("calibration: the question over the dialog hides the dialog from screen readers until it is answered, and the focus comes back", async () => {
  const page = await section("advanced");
  try {
    const hidden = () => page.evaluate(() => document.getElementById("cal-dlg").getAttribute("aria-hidden"));
    await page.locator("#cal-open").click();
    await until(page, () => document.getElementById("cal-dlg").open);
    assert.equal(await hidden(), null);
    for (const answer of ["Cancel", "Escape"]) {
      await page.locator("#cal-auto").click();
      await waitText(page, "#confirm-title", "Run calibration?");
      assert.equal(await hidden(), "true");
      assert.equal(await page.evaluate(() => document.getElementById("confirm-dlg").getAttribute("aria-hidden")), null);
      if (answer === "Escape") await page.keyboard.press("Escape");
      else await page.locator('#confirm-dlg [data-close="cancel"]').click();
      await until(page, () => !document.getElementById("confirm-dlg").open && !document.getElementById("cal-dlg").hasAttribute("aria-hidden"));
      assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), "cal-auto", answer);
      assert.equal(await page.evaluate(() => document.getElementById("cal-dlg").open), true, answer);
    }
    assert.equal((await calls(page, "Calibrate")).length, 0);
  } finally {
    await page.close();
  }
});

test("status LEDs: the panel switch saves at once and reports a different read-back", async () => {
  const page = await section("advanced");
  await until(page, () => !document.getElementById("led-open").disabled);
  await page.locator("#led-open").click();
  assert.equal(await page.locator("#led-panel").isChecked(), true);
  await page.locator("#led-panel").click();
  await until(page, () => window.__fake.callsOf("SaveSettings").length === 1);
  assert.equal((await calls(page, "SaveSettings"))[0][0].circuitLed, false);
  await waitText(page, "#led-panel-feedback", "");
  assert.equal(await page.locator("#led-panel").isChecked(), false);

  await page.evaluate(() =>
    window.__fake.set("SaveSettings", () => ({ saved: [], errors: {}, settings: window.__fake.panel.settings })),
  );
  await page.locator("#led-panel").click();
  await waitText(page, "#led-panel-feedback", "The panel reported a different LED setting.");
  assert.equal(await page.locator("#led-panel").isChecked(), false);
  await page.close();

  // Firmware without the setting: the switch cannot be used, so the dialog is not offered.
  const old = await section("advanced", { settings: { has: { circuitLed: false, obstacle: true } } });
  await waitText(old, "#motor-summary", "Movement parameters for your KR4: Obstacle detection 2000");
  assert.equal(await old.locator("#led-open").isDisabled(), true);
  await old.close();
});

test("a settings read answered after a reconnect is dropped; the newer read fills the cable editor", async () => {
  const page = await openPage(browser, { ops: ALL_OPS });
  await page.evaluate(() => window.__fake.hold("ReadSettings"));
  await connect(page);
  await page.locator("#tab-btn-device").click();
  await page.locator('#sec-menu .sec-item[data-sec="cable"]').click();
  await until(page, () => window.__fake.heldCount("ReadSettings") === 1);
  await waitText(page, "#cable-state", "Reading settings…");
  await emit(page, "status", await status(page, { connected: false, busy: "reconnecting" }));
  await emit(page, "status", await status(page, { connected: true, busy: "" }));
  await until(page, () => window.__fake.heldCount("ReadSettings") === 2);
  const stale = await page.evaluate(() => ({ ...window.__fake.panel.settings, asiairOff: 0, asiairPresets: Array(18).fill(4097) }));
  await page.evaluate((v) => window.__fake.release("ReadSettings", { value: v }), stale);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  await waitText(page, "#cable-state", "Reading settings…");
  await page.evaluate(() => window.__fake.release("ReadSettings", { value: window.__fake.panel.settings }));
  await waitText(page, "#cable-mode", "Port off: Open · 5 %: Closed, light off.");
  await page.close();
});

test("a panel reset restarts a clean cable draft from the reset settings", async () => {
  const page = await section("cable");
  await waitText(page, "#cable-mode", "Port off: Open · 5 %: Closed, light off.");
  await page.evaluate(() =>
    window.__fake.set("ResetDefaults", () => {
      Object.assign(window.__fake.panel.settings, { asiairOff: 0, asiairPresets: [4097, ...Array(17).fill(100)] });
      return window.__fake.panel.settings;
    }),
  );
  await page.locator('#sec-menu .sec-item[data-sec="advanced"]').click();
  await page.locator("#reset-open").click();
  await page.locator("#reset-panel").click();
  await page.locator("#confirm-ok").click();
  await waitText(page, ".toast-text", "Panel settings reset");
  await page.locator('#reset-dlg [data-close="cancel"]').click();
  await page.locator('#sec-menu .sec-item[data-sec="cable"]').click();
  await waitText(page, "#cable-mode", "Port off: Closed, light off · 5 %: Open.");
  assert.equal(await page.locator("#cable-step-17-input").inputValue(), "100");
  // Saving one edited step writes the reset values around it, not the ones from before.
  await page.locator("#cable-step-3-input").fill("700");
  await page.locator("#cable-save").click();
  await waitText(page, "#toasts .toast:last-child .toast-text", "Cable settings saved");
  const [[wanted]] = await calls(page, "SaveSettings");
  assert.equal(wanted.asiairOff, 0);
  assert.deepEqual(wanted.asiairPresets, [4097, 100, 100, 700, ...Array(14).fill(100)]);
  await page.close();
});

// A reset or a configuration restore whose read-back fails: the panel holds
// new values that the answer does not carry. Each runs from the Advanced
// section and ends with its dialog closed.
const UNCONFIRMED = [
  ["a panel reset", async (page) => {
    await page.locator("#reset-open").click();
    await page.locator("#reset-panel").click();
    await page.locator("#confirm-ok").click();
    await waitText(page, "#reset-dlg-error", "settings read-back failed: panel busy");
    await page.locator('#reset-dlg [data-close="cancel"]').click();
  }],
  ["a configuration restore", async (page) => {
    await page.evaluate(() =>
      window.__fake.set("PreflightConfiguration", { kind: "panel", serial: "E661", panelChanges: ["ASIAIR cable"], moduleChanges: [], note: "" }),
    );
    await page.locator("#backup-open").click();
    await page.locator("#backup-restore").click();
    await until(page, () => document.getElementById("restore-dlg").open);
    await page.locator("#restore-go").click();
    await waitText(page, "#backup-state", "settings read-back failed: panel busy");
    await page.locator('#backup-dlg [data-close="cancel"]').click();
  }],
];

for (const [name, change] of UNCONFIRMED) {
  test(name + " whose read-back fails: the settings from before are forgotten, and no save writes them before a new read", async () => {
    const page = await section("cable");
    await waitText(page, "#cable-mode", "Port off: Open · 5 %: Closed, light off.");
    await page.evaluate(() => {
      const applied = () => {
        Object.assign(window.__fake.panel.settings, { asiairOff: 0, obstacle: 0, asiairPresets: [4097, ...Array(17).fill(100)] });
        throw new Error("settings read-back failed: panel busy");
      };
      window.__fake.set("ResetDefaults", applied);
      window.__fake.set("RestoreConfiguration", applied);
      window.__fake.hold("ReadSettings");
    });
    const reads = (await calls(page, "ReadSettings")).length;
    await page.locator('#sec-menu .sec-item[data-sec="advanced"]').click();
    await change(page);
    await until(page, (n) => window.__fake.callsOf("ReadSettings").length === n + 1, reads);
    // Until the settings are read again there is nothing to edit or save.
    await page.locator('#sec-menu .sec-item[data-sec="cable"]').click();
    await waitText(page, "#cable-state", "Reading settings…");
    assert.equal(await visible(page, "#cable-save"), false);
    await page.evaluate(() => window.__fake.release("ReadSettings", { answered: true }));
    await waitText(page, "#cable-mode", "Port off: Closed, light off · 5 %: Open.");
    await page.locator("#cable-step-3-input").fill("700");
    await page.locator("#cable-save").click();
    await waitText(page, ".toast-text", "Cable settings saved");
    const [[wanted]] = await calls(page, "SaveSettings");
    assert.deepEqual([wanted.asiairOff, wanted.obstacle], [0, 0]);
    assert.deepEqual(wanted.asiairPresets, [4097, 100, 100, 700, ...Array(14).fill(100)]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// Two resets in a row whose read-backs fail: the read the first one sends
// answers only after the second reset, with what the panel held before it.
// That answer is older than the second reset and is dropped; the read the
// second reset sends brings the settings back.
test("two failed resets in a row: the read sent between them answers first and does not bring back older settings", async () => {
  const page = await section("cable");
  try {
    await waitText(page, "#cable-mode", "Port off: Open · 5 %: Closed, light off.");
    const stored = () => page.evaluate(async () => (await import("/js/state.js")).S.settings);
    const before = await stored();
    await page.evaluate(() => {
      window.__fake.set("ResetDefaults", () => {
        Object.assign(window.__fake.panel.settings, { asiairOff: 0, obstacle: 0, asiairPresets: [4097, ...Array(17).fill(100)] });
        throw new Error("settings read-back failed: panel busy");
      });
      window.__fake.hold("ReadSettings");
    });
    const reads = (await calls(page, "ReadSettings")).length;
    await page.locator('#sec-menu .sec-item[data-sec="advanced"]').click();
    await page.locator("#reset-open").click();
    for (const n of [1, 2]) {
      await page.locator("#reset-panel").click();
      await page.locator("#confirm-ok").click();
      await until(page, (want) => window.__fake.callsOf("ReadSettings").length === want, reads + n);
      await waitText(page, "#reset-dlg-error", "settings read-back failed: panel busy");
    }
    await page.locator('#reset-dlg [data-close="cancel"]').click();
    await page.locator('#sec-menu .sec-item[data-sec="cable"]').click();

    // The first reset's read answers with the settings from before.
    await page.evaluate((old) => window.__fake.release("ReadSettings", { value: old }), before);
    await until(page, () => window.__fake.heldCount("ReadSettings") === 1);
    await settle(page);
    assert.equal(await stored(), null);
    await waitText(page, "#cable-state", "Reading settings…");
    assert.equal(await visible(page, "#cable-save"), false);

    await page.evaluate(() => window.__fake.release("ReadSettings", { answered: true }));
    await waitText(page, "#cable-mode", "Port off: Closed, light off · 5 %: Open.");
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

const MODULE_FEATURES = {
  control: true, settings: true, asiair: true, calibration: true, firmware: true, console: true, recovery: true,
  namedPresets: true, staging: true, moduleBridge: true, note: "", reasons: {},
};

test("status LEDs: the module's auto-hide switch, on a panel without the LED setting", async () => {
  const page = await section("advanced", {
    device: { accessory: "WIFI", features: MODULE_FEATURES },
    settings: { has: { circuitLed: false, obstacle: true } },
  });
  await until(page, () => !document.getElementById("led-open").disabled);
  await page.locator("#led-open").click();
  assert.equal(await page.locator("#led-panel").isDisabled(), true);
  assert.equal(await text(page, "#led-panel-note"), "This panel firmware has no circuit-board LED setting.");
  assert.equal(await text(page, 'label[for="led-module"]'), "Auto-hide status LED");
  assert.equal(await page.locator("#led-module").isChecked(), false);
  assert.equal(await text(page, "#led-module-hint"), "Shows the Wi-Fi module’s status continuously.");

  // A change: saving, then the module read again and the feedback cleared.
  await page.evaluate(() => window.__fake.hold("ModuleSettings"));
  const reads = (await calls(page, "ModuleState")).length;
  await page.locator("#led-module").click();
  await waitText(page, "#led-module-feedback", "Saving…");
  assert.equal(await page.locator("#led-module").isDisabled(), true);
  assert.deepEqual(await calls(page, "ModuleSettings"), [[{ led_auto_hide: true }]]);
  await page.evaluate(() => {
    window.__fake.panel.module.settings.led_auto_hide = true;
    window.__fake.release("ModuleSettings", { value: null });
  });
  await waitText(page, "#led-module-feedback", "");
  assert.ok((await calls(page, "ModuleState")).length > reads);
  assert.equal(await page.locator("#led-module").isChecked(), true);
  assert.equal(
    await text(page, "#led-module-hint"),
    "Shows status for 60 seconds after startup, a short BOOT press or a fault. Stays visible during reset and firmware updates.",
  );
  assert.equal(await page.locator("#led-module").isDisabled(), false);

  // An error stays in the dialog; the switch shows the module's value again.
  await page.evaluate(() => {
    window.__fake.unhold("ModuleSettings");
    window.__fake.fail("ModuleSettings", "the module refused the change");
  });
  await page.locator("#led-module").click();
  await waitText(page, "#led-module-feedback", "the module refused the change");
  assert.equal(await page.locator("#led-module").isChecked(), true);
  assert.equal(await visible(page, "#banner"), false);

  // During module maintenance the switch is locked.
  await page.evaluate(() => {
    window.__fake.succeed("ModuleSettings");
    window.__fake.panel.module.maintenance = true;
  });
  await page.locator("#led-module").click();
  await until(page, () => document.getElementById("led-module").disabled && document.getElementById("led-module-feedback").textContent === "");

  // A change answered after a reconnect shows nothing.
  await page.locator('#led-dlg [data-close="cancel"]').click();
  await page.evaluate(() => (window.__fake.panel.module.maintenance = false));
  await emit(page, "status", await status(page, { connected: false, busy: "reconnecting" }));
  await emit(page, "status", await status(page, { connected: true, busy: "" }));
  await until(page, () => !document.getElementById("led-open").disabled);
  await page.locator("#led-open").click();
  await page.evaluate(() => window.__fake.hold("ModuleSettings"));
  await page.locator("#led-module").click();
  await until(page, () => window.__fake.heldCount("ModuleSettings") === 1);
  await emit(page, "status", await status(page, { connected: false, busy: "reconnecting" }));
  await page.evaluate(() => window.__fake.release("ModuleSettings", { error: "late" }));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.notEqual(await text(page, "#led-module-feedback"), "late");
  assert.deepEqual(page.errors, []);
  await page.close();
});
