// Drives the program's page as a user would: adds a panel by the address of
// its Wi-Fi module (window.__E2E_HOST, set by the test before this script)
// and waits for its card in the Network list. Each step is written to the
// program's log as "e2e: ..." through the bridge; a step that does not come
// about in time ends the run with "e2e: failed: ...".
(() => {
  "use strict";
  const bridge = window.kr4bridge;
  if (!bridge) return;
  const STEP_MS = 30000;
  const POLL_MS = 50;
  const host = window.__E2E_HOST;

  const log = (text) => bridge.call("UILog", "e2e: " + text).catch(() => {});
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (id) => document.getElementById(id);
  const text = (id) => ($(id) ? $(id).textContent.trim() : "");
  const shown = (node) => !!node && !node.hidden && node.getClientRects().length > 0;
  const usable = (node) => shown(node) && !node.disabled;

  async function until(what, probe) {
    const end = Date.now() + STEP_MS;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error("no " + what + " within " + STEP_MS / 1000 + " s");
      await sleep(POLL_MS);
    }
  }

  async function run() {
    await log("page loaded");
    await until("add button", () => usable($("add-btn")));
    await log("search line " + text("search-line"));
    $("add-btn").click();
    await until("add dialog", () => $("add-dlg").open);
    $("add-host").value = host;
    $("add-ok").click();
    await until("dialog closed", () => !$("add-dlg").open);
    const toast = await until("toast", () => document.querySelector(".toast .toast-text"));
    await log("toast " + toast.textContent.trim());
    const card = await until("network card", () =>
      [...document.querySelectorAll("#net-list .card")].find((c) =>
        [...c.querySelectorAll(".route")].some((r) => r.textContent.trim() === "WiFi " + host),
      ),
    );
    const title = card.querySelector(".card-title").textContent.trim();
    const sub = card.querySelector(".card-sub").textContent.trim();
    await log("card " + card.dataset.id + ": " + title + " · " + sub);
    card.querySelector(".card-main").click();
    await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
    await log("control view of " + text("dev-name") + " (" + text("dev-badge") + ")");
    await log("done");
  }

  run().catch((err) => log("failed: " + (err && err.message ? err.message : String(err))));
})();
