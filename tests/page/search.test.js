// The home view's network search in the browser: the search line as the
// search state changes, the search button (search, cancel), network cards
// with their routes, and adding a panel by address.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { calls, openPage, startBrowser, text, until, visible, waitText } from "./harness.js";

let browser;
before(async () => {
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
});

const usb = { kind: "usb", address: "/dev/ttyACM0", present: true, note: "" };
const wifi = { kind: "wifi", address: "kr4-roof", present: true, note: "" };
const card = (c) => ({
  id: "panel:AAAA1111", conn: "usb", label: "KR4", product: 1, address: "/dev/ttyACM0", identity: "…AAAA1111",
  panelSerial: "AAAA1111", firmware: "2.4.1", name: "", routes: [usb], module: "unknown", note: "", present: true,
  saved: false, open: false, openRoute: "", possible: false, wifiToo: false, ...c,
});
const netCard = (c) => card({ conn: "wifi", address: wifi.address, routes: [wifi], module: "expected", ...c });
const state = (s) => ({ seq: 1, state: "ok", running: "", found: 0, unusable: 0, error: "", finished: "", manual: false, ...s });

// Sets the search state the program answers and waits for the line.
async function searchState(page, s, line) {
  await page.evaluate((v) => {
    window.__fake.panel.search = v;
  }, s);
  await waitText(page, "#search-line", line);
}

test("the search line follows the search state", async () => {
  const page = await openPage(browser, { cards: [], search: state({ seq: 0, state: "idle", running: "background" }) });
  await waitText(page, "#search-line", "Searching…");
  assert.equal(await text(page, "#search-btn"), "✕ Cancel search");
  assert.equal(await text(page, "#net-list .empty-title"), "Searching the network…");

  // A background search after the first one has ended: no cancel button.
  await searchState(page, state({ found: 2, unusable: 1, running: "background" }), "2 WiFi panels found · 1 need a module update");
  assert.equal(await text(page, "#search-btn"), "Search network");

  await searchState(page, state({ state: "failed", error: "the network search could not send its discovery broadcast (no network connection?)" }), "Search failed");
  assert.equal(await page.locator("#search-line").getAttribute("title"), "the network search could not send its discovery broadcast (no network connection?)");
  await waitText(page, "#net-list .empty-title", "Network search failed");
  assert.equal(
    await text(page, "#net-list .empty-text"),
    "The network search could not send its discovery broadcast (no network connection?) Check that this computer is on the panel’s network, then search again.",
  );

  await searchState(page, state({ state: "cancelled", manual: true }), "Search cancelled");
  await waitText(page, "#net-list .empty-text", "Search again or add the panel by address.");

  await searchState(page, state({ running: "manual" }), "Searching…");
  assert.equal(await text(page, "#search-btn"), "✕ Cancel search");
  await page.close();
});

test("search network: refreshes while it runs, cancel ends it, an error goes to the banner", async () => {
  const page = await openPage(browser, { cards: [], search: state({ found: 0 }) });
  await waitText(page, "#search-line", "No WiFi panel found");
  await page.evaluate(() => window.__fake.hold("SearchNetwork"));
  await page.locator("#search-btn").click();
  await until(page, () => window.__fake.heldCount("SearchNetwork") === 1);
  await waitText(page, "#search-btn", "✕ Cancel search");
  // Modules appear while the search runs.
  await page.evaluate(() => {
    window.__fake.panel.cards = [
      {
        id: "wifi:A4CF120B3E91", conn: "wifi", label: "KR4", product: 1, address: "10.0.0.5", identity: "", panelSerial: "",
        firmware: "2.0.1", name: "Roof flat", routes: [{ kind: "wifi", address: "10.0.0.5", present: true, note: "" }],
        module: "expected", note: "", present: true, saved: false, open: false, openRoute: "", possible: false, wifiToo: false,
      },
    ];
  });
  await waitText(page, "#net-list .card-title", "KR4");
  assert.equal(await text(page, "#net-list .route"), "WiFi 10.0.0.5");

  await page.locator("#search-btn").click();
  await until(page, () => window.__fake.callsOf("CancelSearch").length === 1);
  assert.equal((await calls(page, "SearchNetwork")).length, 1);
  await page.evaluate(() => {
    window.__fake.panel.search = { seq: 2, state: "cancelled", running: "", found: 0, unusable: 0, error: "", finished: "", manual: true };
    window.__fake.release("SearchNetwork", { value: window.__fake.panel.search });
  });
  await waitText(page, "#search-line", "Search cancelled");
  await waitText(page, "#search-btn", "Search network");

  await page.evaluate(() => window.__fake.unhold("SearchNetwork"));
  await page.evaluate(() => window.__fake.fail("SearchNetwork", "starting"));
  await page.locator("#search-btn").click();
  await waitText(page, "#banner-text", "starting");
  await waitText(page, "#search-btn", "Search network");
  await page.close();
});

