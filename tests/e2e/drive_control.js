// Drives the program's page as a user would: connects the first panel of the
// local list, opens the cover, enables the heater, switches the flat light
// on (confirming that the cover closes first), changes the obstacle threshold
// and adds a brightness preset. Each step is written to the
// program's log as "e2e: ..." through the bridge; a step that does not come
// about in time ends the run with "e2e: failed: ...".
(() => {
  "use strict";
  const bridge = window.kr4bridge;
  if (!bridge) return;
  const STEP_MS = 30000;
  const POLL_MS = 50;

  const log = (text) => bridge.call("UILog", "e2e: " + text).catch(() => {});
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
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
    const card = await until("panel card", () => {
      const button = document.querySelector("#local-list .card-main[data-card]");
      return usable(button) ? button : null;
    });
    const line = (cls) => (card.querySelector(cls) ? card.querySelector(cls).textContent.trim() : "");
    await log("card " + card.dataset.card + ": " + line(".card-title") + " · " + line(".card-sub"));
    card.click();

    await until("control view", () => shown($("tab-control")) && usable($("open-btn")));
    await log("control view of " + text("dev-name") + " (" + text("dev-badge") + ")");
    $("open-btn").click();
    await until("open cover", () => text("cover-text") === "Open");
    await log("cover open");

    await until("heater button", () => usable($("heater-btn")) && text("heater-btn") === "Enable heater");
    $("heater-btn").click();
    await until("enabled heater", () => text("heater-btn") === "Disable heater");
    await log("heater " + text("heater-badge"));

    await until("light button", () => usable($("light-on-btn")));
    $("light-on-btn").click();
    // The cover is open: the page asks before closing it for the light.
    const dialog = await until("question about the cover", () => ($("confirm-dlg").open ? $("confirm-dlg") : null));
    await log("asked: " + text("confirm-title"));
    $("confirm-ok").click();
    await until("light on a closed cover", () => text("cover-text") === "Closed" && /^Light on/.test(text("light-line")));
    await log("cover closed, " + text("light-line") + ", dialog " + (dialog.open ? "open" : "closed"));

    // One setting: the obstacle threshold in the cover motor dialog.
    $("tab-btn-device").click();
    await until("section menu", () => usable(document.querySelector('#sec-menu [data-sec="advanced"]')));
    document.querySelector('#sec-menu [data-sec="advanced"]').click();
    await until("cover motor editor", () => usable($("motor-open")));
    $("motor-open").click();
    await until("cover motor dialog", () => $("motor-dlg").open && $("motor-obstacle"));
    $("motor-obstacle").value = "800";
    $("motor-save").click();
    await until("saved setting", () => !$("motor-dlg").open && /Obstacle detection 800$/.test(text("motor-summary")));
    await log("setting saved: " + text("motor-summary"));

    // One preset, added in the presets section.
    document.querySelector('#sec-menu [data-sec="presets"]').click();
    await until("add preset", () => usable($("preset-add")));
    $("preset-add").click();
    await until("preset editor", () => $("preset-dlg").open);
    $("preset-name").value = "E2E";
    $("preset-value").value = "1500";
    $("preset-save").click();
    await until("saved preset", () => !$("preset-dlg").open && /E2E/.test(text("preset-list")));
    await log("preset saved: " + text("presets-badge"));

    // Let the page paint what it shows now before the screen is taken.
    await frame();
    await frame();
    await log("done");
  }

  run().catch((err) => log("failed: " + (err && err.message ? err.message : String(err))));
})();
