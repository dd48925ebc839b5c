// The Wi-Fi module's tabs (Wi-Fi, Alpaca, ASIAIR) in the browser, against the
// fake bridge's module: the forms' checks, the direct-access password reveal,
// and typed passwords kept out of everything but their own fields.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { ALL_OPS, COUNT_INTERVALS, calls, connect, emit, openPage, ownBrowser, startBrowser, text, uilog, until, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const OVER_WIFI = { conn: "wifi", address: "192.168.1.60" };
const BRIDGE_FEATURES = {
  control: true, settings: true, asiair: true, calibration: true, firmware: true, console: true, recovery: true,
  namedPresets: true, staging: true, moduleBridge: true, note: "", reasons: {},
};
const OVER_USB = { accessory: "WIFI", features: BRIDGE_FEATURES };

// A page connected to the fake panel (over Wi-Fi unless told), showing a module tab.
async function moduleTab(tab, opts = {}, on = browser) {
  const page = await openPage(on, { ops: ALL_OPS, device: OVER_WIFI, ...opts });
  await connect(page);
  await page.locator("#tab-btn-" + tab).click();
  await until(page, (t) => !document.getElementById(t + "-body")?.hidden, tab);
  return page;
}

const dialogOpen = (page, id) => page.evaluate((i) => document.getElementById(i).open, id);
const value = (page, sel) => page.locator(sel).inputValue();
// The page's one state record, as text.
const stateText = (page) => page.evaluate(async () => JSON.stringify((await import("/js/state.js")).S));
const toasts = (page) => page.locator("#toasts .toast-text").allTextContents();

