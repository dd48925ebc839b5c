// Waits for the page to announce the firmware package named on the
// program's command line, then reads the package back through the bridge.
// Each step is written to the program's log as "e2e: ..."; a step that does
// not come about in time ends the run with "e2e: failed: ...".
(() => {
  "use strict";
  const bridge = window.kr4bridge;
  if (!bridge) return;
  const STEP_MS = 30000;
  const POLL_MS = 20;

  const log = (text) => bridge.call("UILog", "e2e: " + text).catch(() => {});
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
    const toast = await until("package toast", () =>
      [...document.querySelectorAll("#toasts .toast-text")].find((n) => /^Firmware package /.test(n.textContent)),
    );
    await log("toast " + toast.textContent.trim());
    const pkg = await bridge.call("Package");
    await log("package " + pkg.name + " " + pkg.version + " esp " + pkg.espVersion + " system " + pkg.system);
    await log("done");
  }

  run().catch((err) => log("failed: " + (err && err.message ? err.message : String(err))));
})();
