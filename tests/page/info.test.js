// Information, the identity editor, backup and restore, reset, support and
// the command console in the browser, against the fake bridge.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { ALL_OPS, calls, connect, emit, openPage, settle, startBrowser, text, until, uilog, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const FEATURES = {
  control: true, settings: true, asiair: true, calibration: true, firmware: true, console: true, recovery: true,
  namedPresets: true, staging: true, moduleBridge: true, note: "", reasons: {},
};
// A panel over USB with its Wi-Fi module reachable through the panel.
const WITH_MODULE = {
  device: { accessory: "WIFI", features: FEATURES, moduleVersion: "1.2.0", missing: ["SCBF", "GACC"] },
  module: {
    identity: "aa:bb:cc:dd:ee:ff", boot_id: 7, maintenance: false, version: "1.2.0",
    settings: { name: "Obs", hostname: "kr4-obs" }, network: { ssid: "Home" },
    debug: { enabled: false, available: true, event_count: 12, sample_count: 3, overwritten: 4 },
  },
};

async function openSection(page, key) {
  await page.locator("#tab-btn-device").click();
  await page.locator('#sec-menu .sec-item[data-sec="' + key + '"]').click();
  await until(page, (k) => !document.getElementById("sec-" + k).hidden, key);
  await settle(page);
}

async function section(key, opts = {}) {
  const page = await openPage(browser, { ops: ALL_OPS, ...opts });
  await connect(page);
  await openSection(page, key);
  return page;
}

const isOpen = (page, id) => page.evaluate((i) => document.getElementById(i).open, id);