test("Wi-Fi: the current network, the scan list and the join form's checks", async () => {
  const page = await moduleTab("wifi", {
    module: {
      network: {
        connected: true, ssid: "HomeNet", rssi: -58, bssid: "11:22:33:44:55:66", ip: "192.168.1.60", mask: "255.255.255.0",
        gateway: "192.168.1.1", dns: "192.168.1.1", scanning: false, scan_error: "", ap_active: false, ap_ssid: "", ap_ip: "",
        networks: [
          { ssid: "HomeNet", rssi: -58, bssid: "11:22:33:44:55:66" },
          { ssid: "<img src=x onerror=alert(1)>", rssi: -71, bssid: "" },
          { ssid: "HomeNet", rssi: -80, bssid: "11:22:33:44:55:88" },
          { ssid: "", rssi: -60, bssid: "" },
        ],
      },
    },
  });
  await waitText(page, "#wifi-ssid", "HomeNet");
  assert.equal(await text(page, "#wifi-quality"), "2.4 GHz · -58 dBm · BSSID: 11:22:33:44:55:66");
  assert.equal(await text(page, "#wifi-local"), "kr4-obs.local");
  assert.equal(await text(page, "#ap-name"), "vjkkr-Observatory");
  assert.equal(await text(page, "#ap-address"), "192.168.4.1");

  await page.locator("#wifi-change").click();
  await until(page, () => document.querySelectorAll("#wifi-networks .net-row").length === 3);
  assert.deepEqual(await calls(page, "ModuleOp"), [["wifi.scan", {}]]);
  // One row per name, the first record winning; device text stays text.
  assert.deepEqual(await page.locator("#wifi-networks .net-name").allTextContents(), [
    "HomeNet", "<img src=x onerror=alert(1)>", "Can’t find your network?",
  ]);
  assert.deepEqual(await page.locator("#wifi-networks .net-signal").allTextContents(), [
    "Signal: -58 dBm · BSSID: 11:22:33:44:55:66", "Signal: -71 dBm",
  ]);
  assert.equal(await page.locator("#wifi-networks img").count(), 0);

  await page.locator("#wifi-enter-name").click();
  assert.equal(await visible(page, "#wifi-join-name"), true);
  const ok = ["10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.1"];
  const cases = [
    // name, assignment, [ip, mask, gateway, dns], error
    ["", "dhcp", ok, "Enter the network name."],
    ["é".repeat(17), "dhcp", ok, "The network name has at most 32 bytes."],
    ["Cabin", "manual", ["10.0.0.256", ...ok.slice(1)], "Enter a valid IP address, subnet mask, gateway and DNS server."],
    ["Cabin", "manual", ["10.0.0", ...ok.slice(1)], "Enter a valid IP address, subnet mask, gateway and DNS server."],
    ["Cabin", "manual", [ok[0], "255.255.255.0.0", ...ok.slice(2)], "Enter a valid IP address, subnet mask, gateway and DNS server."],
    ["Cabin", "manual", [...ok.slice(0, 2), "10.0.0.0001", ok[3]], "Enter a valid IP address, subnet mask, gateway and DNS server."],
    ["Cabin", "manual", [...ok.slice(0, 3), ""], "Enter a valid IP address, subnet mask, gateway and DNS server."],
    ["Cabin", "manual", [...ok.slice(0, 3), "a.b.c.d"], "Enter a valid IP address, subnet mask, gateway and DNS server."],
  ];
  for (const [name, assign, [ip, mask, gateway, dns], want] of cases) {
    await page.locator("#wifi-join-name").fill(name);
    await page.locator("#wifi-join-assign").selectOption(assign);
    if (assign === "manual") {
      for (const [k, v] of Object.entries({ ip, mask, gateway, dns })) await page.locator("#wifi-join-" + k).fill(v);
    }
    await page.locator("#wifi-join-connect").click();
    await waitText(page, "#wifi-join-error", want);
  }
  assert.equal((await calls(page, "ModuleSettings")).length, 0);

  // A valid manual address: over Wi-Fi the change is confirmed first.
  await page.locator("#wifi-join-name").fill("é".repeat(16));
  await page.locator("#wifi-join-password").fill("cabin-pass-1");
  await page.locator("#wifi-join-dns").fill("10.0.0.1");
  await page.locator("#wifi-join-connect").click();
  await waitText(page, "#confirm-title", "Change the Wi-Fi network?");
  assert.equal(
    await text(page, "#confirm-text"),
    "The module joins " + "é".repeat(16) + "; this connection will drop. Reconnect from the device list afterwards (or over USB). " +
      "If joining fails, the module offers its direct network.",
  );
  await page.locator("#confirm-ok").click();
  await waitText(page, "#toasts .toast-text", "Connecting. Rejoin the selected network; use the direct network if connection fails.");
  assert.deepEqual(await calls(page, "ModuleSettings"), [[{
    ssid: "é".repeat(16), password: "cabin-pass-1", manual_ip: true, ip: "10.0.0.5", mask: "255.255.255.0",
    gateway: "10.0.0.1", dns: "10.0.0.1",
  }]]);
  assert.equal(await visible(page, "#wifi-chooser"), false);
  assert.equal(await value(page, "#wifi-join-password"), "");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Wi-Fi: a failed join shows its error in place and keeps the form; Cancel and leaving the tab clear the password", async () => {
  const page = await moduleTab("wifi", { device: OVER_USB });
  await waitText(page, "#wifi-usb", "Managed through the panel's USB connection — no network access to the module is needed.");
  await page.locator("#wifi-change").click();
  await page.locator('#wifi-networks .net-row[data-ssid="Garage"] .net-select').click();
  await waitText(page, "#wifi-join-title", "Garage");
  assert.equal(await visible(page, "#wifi-join-name"), false);
  await page.evaluate(() => window.__fake.fail("ModuleSettings", "password is too long"));
  await page.locator("#wifi-join-password").fill("garage-secret");
  await page.locator("#wifi-join-connect").click();
  // Over USB nothing drops: no confirmation.
  await waitText(page, "#wifi-join-error", "password is too long");
  assert.equal(await dialogOpen(page, "confirm-dlg"), false);
  assert.equal(await value(page, "#wifi-join-password"), "garage-secret");
  assert.equal(await visible(page, "#banner"), false);

  await page.locator("#wifi-join-cancel").click();
  assert.equal(await value(page, "#wifi-join-password"), "");
  assert.equal(await visible(page, "#wifi-join"), false);

  await page.locator('#wifi-networks .net-row[data-ssid="Garage"] .net-select').click();
  await page.locator("#wifi-join-password").fill("garage-secret");
  await page.locator("#tab-btn-alpaca").click();
  await page.locator("#tab-btn-wifi").click();
  await until(page, () => !document.getElementById("wifi-body").hidden);
  assert.equal(await page.locator("#wifi-join-password").count(), 1);
  assert.equal(await value(page, "#wifi-join-password"), "");
  assert.equal(await visible(page, "#wifi-chooser"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The form's close event, which empties it, comes as a task of its own
// after the close.
const formClosedAndEmpty = (page) =>
  until(page, () => !document.getElementById("module-form").open && document.getElementById("module-form-ap_password").value === "");

test("direct-access password form: its checks, and Cancel, Escape and a save all empty it", async () => {
  const page = await moduleTab("wifi");
  await page.locator("#ap-change").click();
  await waitText(page, "#module-form-title", "New direct-access password");
  const cases = [
    ["", "Use 8–63 characters."],
    ["seven77", "Use 8–63 characters."],
    ["é".repeat(32), "Use 8–63 characters."], // 32 characters, 64 bytes
  ];
  for (const [pw, want] of cases) {
    await page.locator("#module-form-ap_password").fill(pw);
    await page.locator("#module-form-save").click();
    await waitText(page, "#module-form-error", want);
  }
  assert.equal((await calls(page, "ModuleSettings")).length, 0);

  await page.locator("#module-form-ap_password").fill("typed-then-cancelled");
  await page.locator("#module-form-ap_password-eye").click();
  assert.equal(await page.locator("#module-form-ap_password").getAttribute("type"), "text");
  await page.locator("#module-form button[data-close]").click();
  await formClosedAndEmpty(page);
  assert.equal(await dialogOpen(page, "module-form"), false);
  assert.equal(await value(page, "#module-form-ap_password"), "");

  await page.locator("#ap-change").click();
  await page.locator("#module-form-ap_password").fill("typed-then-escaped");
  await page.keyboard.press("Escape");
  await formClosedAndEmpty(page);
  assert.equal(await value(page, "#module-form-ap_password"), "");

  await page.locator("#ap-change").click();
  assert.equal(await value(page, "#module-form-ap_password"), "");
  await page.locator("#module-form-ap_password").fill("é".repeat(31));
  await page.locator("#module-form-save").click();
  await waitText(page, "#toasts .toast-text", "Password saved. Reconnect using the new password if direct access is active.");
  await formClosedAndEmpty(page);
  assert.equal(await dialogOpen(page, "module-form"), false);
  assert.equal(await value(page, "#module-form-ap_password"), "");
  assert.deepEqual(await calls(page, "ModuleSettings"), [[{ ap_password: "é".repeat(31) }]]);

  // A lost connection ends the device view: the open form goes with it.
  await page.locator("#ap-change").click();
  await page.locator("#module-form-ap_password").fill("typed-then-lost");
  await emit(page, "lost", "cable pulled");
  await formClosedAndEmpty(page);
  assert.equal(await value(page, "#module-form-ap_password"), "");
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the revealed direct-access password hides on a second press, on leaving the tab and on a new module boot", async (t) => {
  // The page clock belongs to the whole browser context: this test has its own.
  const own = await ownBrowser(t);
  const page = await moduleTab("wifi", { clock: true }, own);
  await waitText(page, "#ap-password", "••••••••");
  await page.locator("#ap-reveal").click();
  await waitText(page, "#ap-password", "direct-secret-1");
  await page.locator("#ap-reveal").click();
  await waitText(page, "#ap-password", "••••••••");

  await page.locator("#ap-reveal").click();
  await waitText(page, "#ap-password", "direct-secret-1");
  await page.locator("#tab-btn-control").click();
  assert.equal(await page.evaluate(() => document.body.textContent.includes("direct-secret-1")), false);
  await page.locator("#tab-btn-wifi").click();
  await waitText(page, "#ap-password", "••••••••");

  // The same boot keeps it across a refresh; another boot hides it.
  await page.locator("#ap-reveal").click();
  await waitText(page, "#ap-password", "direct-secret-1");
  const reads = (await calls(page, "ModuleState")).length;
  await page.clock.runFor(5500);
  await until(page, (n) => window.__fake.callsOf("ModuleState").length > n, reads);
  await waitText(page, "#ap-password", "direct-secret-1");
  await page.evaluate(() => (window.__fake.panel.module.boot_id = 12));
  await page.clock.runFor(5500);
  await waitText(page, "#ap-password", "••••••••");
  assert.equal(await page.evaluate(() => document.body.textContent.includes("direct-secret-1")), false);

  // An answer that arrives after the tab was left is not shown.
  await page.evaluate(() => window.__fake.hold("RevealAPPassword"));
  await page.locator("#ap-reveal").click();
  await page.locator("#tab-btn-alpaca").click();
  await page.evaluate(() => window.__fake.release("RevealAPPassword", { value: "direct-secret-1" }));
  await page.locator("#tab-btn-wifi").click();
  await waitText(page, "#ap-password", "••••••••");
  assert.equal(await stateText(page).then((s) => s.includes("direct-secret-1")), false);
  assert.deepEqual(page.errors, []);
});

test("over USB a module tab reads nothing at rest; a scan refreshes every second until it ends", async (t) => {
  const own = await ownBrowser(t);
  const page = await moduleTab("wifi", { clock: true, device: OVER_USB, initScript: COUNT_INTERVALS }, own);
  const live = () => page.evaluate(() => window.__intervals(500));
  const reads = () => calls(page, "ModuleState").then((c) => c.length);
  await waitText(page, "#wifi-ssid", "HomeNet");
  const atRest = await reads();
  await page.clock.runFor(20000);
  assert.equal(await reads(), atRest);
  assert.equal(await live(), 0);

  await page.evaluate(() => window.__fake.set("ModuleOp", () => {
    window.__fake.panel.module.network.scanning = true;
    return {};
  }));
  await page.locator("#wifi-change").click();
  await page.clock.runFor(700); // the read after the operation
  await waitText(page, "#wifi-scan-line", "Scanning…");
  assert.equal(await live(), 1);
  const scanning = await reads();
  await page.clock.runFor(2100);
  assert.ok((await reads()) >= scanning + 2);
  await page.evaluate(() => (window.__fake.panel.module.network.scanning = false));
  await page.clock.runFor(1100);
  await waitText(page, "#wifi-scan-line", "");
  assert.equal(await live(), 0);
  assert.deepEqual(page.errors, []);
});

test("typed and revealed passwords never reach the state record, a toast or the program's log", async () => {
  const page = await moduleTab("wifi");
  const secrets = ["join-secret-7", "ap-secret-88", "direct-secret-1"];
  await page.locator("#ap-reveal").click();
  await waitText(page, "#ap-password", "direct-secret-1");
  await page.locator("#wifi-change").click();
  await page.locator('#wifi-networks .net-row[data-ssid="HomeNet"] .net-select').click();
  await page.locator("#wifi-join-password").fill("join-secret-7");
  // A failure on the way: its text goes in place, the password nowhere.
  await page.evaluate(() => window.__fake.fail("ModuleSettings", "settings.set failed"));
  await page.locator("#wifi-join-connect").click();
  await page.locator("#confirm-ok").click();
  await waitText(page, "#wifi-join-error", "settings.set failed");
  const during = await stateText(page);
  await page.evaluate(() => window.__fake.succeed("ModuleSettings"));
  await page.locator("#wifi-join-connect").click();
  await page.locator("#confirm-ok").click();
  await until(page, () => window.__fake.panel.module.secrets.password === "join-secret-7");
  await page.locator("#ap-change").click();
  await page.locator("#module-form-ap_password").fill("ap-secret-88");
  await page.locator("#module-form-save").click();
  await until(page, () => window.__fake.panel.module.secrets.ap_password === "ap-secret-88");
  const texts = [during, await stateText(page), ...(await uilog(page)), ...(await toasts(page)), await text(page, "#banner-text")];
  for (const t of texts) for (const s of secrets) assert.equal(t.includes(s), false, s + " in " + t);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("Alpaca: the details, the switch saved, and restored when the save fails", async () => {
  const page = await moduleTab("alpaca");
  await waitText(page, "#alpaca-device", "Orvenic KR4 Observatory");
  assert.equal(await text(page, "#alpaca-state"), "Enabled. The panel is discoverable on your network.");
  assert.equal(await text(page, "#alpaca-ip"), "192.168.1.60");
  assert.equal(await text(page, "#alpaca-discover"), "In your application's Alpaca device setup, discover and select Orvenic KR4 Observatory.");
  await page.evaluate(() => window.__fake.fail("ModuleSettings", "the module refused the change"));
  await page.locator("#alpaca-switch").click();
  await waitText(page, "#banner-text", "the module refused the change");
  assert.equal(await page.locator("#alpaca-switch").isChecked(), true);
  await page.evaluate(() => window.__fake.succeed("ModuleSettings"));
  await page.locator("#alpaca-switch").click();
  await waitText(page, "#alpaca-state", "Disabled.");
  await waitText(page, "#alpaca-details-badge", "Disabled");
  assert.deepEqual((await calls(page, "ModuleSettings")).at(-1), [{ alpaca: false }]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the frame: firmware without the module bridge, and an unreadable module", async () => {
  const page = await openPage(browser, { ops: ALL_OPS, device: { accessory: "WIFI" } });
  await connect(page);
  await page.locator("#tab-btn-wifi").click();
  await waitText(page, "#wifi-msg", "This panel firmware cannot reach the Wi-Fi module over USB. Update the panel firmware, or connect over Wi-Fi.");
  assert.equal((await calls(page, "ModuleState")).length, 0);
  await page.close();

  const failing = await openPage(browser, { ops: ALL_OPS, device: OVER_WIFI });
  await failing.evaluate(() => window.__fake.fail("ModuleState", "request timed out"));
  await connect(failing);
  await failing.locator("#tab-btn-alpaca").click();
  await waitText(failing, "#alpaca-msg", "The Wi-Fi module could not be read: request timed out");
  await failing.close();
});

test("ASIAIR: the plan editor sends all eight slots; the plan switch holds the wanted value during its save", async () => {
  const page = await moduleTab("asiair");
  await waitText(page, "#air-chip", "Listening");
  assert.equal(await text(page, "#air-device"), "ASIAIR Plus · 192.168.1.70 · Firmware 2.3");
  assert.equal(await text(page, "#air-cover"),
    "Opens for Light, Dark frames. Closes for Flat, Bias frames. At the end of a completed Plan, the light turns off and the cover closes.");
  assert.equal(await text(page, "#air-idle-left"), "29 min");

  await page.locator("#air-edit").click();
  await waitText(page, "#air-dlg-title", "Plan automation configuration");
  await page.locator("#air-filter").check();
  assert.equal(await visible(page, "#air-slot-6-row"), false);
  const checks = [
    ["#air-bright", "4097", "Default flat brightness must be 0–4096."],
    ["#air-slot-2", "x", "Slot 2 brightness must be 0–4096."],
    ["#air-minutes", "0", "Timeout must be 1–1440 minutes."],
  ];
  for (const [sel, bad, want] of checks) {
    const before = await value(page, sel);
    await page.locator(sel).fill(bad);
    await page.locator("#air-save").click();
    await waitText(page, "#air-dlg-error", want);
    await page.locator(sel).fill(before);
  }
  await page.locator("#air-slot-1").fill("0");
  await page.locator("#air-slot-3").fill("");
  await page.locator("#air-save").click();
  await waitText(page, "#toasts .toast-text", "Configuration saved");
  assert.deepEqual(await calls(page, "ModuleSettings"), [[{
    air_brightness: 500, air_close_bias: true, air_close_dark: false, air_filter_enabled: true, air_wheel_size: 5,
    air_slot_brightness: [0, 600, 700, 800, 900, 1000, 1100, 1200], idle_enabled: true, idle_minutes: 30,
  }]]);
  assert.equal(await dialogOpen(page, "air-dlg"), false);

  // The switch shows the wanted value while the save runs, even when a
  // refresh with the old value lands meanwhile.
  await page.evaluate(() => window.__fake.hold("ModuleSettings"));
  await page.locator("#air-plan-switch").click();
  await waitText(page, "#air-plan-badge", "Disabled");
  await page.evaluate(async () => (await import("/js/shell.js")).loadModule(true));
  await until(page, () => window.__fake.callsOf("ModuleState").length >= 3);
  assert.equal(await page.locator("#air-plan-switch").isChecked(), false);
  assert.equal(await text(page, "#air-plan-badge"), "Disabled");
  await page.evaluate(() => {
    window.__fake.panel.module.settings.air_enabled = false;
    window.__fake.release("ModuleSettings", {});
  });
  await waitText(page, "#toasts .toast:last-child .toast-text", "Plan automation off");
  await waitText(page, "#air-plan-line", "Off. Manual panel controls remain available.");
  await waitText(page, "#air-chip", "Automation off");
  assert.deepEqual(page.errors, []);
  await page.close();
});