test("network cards: placement, route badges, a module that needs an update, connecting over Wi-Fi", async () => {
  const page = await openPage(browser, {
    cards: [
      netCard({ id: "panel:ROOF", name: "Roof" }),
      netCard({
        id: "wifi:A4CF120B3E92", name: "Dome", panelSerial: "", identity: "",
        routes: [{ ...wifi, address: "10.0.0.7", note: "module firmware without protocol v2 — update the module" }],
        note: "module firmware without protocol v2 — update the module",
      }),
      card({ id: "panel:BOTH", name: "Desk", routes: [usb, { ...wifi, address: "10.0.0.8" }] }),
    ],
    search: state({ found: 3, unusable: 1 }),
  });
  await waitText(page, "#search-line", "3 WiFi panels found · 1 on USB · 1 need a module update");
  // Network cards under Network devices; the one also on USB stays local.
  assert.deepEqual(await page.locator("#net-list .card").evaluateAll((n) => n.map((x) => x.dataset.id)), ["panel:ROOF", "wifi:A4CF120B3E92"]);
  assert.deepEqual(await page.locator('#local-list .card[data-id="panel:BOTH"] .route').allTextContents(), ["/dev/ttyACM0", "WiFi 10.0.0.8"]);
  const roof = page.locator('.card[data-id="panel:ROOF"]');
  assert.equal(await roof.locator(".route").textContent(), "WiFi kr4-roof");
  assert.equal(await roof.locator(".route").evaluate((n) => n.classList.contains("lit")), true);
  const dome = page.locator('.card[data-id="wifi:A4CF120B3E92"]');
  assert.equal(await dome.locator(".badge").textContent(), "Module update needed");
  assert.equal(await dome.locator(".route").evaluate((n) => n.classList.contains("warn")), true);
  assert.equal(await dome.locator(".card-main").isDisabled(), true);

  await roof.locator(".card-main").click();
  await until(page, () => !document.getElementById("device").hidden);
  assert.deepEqual(await calls(page, "ConnectDevice"), [["panel:ROOF"]]);
  await page.close();
});

test("add by address: an empty text, a failure in the dialog, a module found", async () => {
  const page = await openPage(browser, { cards: [], search: state({}) });
  await waitText(page, "#search-line", "No WiFi panel found");
  await page.evaluate(() =>
    window.__fake.set("AddHost", (host) => {
      if (host === "kr4-roof") {
        window.__fake.panel.cards = [
          {
            id: "panel:KR4-000123", conn: "wifi", label: "KR4", product: 1, address: "kr4-roof", identity: "KR4-0123",
            panelSerial: "KR4-000123", firmware: "2.0.1", name: "Roof flat", routes: [{ kind: "wifi", address: "kr4-roof", present: true, note: "" }],
            module: "expected", note: "", present: true, saved: false, open: false, openRoute: "", possible: false, wifiToo: false,
          },
        ];
        return { host, name: "Roof flat", mac: "a4:cf:12:0b:3e:91", product: 1, v2: true, note: "" };
      }
      return Promise.reject(new Error("no KR4 WiFi module answers at " + host));
    }),
  );
  await page.locator("#add-btn").click();
  await until(page, () => document.getElementById("add-dlg").open);
  assert.equal(await page.locator("#add-host").getAttribute("placeholder"), "kr4-wifi or 192.168.4.1");
  assert.equal(await text(page, "#add-text"), "Enter the host name or IP address of the panel's WiFi controller (factory name kr4-wifi).");

  await page.locator("#add-host").fill("   ");
  await page.locator("#add-ok").click();
  assert.deepEqual(await calls(page, "AddHost"), []);

  await page.evaluate(() => window.__fake.hold("AddHost"));
  await page.locator("#add-host").fill("10.0.0.99");
  await page.locator("#add-host").press("Enter");
  await waitText(page, "#add-error", "Contacting 10.0.0.99…");
  assert.equal(await page.locator("#add-ok").isDisabled(), true);
  await page.evaluate(() => {
    window.__fake.unhold("AddHost");
    window.__fake.release("AddHost", { error: "no KR4 WiFi module answers at 10.0.0.99" });
  });
  await waitText(page, "#add-error", "no KR4 WiFi module answers at 10.0.0.99");
  assert.equal(await page.locator("#add-ok").isDisabled(), false);
  assert.equal(await visible(page, "#add-dlg"), true);

  await page.locator("#add-host").fill(" kr4-roof ");
  await page.locator("#add-ok").click();
  await until(page, () => !document.getElementById("add-dlg").open);
  await waitText(page, ".toast .toast-text", "Found KR4 “Roof flat” at kr4-roof");
  await waitText(page, "#net-list .card-title", "KR4");
  assert.deepEqual(await calls(page, "AddHost"), [["10.0.0.99"], ["kr4-roof"]]);
  await page.close();
});