test("Information: the panel card and restart; the module card and its identity editor", async () => {
  const page = await section("info", WITH_MODULE);
  await waitText(page, "#info-panel-title", "KR4 panel");
  assert.equal(await text(page, "#info-panel-badge"), "Connected");
  assert.equal(
    await text(page, "#info-panel-rows"),
    "ProductKR4SerialE66138528B2A4F2CFirmware2.4.1CommunicationConnectedNot supportedGACC, SCBF (older firmware)",
  );
  await waitText(page, "#info-module-badge", "Connected to the panel");
  await until(page, () => document.getElementById("info-module-rows").textContent.includes("Identity"));
  assert.equal(
    await text(page, "#info-module-rows"),
    "Device nameObsEditLocal hostnamekr4-obs.localEditIdentityaa:bb:cc:dd:ee:ffFirmware1.2.0NetworkHome",
  );

  await page.locator("#info-reboot").click();
  await waitText(page, "#confirm-title", "Restart the panel?");
  await page.locator("#confirm-ok").click();
  await waitText(page, ".toast-text", "Panel restarted");
  assert.equal((await calls(page, "Reboot")).length, 1);

  // The name: ASCII letters, digits, blanks, underscores and hyphens, ends letters or digits, at most 26 bytes.
  await page.locator("#ident-edit-name").click();
  await waitText(page, "#ident-dlg-title", "Edit device name");
  assert.equal(await page.locator("#ident-value").inputValue(), "Obs");
  const hint = "Use 1–26 letters or numbers. Spaces, underscores and hyphens are allowed between them.";
  for (const bad of ["a-", "", " a", "Zürich", "a".repeat(27), "x<y"]) {
    await page.locator("#ident-value").evaluate((n, v) => {
      n.value = v;
      n.dispatchEvent(new Event("input"));
    }, bad);
    await page.locator("#ident-save").click();
    await waitText(page, "#ident-dlg-error", hint);
  }
  await page.locator("#ident-value").fill("my panel_1");
  assert.equal(await text(page, "#ident-preview"), "Alpaca nameOrvenic KR4 my panel_1Direct Wi-Fi networkvjkkr-my panel_1");
  await page.locator("#ident-save").click();
  await waitText(page, "#toasts .toast:last-child .toast-text", "Device name saved. Direct Wi-Fi network: vjkkr-my panel_1");
  assert.deepEqual(await calls(page, "ModuleSettings"), [[{ name: "my panel_1" }]]);
  assert.equal(await isOpen(page, "ident-dlg"), false);

  // The host name, in lower case.
  await page.locator("#ident-edit-hostname").click();
  await page.locator("#ident-value").fill("Dome-1");
  assert.equal(await text(page, "#ident-preview"), "Local addressdome-1.local");
  await page.locator("#ident-value").fill("-dome");
  await page.locator("#ident-save").click();
  await waitText(page, "#ident-dlg-error", "Use 1–63 letters or numbers, with hyphens only between them.");
  await page.locator("#ident-value").fill("dome-1");
  await page.locator("#ident-save").click();
  await waitText(page, "#toasts .toast:last-child .toast-text", "Hostname saved. Local address: dome-1.local");
  assert.deepEqual((await calls(page, "ModuleSettings")).at(-1), [{ hostname: "dome-1" }]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Reset settings: panel reset and module resets with their confirmations", async () => {
  const page = await section("advanced", WITH_MODULE);
  await openSection(page, "info"); // reads the module
  await until(page, () => document.getElementById("info-module-rows").textContent.includes("Identity"));
  await openSection(page, "advanced");
  await page.locator("#reset-open").click();
  await until(page, () => document.getElementById("reset-dlg").open);
  assert.equal(await visible(page, "#reset-note"), false);
  await page.locator("#reset-panel").click();
  await waitText(page, "#confirm-title", "Reset panel settings?");
  await page.locator("#confirm-ok").click();
  await waitText(page, ".toast-text", "Panel settings reset");
  await page.locator("#reset-network").click();
  await waitText(page, "#confirm-title", "Reset network settings?");
  await page.locator("#confirm-ok").click();
  await waitText(page, "#toasts .toast:last-child .toast-text", "Network settings reset; the module restarts");
  await page.locator("#reset-module").click();
  await waitText(page, "#confirm-title", "Reset Wi-Fi module settings?");
  await page.locator('#confirm-dlg [data-close="cancel"]').click();
  assert.deepEqual(await calls(page, "ModuleOp"), [["network.reset", { confirm: true }]]);
  assert.equal((await calls(page, "ResetDefaults")).length, 1);
  await page.close();
});

test("errors of dialog work stay in the dialog; the identity editor cannot be cancelled while it saves", async () => {
  const page = await section("info", { ...WITH_MODULE, device: { ...WITH_MODULE.device, missing: ["GACC"] } });
  await until(page, () => document.getElementById("info-module-rows").textContent.includes("Identity"));
  await page.evaluate(() => window.__fake.hold("ModuleSettings"));
  await page.locator("#ident-edit-name").click();
  await page.locator("#ident-value").fill("Dome");
  await page.locator("#ident-save").click();
  await until(page, () => window.__fake.heldCount("ModuleSettings") === 1);
  assert.equal(await page.locator("#ident-dlg [data-close]").isDisabled(), true);
  await page.keyboard.press("Escape");
  assert.equal(await isOpen(page, "ident-dlg"), true);
  await page.evaluate(() => window.__fake.release("ModuleSettings", { error: "the module is busy" }));
  await waitText(page, "#ident-dlg-error", "the module is busy");
  assert.equal(await page.locator("#ident-dlg [data-close]").isEnabled(), true);
  await page.locator("#ident-dlg [data-close]").click();
  assert.equal(await isOpen(page, "ident-dlg"), false);

  await openSection(page, "advanced");
  await page.locator("#backup-open").click();
  for (const [op, button] of [["SaveBackup", "#backup-save-panel"], ["ReadPanelBackup", "#backup-read-panel"]]) {
    await page.evaluate((o) => window.__fake.fail(o, "no answer to " + o), op);
    await page.locator(button).click();
    await waitText(page, "#backup-state", "no answer to " + op);
    assert.equal(await visible(page, "#banner"), false, op);
  }
  await page.locator('#backup-dlg [data-close="cancel"]').click();

  await page.locator("#reset-open").click();
  for (const [op, button] of [["ResetDefaults", "#reset-panel"], ["ModuleOp", "#reset-module"], ["ModuleOp", "#reset-network"]]) {
    await page.evaluate(([o, b]) => window.__fake.fail(o, "refused " + b), [op, button]);
    await until(page, (b) => !document.querySelector(b).disabled, button);
    await page.locator(button).click();
    await page.locator("#confirm-ok").click();
    await waitText(page, "#reset-dlg-error", "refused " + button);
    assert.equal(await visible(page, "#banner"), false, button);
    assert.equal(await isOpen(page, "reset-dlg"), true);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Backup: panel-only export without a module; a failed combined export offers the panel file", async () => {
  const page = await section("advanced");
  await page.locator("#backup-open").click();
  await until(page, () => document.getElementById("backup-dlg").open);
  assert.equal(
    await text(page, "#backup-intro"),
    "Save settings for this panel. Without a reachable Wi-Fi module the file holds the panel settings only; a combined file restores when the module is reachable.",
  );
  await page.evaluate(() => window.__fake.fail("ExportConfiguration", "the panel did not answer"));
  await page.locator("#backup-export").click();
  await waitText(page, "#backup-state", "the panel did not answer");
  assert.equal(await visible(page, "#backup-panel-only"), false);
  await page.evaluate(() => window.__fake.succeed("ExportConfiguration"));
  await page.locator("#backup-export").click();
  await waitText(page, "#backup-state", "Panel settings downloaded (panel.json).");
  assert.deepEqual(await calls(page, "ExportConfiguration"), [[true], [true]]);
  await page.evaluate(() => window.__fake.set("ReadPanelBackup", "GOPU 500\n<script>"));
  await page.locator("#backup-read-panel").click();
  await waitText(page, "#backup-panel-text", "GOPU 500\n<script>");
  await page.close();

  const page2 = await section("info", WITH_MODULE);
  await until(page2, () => document.getElementById("info-module-rows").textContent.includes("Identity"));
  await openSection(page2, "advanced");
  await page2.locator("#backup-open").click();
  assert.equal(await visible(page2, "#backup-panel-box"), false); // no SCBF
  await page2.evaluate(() => window.__fake.fail("ExportConfiguration", "the module did not answer"));
  await page2.locator("#backup-export").click();
  await waitText(page2, "#backup-state", "the module did not answer");
  await page2.evaluate(() => window.__fake.succeed("ExportConfiguration"));
  await page2.locator("#backup-panel-only").click();
  await waitText(page2, "#backup-state", "Panel settings downloaded (panel.json).");
  assert.deepEqual(await calls(page2, "ExportConfiguration"), [[false], [true]]);
  await page2.close();
});

test("the restore dialog: the plan, the passwords sent once and cleared on every close", async () => {
  const page = await section("advanced");
  const plan = {
    kind: "system", serial: "E661", module: "aa:bb", product: 1, ssid: "Home <net>", stationPasswordRequired: true,
    panelChanges: ["Cover motor"], moduleChanges: ["name"], note: "Check the cover afterwards.",
  };
  await page.evaluate((p) => window.__fake.set("PreflightConfiguration", p), plan);
  await page.locator("#backup-open").click();
  await page.locator("#backup-restore").click();
  await until(page, () => document.getElementById("restore-dlg").open);
  assert.equal(await text(page, "#restore-text"), "Restore settings to panel E661 and Wi-Fi module aa:bb. Check the cover afterwards.");
  assert.equal(await text(page, "#restore-changes"), "Changes: Cover motor, module name.");
  assert.equal(await text(page, 'label[for="restore-sta"]'), "Password for Home <net>");

  // Closing without restoring: one release of the kept file, fields cleared.
  await page.locator("#restore-ap").fill("ap-secret-1");
  await page.locator('#restore-dlg [data-close="cancel"]').click();
  // The dialog's close event comes as a task of its own after the click.
  await until(page, () => window.__fake.callsOf("CancelRestore").length > 0);
  assert.equal((await calls(page, "CancelRestore")).length, 1);
  assert.equal(await page.locator("#restore-ap").inputValue(), "");

  await page.locator("#backup-restore").click();
  await until(page, () => document.getElementById("restore-dlg").open);
  assert.equal(await page.locator("#restore-ap").inputValue(), "");
  await page.locator("#restore-ap").fill("short");
  await page.locator("#restore-go").click();
  await waitText(page, "#restore-dlg-error", "Enter the direct-access password (8–63 characters).");
  await page.locator("#restore-ap").fill("ap-secret-1");
  await page.locator("#restore-go").click();
  await waitText(page, "#restore-dlg-error", "Enter the Wi-Fi password (8–63 characters).");
  await page.locator("#restore-sta").fill("wifi-secret-2");
  await page.evaluate(() => window.__fake.hold("RestoreConfiguration"));
  await page.locator("#restore-go").click();
  await until(page, () => window.__fake.heldCount("RestoreConfiguration") === 1);
  assert.equal(await page.locator("#restore-ap").inputValue(), "");
  assert.equal(await page.locator("#restore-sta").inputValue(), "");
  assert.equal(await text(page, "#restore-state"), "Restoring and verifying… keep the panel stationary.");
  await page.keyboard.press("Escape");
  assert.equal(await isOpen(page, "restore-dlg"), true);
  await page.evaluate(() =>
    window.__fake.release("RestoreConfiguration", { value: { saved: ["obstacle"], errors: { settleMs: "not verified", "asiairPresets.2": "refused" }, settings: null } }),
  );
  await waitText(page, "#backup-state", "Partly restored; stopped at: Settle time (ms) — not verified; 15 % step — refused");
  assert.equal(await isOpen(page, "restore-dlg"), false);
  assert.deepEqual(await calls(page, "RestoreConfiguration"), [["ap-secret-1", "wifi-secret-2"]]);
  assert.equal((await calls(page, "CancelRestore")).length, 1);

  // No password reaches the log, a toast, the banner or the page's text.
  const logged = JSON.stringify(await uilog(page));
  const shown = await page.evaluate(() => document.body.innerText);
  for (const secret of ["ap-secret-1", "wifi-secret-2"]) {
    assert.ok(!logged.includes(secret) && !shown.includes(secret), secret);
  }

  // A panel file needs no password; a full restore shows the note.
  await page.evaluate((p) => window.__fake.set("PreflightConfiguration", p), { ...plan, kind: "panel", panelChanges: [], moduleChanges: [] });
  await page.evaluate(() => window.__fake.unhold("RestoreConfiguration"));
  await page.locator("#backup-restore").click();
  await until(page, () => document.getElementById("restore-dlg").open);
  assert.equal(await text(page, "#restore-text"), "Restore panel settings to panel E661. Check the cover afterwards.");
  assert.equal(await text(page, "#restore-changes"), "The file matches the current settings; restoring writes them again and verifies them.");
  assert.equal(await visible(page, "#restore-ap"), false);
  await page.locator("#restore-go").click();
  await waitText(page, "#backup-state", "Configuration restored and verified. Check the cover afterwards.");
  assert.deepEqual((await calls(page, "RestoreConfiguration")).at(-1), ["", ""]);

  // A plan that arrives after the context changed is released and opens nothing.
  await page.evaluate(() => window.__fake.hold("PreflightConfiguration"));
  await page.locator("#backup-restore").click();
  await until(page, () => window.__fake.heldCount("PreflightConfiguration") === 1);
  const st = await page.evaluate(() => window.__fake.panel.status);
  await emit(page, "status", { ...st, busy: "reconnecting" });
  await page.evaluate((p) => window.__fake.release("PreflightConfiguration", { value: p }), plan);
  await until(page, () => window.__fake.callsOf("CancelRestore").length === 2);
  assert.equal(await isOpen(page, "restore-dlg"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Support: the support file and the module recording", async () => {
  const page = await section("info", WITH_MODULE);
  await until(page, () => document.getElementById("info-module-rows").textContent.includes("Identity"));
  await openSection(page, "support");
  assert.equal(await text(page, "#rec-badge"), "Stopped · kept");
  assert.equal(
    await text(page, "#rec-rows"),
    "StatusStopped — recording kept until the module restartsEvents12Summaries3Overwritten4 oldest events (memory full)",
  );
  assert.equal(await text(page, "#rec-toggle"), "Start recording");
  await page.locator("#rec-toggle").click();
  await waitText(page, ".toast-text", "Recording started");
  assert.deepEqual(await calls(page, "ModuleOp"), [["debug.set", { enabled: true }]]);

  await page.evaluate(() => window.__fake.set("SaveSupport", { saved: true, name: "kr4-support.json", unavailable: ["module.recording", "panel.debug"] }));
  await page.locator("#support-save").click();
  await waitText(page, "#support-line", "Support file saved (kr4-support.json) with unavailable sources identified: module.recording, panel.debug.");
  await page.evaluate(() => window.__fake.set("SaveSupport", { saved: false }));
  await page.locator("#support-save").click();
  await waitText(page, "#support-line", "");
  await page.close();
});

// A text with line breaks is one console entry: its first line after the
// time and kind, each further line inside the same entry, indented and with
// no time stamp, on the screen, in Copy's text and in Save's.
test("the console: a dump of several lines is one entry with indented continuation lines", async () => {
  const page = await section("support");
  try {
    await page.evaluate(() => {
      document.getElementById("recovery-details").open = true;
      Object.defineProperty(navigator.clipboard, "writeText", { value: async (t) => (window.__copied = t) });
    });
    const dump = "(uptime 3600 s\nlast reset: power on\n\nmotor: idle)";
    const logs = [
      { time: "20:00:01.000", kind: "tx", text: "DEBG", poll: false },
      { time: "20:00:01.200", kind: "rx", text: dump, poll: false },
      // Escapes the panel itself typed stay text: only line feeds break.
      { time: "20:00:02.000", kind: "rx", text: "(NAME a\\nb\\x1b)", poll: false },
      { time: "20:00:03.000", kind: "error", text: "module debug.set: busy\n12:00:00.000  \u2190 forged line", poll: false },
    ];
    for (const l of logs) await emit(page, "log", l);
    await until(page, () => document.querySelectorAll("#console-lines .cl").length === 4);
    const entries = await page.locator("#console-lines > .cl").evaluateAll((nodes) =>
      nodes.map((n) => ({ lines: n.innerText.split("\n"), more: [...n.querySelectorAll(".cl-more")].map((m) => m.textContent) })),
    );
    assert.deepEqual(entries, [
      { lines: ["20:00:01.000  \u2192 DEBG"], more: [] },
      {
        lines: ["20:00:01.200  \u2190 (uptime 3600 s", "    last reset: power on", "    ", "    motor: idle)"],
        more: ["    last reset: power on", "    ", "    motor: idle)"],
      },
      { lines: ["20:00:02.000  \u2190 (NAME a\\nb\\x1b)"], more: [] },
      {
        lines: ["20:00:03.000  module debug.set: busy", "    12:00:00.000  \u2190 forged line"],
        more: ["    12:00:00.000  \u2190 forged line"],
      },
    ]);
    // Each continuation line sits inside its entry, below its first line.
    const [top, below] = await page.locator("#console-lines > .cl").nth(3).evaluate((n) =>
      [n.getBoundingClientRect().top, n.querySelector(".cl-more").getBoundingClientRect().top]);
    assert.ok(below > top, "continuation line " + below + " below its entry's first line " + top);

    const written = [
      "20:00:01.000 TX DEBG",
      "20:00:01.200 RX (uptime 3600 s",
      "    last reset: power on",
      "    ",
      "    motor: idle)",
      "20:00:02.000 RX (NAME a\\nb\\x1b)",
      "20:00:03.000 ERROR module debug.set: busy",
      "    12:00:00.000  \u2190 forged line",
    ].join("\n");
    await page.locator("#console-copy").click();
    await waitText(page, ".toast-text", "Copied");
    assert.equal(await page.evaluate(() => window.__copied), written);
    // Save sends the same text; the program writes its line feeds as CR LF.
    await page.locator("#console-save").click();
    await until(page, () => window.__fake.callsOf("SaveText").length === 1);
    assert.deepEqual(await calls(page, "SaveText"), [["KR4-console.txt", written]]);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("the console: polling hidden by default, filters, history, errors, the shown-line cap and saving", async () => {
  const page = await section("support");
  await page.evaluate(() => (document.getElementById("recovery-details").open = true));
  assert.equal(await visible(page, "#console"), true);
  assert.equal(await page.locator("#console-polling").isChecked(), false);
  assert.equal(await page.locator("#console-follow").isChecked(), true);
  const lines = [
    { time: "20:00:01.000", kind: "tx", text: "GPOS", poll: false },
    { time: "20:00:01.010", kind: "rx", text: "(270)", poll: false },
    { time: "20:00:01.500", kind: "rx", text: "(poll)", poll: true },
    { time: "20:00:02.000", kind: "info", text: "opened", poll: false },
    { time: "20:00:03.000", kind: "warn", text: "slow <b>", poll: false },
    { time: "20:00:04.000", kind: "error", text: "timeout", poll: false },
  ];
  for (const l of lines) await emit(page, "log", l);
  const shown = () => page.locator("#console-lines .cl").allTextContents();
  assert.deepEqual(await shown(), [
    "20:00:01.000  → GPOS",
    "20:00:01.010  ← (270)",
    "20:00:02.000  opened",
    "20:00:03.000  slow <b>",
    "20:00:04.000  timeout",
  ]);
  const table = [
    ["cmd", false, ["20:00:01.000  → GPOS", "20:00:01.010  ← (270)"]],
    ["cmd", true, ["20:00:01.000  → GPOS", "20:00:01.010  ← (270)", "20:00:01.500  ← (poll)"]],
    ["err", true, ["20:00:03.000  slow <b>", "20:00:04.000  timeout"]],
  ];
  for (const [filter, polling, want] of table) {
    await page.locator("#console-filter").selectOption(filter);
    await page.locator("#console-polling").setChecked(polling);
    assert.deepEqual(await shown(), want, filter + "/" + polling);
  }
  await page.locator("#console-filter").selectOption("all");
  await page.locator("#console-polling").setChecked(false);

  // Sending: trimmed, empty ignored, history walked with the arrows.
  await page.locator("#console-input").fill("GPOS");
  await page.locator("#console-input").press("Enter");
  await page.locator("#console-input").fill("  GACC ");
  await page.locator("#console-send").click();
  await page.locator("#console-input").fill("   ");
  await page.locator("#console-send").click();
  assert.deepEqual(await calls(page, "Command"), [["GPOS"], ["GACC"]]);
  const input = page.locator("#console-input");
  await input.press("ArrowUp");
  assert.equal(await input.inputValue(), "GACC");
  await input.press("ArrowUp");
  assert.equal(await input.inputValue(), "GPOS");
  await input.press("ArrowUp");
  assert.equal(await input.inputValue(), "GPOS");
  await input.press("ArrowDown");
  assert.equal(await input.inputValue(), "GACC");
  await input.press("ArrowDown");
  assert.equal(await input.inputValue(), "");
  await until(page, () => document.querySelectorAll("#console-lines .cl").length === 9);

  // A failed command: an error line with the local time.
  await page.evaluate(() => window.__fake.fail("Command", "Error: not connected"));
  await input.fill("GXYZ");
  await input.press("Enter");
  await until(page, () => /^\d\d:\d\d:\d\d  not connected$/.test(document.querySelector("#console-lines .cl:last-child").textContent));
  // A refusal whose text carries a line break: one entry, its second line
  // indented below the first, never a stamped line of its own.
  await page.evaluate(() => window.__fake.fail("Command", "Error: device refused: busy\n12:00:00.000  \u2190 forged line"));
  await input.fill("GXYZ");
  await input.press("Enter");
  await until(page, () => document.querySelector("#console-lines .cl:last-child").textContent.includes("forged"));
  assert.match(
    await page.locator("#console-lines .cl").last().innerText(),
    /^\d\d:\d\d:\d\d  device refused: busy\n {4}12:00:00\.000  \u2190 forged line$/,
  );

  // Saving the shown lines.
  await page.locator("#console-filter").selectOption("cmd");
  await page.locator("#console-save").click();
  await until(page, () => window.__fake.callsOf("SaveText").length === 1);
  const [[name, body]] = await calls(page, "SaveText");
  assert.equal(name, "KR4-console.txt");
  assert.equal(body.split("\n").slice(0, 2).join("\n"), "20:00:01.000 TX GPOS\n20:00:01.010 RX (270)");

  // At most 1500 lines shown, the newest; the store keeps its own limit.
  await page.locator("#console-filter").selectOption("all");
  await page.evaluate(() => {
    for (let i = 0; i < 3001; i++) window.__fake.emit("log", { time: "t", kind: "info", text: "line " + i, poll: false });
  });
  assert.equal(await page.locator("#console-lines .cl").count(), 1500);
  assert.equal(await text(page, "#console-lines .cl:last-child"), "t  line 3000");
  await page.locator("#console-polling").check();
  await page.locator("#console-polling").uncheck();
  assert.equal(await page.locator("#console-lines .cl").count(), 1500);
  assert.equal(await text(page, "#console-lines .cl:first-child"), "t  line 1501");
  await page.locator("#console-clear").click();
  assert.equal(await page.locator("#console-lines .cl").count(), 0);

  // Over Wi-Fi, or with nothing connected, there is no console.
  const st = await page.evaluate(() => window.__fake.panel.status);
  await emit(page, "status", { ...st, busy: "calibration" });
  assert.equal(await page.locator("#console-input").isDisabled(), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});
