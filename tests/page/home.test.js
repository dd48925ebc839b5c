// The home view in the browser: the device list, its timers, connecting and
// the card menu.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import fs from "node:fs";
import {
  ALL_OPS,
  BOUND_TODAY,
  artifactsDir,
  calls,
  connect,
  openPage,
  startBrowser,
  text,
  uilog,
  until,
  visible,
  waitText,
} from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const usb = { kind: "usb", address: "/dev/ttyACM0", present: true, note: "" };
const wifi = { kind: "wifi", address: "kr4-roof.local", present: true, note: "" };
const card = (c) => ({
  id: "panel:AAAA1111", conn: "usb", label: "KR4", product: 1, address: "/dev/ttyACM0", identity: "…AAAA1111",
  panelSerial: "AAAA1111", firmware: "2.4.1", name: "", routes: [usb], module: "unknown", note: "", present: true,
  saved: true, open: false, openRoute: "", possible: false, wifiToo: false, ...c,
});

test("start: reads the facts and the list with today's operations only, and draws the cards", async () => {
  const page = await openPage(browser);
  const ops = await page.evaluate(() => window.__fake.calls.map((c) => c.op));
  assert.deepEqual(ops.slice(0, 2), ["Info", "Devices"]);
  for (const op of ops) assert.ok(BOUND_TODAY.includes(op), "called " + op);
  await waitText(page, "#local-list .card-title", "KR4");
  assert.equal(await text(page, "#local-list .card-sub"), "Observatory · …8B2A4F2C");
  assert.equal(await text(page, "#local-list .route"), "/dev/ttyACM0");
  assert.equal(await text(page, "#local-list .badge"), "Firmware 2.4.1");
  // The network search's line, its button and adding by address.
  assert.equal(await text(page, "#search-line"), "No WiFi panel found");
  assert.equal(await visible(page, "#search-btn"), true);
  assert.equal(await visible(page, "#add-btn"), true);
  assert.equal(await text(page, "#net-list .empty-title"), "No panel found on the network");
  assert.equal(await visible(page, "#close-btn"), true);
  assert.equal(await visible(page, "#disconnect-btn"), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("the list: empty texts, absent and noted cards, boot drive, outside text shown as text", async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const page = await openPage(browser, {
    cards: [
      card({ id: "boot:/media/RPI-RP2", conn: "boot", label: "KR4 in update mode", address: "/media/RPI-RP2", identity: "RPI-RP2 drive", routes: [], saved: false }),
      card({ id: "panel:B", name: evil, present: false, routes: [{ ...usb, present: false }] }),
      card({ id: "panel:C", conn: "wifi", label: "KR4+", routes: [{ ...wifi, note: "module firmware too old" }], note: "module firmware too old" }),
    ],
  });
  await waitText(page, '.card[data-id="boot:/media/RPI-RP2"] .badge', "Recovery install");
  assert.equal(await text(page, '.card[data-id="panel:B"] .card-sub'), evil + " · …AAAA1111");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await text(page, '.card[data-id="panel:B"] .badge'), "Not connected");
  assert.equal(await page.locator('.card[data-id="panel:B"] .card-main').isDisabled(), true);
  assert.equal(await text(page, '.card[data-id="panel:C"] .badge'), "Module update needed");
  assert.equal(await page.locator('.card[data-id="panel:C"] .card-main').isDisabled(), true);
  assert.equal(await page.locator('.card[data-id="panel:C"]').getAttribute("title"), "module firmware too old");
  assert.equal(await page.locator('#net-list .card[data-id="panel:C"]').count(), 1);

  // The boot drive opens the device view in update mode.
  await page.locator('.card[data-id="boot:/media/RPI-RP2"] .card-main').click();
  await waitText(page, "#dev-name", "KR4 · update mode");
  assert.equal(await text(page, "#dev-sub"), "/media/RPI-RP2");
  assert.equal(await text(page, "#dev-badge"), "Recovery");
  assert.equal(await visible(page, "#update-notice"), true);
  assert.equal(await visible(page, "#tab-btn-control"), false);
  const sections = await page.locator("#sec-menu .sec-item").allTextContents();
  assert.deepEqual(sections, ["Firmware update", "Support"]);
  assert.equal(await visible(page, "#sec-support"), true);
  assert.equal(await calls(page, "ConnectDevice").then((c) => c.length), 0);
  await page.close();

  const empty = await openPage(browser, { cards: [] });
  await waitText(empty, "#local-list .empty-title", "No panel on USB");
  assert.equal(await text(empty, "#local-list .empty-text"), "Connect the KR4 with a USB cable.");
  await empty.close();
});

test("timers: the list at once, 1.5 s after start, then every 2 s while shown and no dialog is open", async () => {
  const page = await openPage(browser, { clock: true, cards: [card({ present: false, routes: [{ ...usb, present: false }] })] });
  const count = async () => (await calls(page, "Devices")).length;
  assert.equal(await count(), 1);
  await page.clock.runFor(1499);
  assert.equal(await count(), 1);
  await page.clock.runFor(1);
  assert.equal(await count(), 2);
  await page.clock.runFor(500); // 2000 ms after start
  assert.equal(await count(), 3);
  await page.clock.runFor(2000);
  assert.equal(await count(), 4);
  // A dialog open: no refresh.
  await page.locator(".card .more").click();
  await page.getByRole("menuitem", { name: "Forget device" }).click();
  await until(page, () => document.getElementById("confirm-dlg").open);
  await page.clock.runFor(6000);
  assert.equal(await count(), 4);
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.clock.runFor(2000);
  assert.equal(await count(), 5);
  // While a firmware install runs the list stays as it is.
  await page.evaluate(() => window.__fake.emit("status", { connected: false, busy: "firmware update" }));
  await page.clock.runFor(4000);
  assert.equal(await count(), 5);
  await page.evaluate(() => window.__fake.emit("status", { connected: false, busy: "" }));
  await page.clock.runFor(2000);
  assert.equal(await count(), 6);
  await page.close();
});

test("connect from a card: one connect for two quick clicks, then the device view", async () => {
  const page = await openPage(browser);
  await page.evaluate(() => window.__fake.hold("ConnectDevice"));
  const main = page.locator("#local-list .card-main").first();
  await main.click();
  await waitText(page, "#local-list .badge", "Connecting…");
  await main.click({ force: true });
  await until(page, () => window.__fake.heldCount("ConnectDevice") === 1);
  await page.evaluate(() => {
    window.__fake.unhold("ConnectDevice");
    window.__fake.release("ConnectDevice", { value: null });
  });
  // The held call answered null: nothing opened, the list is back.
  await waitText(page, "#local-list .badge", "Firmware 2.4.1");
  await connect(page);
  assert.equal((await calls(page, "ConnectDevice")).length, 2);
  assert.deepEqual((await calls(page, "ConnectDevice"))[1], ["panel:E66138528B2A4F2C"]);
  const ops = await page.evaluate(() => window.__fake.calls.map((c) => c.op));
  assert.equal(ops[ops.lastIndexOf("ConnectDevice") + 1], "GetStatus");
  await waitText(page, "#dev-name", "KR4 · Observatory");
  assert.equal(await text(page, "#dev-sub"), "/dev/ttyACM0 · firmware 2.4.1 · …8B2A4F2C");
  assert.equal(await text(page, "#dev-badge"), "USB");
  assert.equal(await visible(page, "#tab-control"), true);
  assert.equal(await visible(page, "#close-btn"), false);
  assert.equal(await visible(page, "#disconnect-btn"), true);
  assert.equal(await visible(page, "#stop-btn"), true);
  // Only today's operations were called, and none of the later ones.
  for (const op of ops) assert.ok(BOUND_TODAY.includes(op), "called " + op);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test("a failed connect: the error without \"Error: \" in the banner and the log, the list again", async () => {
  const page = await openPage(browser);
  await page.evaluate(() => window.__fake.fail("ConnectDevice", "Error: /dev/ttyACM0: port busy"));
  await page.locator("#local-list .card-main").first().click();
  await waitText(page, "#banner-text", "/dev/ttyACM0: port busy");
  assert.equal(await visible(page, "#banner"), true);
  assert.ok((await uilog(page)).includes("error: /dev/ttyACM0: port busy"));
  await waitText(page, "#local-list .badge", "Firmware 2.4.1");
  assert.equal(await visible(page, "#home"), true);
  // The next action hides the banner.
  await page.locator("#banner-dismiss").click();
  assert.equal(await visible(page, "#banner"), false);
  await page.close();
});

test("card menu: routes and forget; Escape, an outside click and a resize close it", async () => {
  const page = await openPage(browser, {
    cards: [
      card({ id: "panel:BOTH", name: "Roof", routes: [usb, wifi] }),
      card({ id: "panel:OLD", present: false, routes: [{ ...usb, present: false }] }),
    ],
  });
  await waitText(page, '.card[data-id="panel:BOTH"] .card-title', "KR4");
  assert.deepEqual(await page.locator('.card[data-id="panel:BOTH"] .route').allTextContents(), ["/dev/ttyACM0", "WiFi kr4-roof.local"]);
  const more = page.locator('.card[data-id="panel:BOTH"] .more');
  await more.click();
  assert.deepEqual(await page.locator(".menu [role=menuitem]").allTextContents(), ["Connect over USB", "Connect over the network"]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Connect over USB");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".menu").count(), 0);
  await more.click();
  await page.mouse.click(900, 700);
  assert.equal(await page.locator(".menu").count(), 0);
  await more.click();
  await page.setViewportSize({ width: 1200, height: 800 });
  await until(page, () => !document.querySelector(".menu"));

  await page.locator('.card[data-id="panel:OLD"] .more').click();
  assert.deepEqual(await page.locator(".menu [role=menuitem]").allTextContents(), ["Forget device"]);
  await page.getByRole("menuitem", { name: "Forget device" }).click();
  await waitText(page, "#confirm-title", "Forget KR4?");
  assert.equal(await text(page, "#confirm-text"), "It is removed from the device list. It appears again when it is connected.");
  await page.locator("#confirm-ok").click();
  await until(page, () => !document.querySelector('.card[data-id="panel:OLD"]'));
  assert.deepEqual(await calls(page, "Forget"), [["panel:OLD"]]);

  // Connecting over the network from the menu.
  await more.click();
  await page.getByRole("menuitem", { name: "Connect over the network" }).click();
  await until(page, () => !document.getElementById("device").hidden);
  assert.deepEqual(await calls(page, "ConnectRoute"), [["panel:BOTH", "wifi"]]);
  await page.close();
});

test("with the network operations bound: the search line, the also-on-USB notice and add by address", async () => {
  const page = await openPage(browser, {
    ops: ALL_OPS,
    cards: [card({ id: "panel:BOTH", name: "Roof", routes: [usb, wifi] })],
    search: { state: "ok", running: "", found: 1, unusable: 0, error: "" },
  });
  await waitText(page, "#search-line", "1 WiFi panel found · also on USB");
  assert.equal(await text(page, "#search-btn"), "Search network");
  assert.equal(await text(page, "#net-list .empty-title"), "Found on the network — also connected by USB");
  assert.equal(await text(page, "#net-list .btn-row button"), "KR4 “Roof”");
  await page.locator("#net-list .btn-row button").click();
  await until(page, () => document.querySelector('.card[data-id="panel:BOTH"]').classList.contains("highlight"));

  await page.evaluate(() =>
    window.__fake.set("AddHost", (host) => (host === "10.0.0.9" ? { host, name: "Dome", product: 4 } : Promise.reject(new Error("Error: no answer from " + host)))),
  );
  await page.locator("#add-btn").click();
  await until(page, () => document.getElementById("add-dlg").open);
  assert.match(await text(page, "#add-text"), /^Enter the host name or IP address of the panel's WiFi controller \(factory name .+\)\.$/);
  await page.locator("#add-host").fill("nowhere");
  await page.locator("#add-host").press("Enter");
  await waitText(page, "#add-error", "no answer from nowhere");
  await page.locator("#add-host").fill("  10.0.0.9 ");
  await page.locator("#add-ok").click();
  await until(page, () => !document.getElementById("add-dlg").open);
  await waitText(page, ".toast .toast-text", "Found KR4+ “Dome” at 10.0.0.9");
  await page.close();
});

test("screenshot of the home view", async () => {
  const page = await openPage(browser, {
    cards: [
      card({ id: "panel:E661", name: "Observatory", routes: [usb] }),
      card({ id: "panel:B", label: "KR4+", name: "Roll-off roof", present: false, routes: [{ ...usb, address: "/dev/ttyACM1", present: false }] }),
      card({ id: "panel:C", conn: "wifi", label: "VUV4", name: "Dome", routes: [{ ...wifi, address: "vuv4.local" }], firmware: "2.3.0" }),
    ],
  });
  await waitText(page, '.card[data-id="panel:C"] .card-title', "VUV4");
  fs.mkdirSync(artifactsDir(), { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir(), "home.png") });
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, "rgb(16, 22, 39)");
  await page.close();
});

test("a refresh that changed nothing keeps every card node; a changed card alone is redrawn", async () => {
  const page = await openPage(browser, {
    clock: true,
    cards: [card({}), card({ id: "panel:BBBB2222", panelSerial: "BBBB2222", identity: "…BBBB2222", address: "/dev/ttyACM1", routes: [{ ...usb, address: "/dev/ttyACM1" }] })],
  });
  await waitText(page, '.card[data-id="panel:BBBB2222"] .badge', "Firmware 2.4.1");
  // Mark the nodes, then count what the next refreshes change in the lists.
  await page.evaluate(() => {
    for (const n of document.querySelectorAll(".card")) n.__mark = n.dataset.id;
    window.__mutations = 0;
    // The pulse's own class flips on the route dots do not count.
    const pulse = (r) => r.type === "attributes" && r.attributeName === "class" && r.target.classList.contains("dot");
    const seen = new MutationObserver((records) => (window.__mutations += records.filter((r) => !pulse(r)).length));
    for (const id of ["local-list", "net-list", "search-line"]) {
      seen.observe(document.getElementById(id), { subtree: true, childList: true, attributes: true, characterData: true });
    }
  });
  const before = (await calls(page, "Devices")).length;
  await page.clock.runFor(4000);
  await until(page, (n) => window.__fake.callsOf("Devices").length >= n, before + 2);
  await page.clock.runFor(10);
  assert.equal(await page.evaluate(() => window.__mutations), 0);

  await page.evaluate(() => (window.__fake.panel.cards[1].firmware = "2.5.0"));
  await page.clock.runFor(2000);
  await waitText(page, '.card[data-id="panel:BBBB2222"] .badge', "Firmware 2.5.0");
  const marks = await page.evaluate(() => [...document.querySelectorAll(".card")].map((n) => n.__mark ?? null));
  assert.deepEqual(marks, ["panel:AAAA1111", null]);
  await page.close();
});

test("route dots pulse by one slow timer, not by a running animation, and it stops with nothing to pulse", async () => {
  const page = await openPage(browser, { clock: true, cards: [card({})] });
  await waitText(page, ".card .badge", "Firmware 2.4.1");
  assert.equal(await page.locator(".route .dot").count(), 1);
  assert.deepEqual(await page.evaluate(() => document.getAnimations().length), 0);
  const shade = () => page.evaluate(() => getComputedStyle(document.querySelector(".route .dot")).backgroundColor);
  const first = await shade();
  await page.clock.runFor(1200);
  const second = await shade();
  await page.clock.runFor(1200);
  assert.notEqual(first, second);
  assert.equal(await shade(), first);
  // The panel is unplugged: no dot, and the timer ends at its next tick.
  await page.evaluate(() => (window.__fake.panel.cards[0].routes[0].present = false));
  await page.evaluate(() => (window.__fake.panel.cards[0].present = false));
  await page.clock.runFor(2000);
  await waitText(page, ".card .badge", "Not connected");
  await page.clock.runFor(2400);
  assert.equal(await page.locator(".dim").count(), 0);
  await page.clock.runFor(1200);
  assert.equal(await page.locator(".dim").count(), 0);
  await page.close();
});
