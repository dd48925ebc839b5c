// Runs the page in headless Chromium against the fake bridge: a small file
// server on 127.0.0.1 serves frontend/ with the program's
// Content-Security-Policy, and every page gets the fake bridge before its own
// scripts run.

import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const FRONTEND = path.resolve(here, "../../frontend");
export const CHROMIUM = process.env.KR4_CHROMIUM || "/usr/bin/chromium";
const API = JSON.parse(fs.readFileSync(path.join(FRONTEND, "api.json"), "utf8"));
const FAKE = fs.readFileSync(path.join(here, "fake-bridge.js"), "utf8");

// The operations the program binds today.
export const BOUND_TODAY = [
  "AddHost", "Calibrate", "CalibrateManual", "CancelSearch", "CloseCover", "Command", "ConnectDevice", "ConnectRoute",
  "Debug", "Device", "Devices", "Disconnect", "Forget", "GetStatus", "Info", "LightOff", "LightOn", "NetSearchState",
  "OpenCover", "OpenDownloadPage", "OpenLogsFolder", "Quit", "ReadPresets", "ReadSettings", "Reboot", "Refresh",
  "ResetDefaults", "SaveBackup", "SaveLog", "SavePreset", "SaveSettings", "SaveText", "SearchNetwork", "SetBrightness",
  "SetHeater", "SetSim", "SimControls", "Stop", "UILog",
];
export const ALL_OPS = API.operations.map((o) => o.name);

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png" };

function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const rel = decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname);
    const file = path.resolve(FRONTEND, "." + rel);
    if (!file.startsWith(FRONTEND + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
      "Content-Security-Policy": CSP,
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

export const artifactsDir = () => process.env.KR4_ARTIFACTS_DIR || path.join(os.tmpdir(), "kr4-page-artifacts");

// One browser and one server for a test file. Whatever fails on the way
// closes what was opened and removes the profile folder.
export async function startBrowser() {
  const server = await serve();
  const base = "http://127.0.0.1:" + server.address().port + "/";
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kr4-page-profile-"));
  const release = async () => {
    await new Promise((r) => server.close(r));
    fs.rmSync(profile, { recursive: true, force: true });
  };
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1280, height: 860 },
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  } catch (err) {
    await release();
    throw err;
  }
  return {
    context,
    base,
    async close() {
      try {
        await context.close();
      } finally {
        await release();
      }
    },
  };
}

// A browser of a test's own (for a page clock, which belongs to the whole
// browser), closed when the test ends, whether it passed or not.
export async function ownBrowser(t) {
  const own = await startBrowser();
  t.after(() => own.close());
  return own;
}

// A new page with the fake bridge. opts: ops (bound operation names, default
// today's), clock (install Playwright's clock first), and the fake's model
// settings (cards, status, device, product, search, settings, presets, module,
// connected).
export async function openPage(browser, opts = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  if (opts.viewport) await page.setViewportSize(opts.viewport);
  if (opts.clock) await page.clock.install({ time: new Date("2025-01-01T20:00:00Z") });
  const config = { api: API, ops: opts.ops || BOUND_TODAY };
  for (const k of ["cards", "status", "device", "product", "search", "settings", "presets", "fw", "module", "connected"]) {
    if (opts[k] !== undefined) config[k] = opts[k];
  }
  // With the clock: the first list is held until the clock is paused, so
  // that every timer of the page counts from a known time.
  if (opts.clock) config.hold = ["Devices"];
  await page.addInitScript({ content: "window.__KR4_FAKE_CONFIG = " + JSON.stringify(config) + ";\n" + FAKE });
  if (opts.initScript) await page.addInitScript({ content: opts.initScript });
  await page.goto(browser.base);
  if (opts.clock) {
    await page.waitForFunction(() => window.__fake && window.__fake.heldCount("Devices") === 1);
    const t = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(t + 1000);
    await page.evaluate(() => {
      window.__fake.unhold("Devices");
      window.__fake.release("Devices", { answered: true });
    });
  }
  await page.waitForFunction(() => window.__fake && window.__fake.ready && document.querySelector("#local-list .card, #local-list .empty"));
  // The device view's scripts follow the first list; the App settings
  // button appears once they are wired.
  await page.waitForFunction(() => !document.getElementById("app-settings").hidden);
  page.errors = errors;
  return page;
}

// ---- small helpers for the tests -------------------------------------------------

// Counts the page's live intervals by their period.
export const COUNT_INTERVALS = `(() => {
  const live = new Map();
  const set = window.setInterval, clear = window.clearInterval;
  window.setInterval = (fn, ms, ...rest) => {
    const id = set(fn, ms, ...rest);
    live.set(id, ms);
    return id;
  };
  window.clearInterval = (id) => {
    live.delete(id);
    clear(id);
  };
  window.__intervals = (ms) => [...live.values()].filter((m) => m === ms).length;
})();`;


export const calls = (page, op) => page.evaluate((o) => window.__fake.callsOf(o).map((c) => c.args), op);
export const uilog = (page) => page.evaluate(() => window.__fake.uilog.slice());
export const text = (page, sel) => page.locator(sel).first().textContent();
export const visible = (page, sel) => page.locator(sel).first().isVisible();
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);

// The fake panel's current status with changes.
export const status = (page, change) =>
  page.evaluate((c) => Object.assign(JSON.parse(JSON.stringify(window.__fake.panel.status)), c), change || {});

// Waits until fn (run in the page) is truthy.
export const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 5000 });

export async function waitText(page, sel, want) {
  await page.waitForFunction(
    ([s, w]) => {
      const n = document.querySelector(s);
      return n && n.textContent === w;
    },
    [sel, want],
    { timeout: 5000 },
  ).catch(async () => {
    const got = await page.locator(sel).first().textContent().catch(() => "(missing)");
    throw new Error("text of " + sel + ": want " + JSON.stringify(want) + ", got " + JSON.stringify(got));
  });
}

// Lets the page settle: answers and the redraws that follow them.
export async function settle(page) {
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0))).catch(() => {});
  await page.evaluate(() => Promise.resolve());
}

// Connects the first card (or the one with the given id) and waits for the device view.
export async function connect(page, id) {
  const sel = id ? '.card[data-id="' + id + '"] .card-main' : "#local-list .card .card-main";
  await page.locator(sel).first().click();
  await until(page, () => !document.getElementById("device").hidden && document.getElementById("dev-name").textContent !== "");
}

export function skipReason() {
  if (!fs.existsSync(CHROMIUM)) return "chromium is not installed at " + CHROMIUM;
  return "";
}
