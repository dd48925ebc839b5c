// What the page scripts of the end-to-end tests share. The test puts this
// before a script, both inside one function, and the program runs them in
// its page once the document has been parsed. A script hands its steps to
// drive(): each step is written to the program's log as "e2e: ..." through
// the bridge; the run ends with "e2e: done", or with "e2e: failed: ..." when
// a step does not come about in time.
const bridge = window.kr4bridge;
const STEP_MS = 30000;
const POLL_MS = 50;

const log = (line) => bridge.call("UILog", "e2e: " + line).catch(() => {});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const $ = (id) => document.getElementById(id);
const text = (id) => ($(id) ? $(id).textContent.trim() : "");
const shown = (node) => !!node && !node.hidden && node.getClientRects().length > 0;
const usable = (node) => shown(node) && !node.disabled;

// The label and value pairs of a list of facts: "Firmware: 2.1.0; ...".
const facts = (id) =>
  [...$(id).querySelectorAll("dt")].map((dt) => dt.textContent.trim() + ": " + dt.nextElementSibling.textContent.trim()).join("; ");

// The probe's first true value; throws when none comes within the limit.
async function until(what, probe, ms = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("no " + what + " within " + ms / 1000 + " s");
    await sleep(POLL_MS);
  }
}

// The text of the first toast that matches.
async function toast(pattern) {
  const node = await until("toast " + pattern, () =>
    [...document.querySelectorAll("#toasts .toast-text")].find((n) => pattern.test(n.textContent.trim())),
  );
  return node.textContent.trim();
}

// Connects the first panel of the local list and waits for its control view.
async function connectFirstPanel() {
  const card = await until("panel card", () => {
    const button = document.querySelector("#local-list .card-main[data-card]");
    return usable(button) ? button : null;
  });
  const line = (cls) => (card.querySelector(cls) ? card.querySelector(cls).textContent.trim() : "");
  await log("card " + card.dataset.card + ": " + line(".card-title") + " · " + line(".card-sub"));
  card.click();
  await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
  await log("control view of " + text("dev-name") + " (" + text("dev-badge") + ")");
}

// Opens a section of the Device tab by its menu entry ("firmware", "support", ...).
async function openSection(name) {
  if (!shown($("tab-device"))) $("tab-btn-device").click();
  const entry = await until("section menu entry " + name, () => {
    const button = document.querySelector('#sec-menu [data-sec="' + name + '"]');
    return usable(button) ? button : null;
  });
  entry.click();
  await until("section " + name, () => shown($("sec-" + name)));
}

// Answers the page's question (the confirmation dialog) with its OK button.
async function confirm(title) {
  await until("question " + title, () => $("confirm-dlg").open && text("confirm-title") === title);
  await log("asked: " + title);
  $("confirm-ok").click();
}

function drive(steps) {
  if (!bridge) return;
  (async () => {
    await log("page loaded");
    await steps();
    // Let the page paint what it shows now before the screen is taken.
    await frame();
    await frame();
    await log("done");
  })().catch((err) => log("failed: " + (err && err.message ? err.message : String(err))));
}
