// Rules of the firmware, identity and console views that need no browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as r from "../../frontend/js/fw_rules.js";

test("the console store drops the oldest thousand past 3000 lines", () => {
  const logs = [];
  for (let i = 0; i < 3000; i++) r.pushLog(logs, { text: String(i) });
  assert.equal(logs.length, 3000);
  r.pushLog(logs, { text: "3000" });
  assert.equal(logs.length, 2001);
  assert.equal(logs[0].text, "1000");
  assert.equal(logs.at(-1).text, "3000");
});

test("identity values: ASCII letters, digits, and blanks, underscores or hyphens between them", () => {
  const cases = [
    ["name", "my panel_1", true],
    ["name", "a-", false],
    ["name", "-a", false],
    ["name", "a", true],
    ["name", "a".repeat(26), true],
    ["name", "a".repeat(27), false],
    ["name", "Zürich", false],
    ["name", "", false],
    ["name", "a\tb", false],
    ["hostname", "dome-1", true],
    ["hostname", "dome_1", false],
    ["hostname", "dome 1", false],
    ["hostname", "a".repeat(63), true],
    ["hostname", "a".repeat(64), false],
    ["hostname", "dome-", false],
  ];
  for (const [key, value, ok] of cases) assert.equal(r.identityError(key, value) === "", ok, key + " " + JSON.stringify(value));
});

test("stage lists: the module stage of a system run only when the module is shown", () => {
  assert.deepEqual(r.runStages("system", false).map((s) => s.id), ["backup", "panel", "verify"]);
  assert.deepEqual(r.runStages("system", true).map((s) => s.id), ["backup", "panel", "module", "verify"]);
  const four = r.runStages("update");
  assert.equal(r.progressPercent(four, { stage: "transfer", state: "active", percent: 50 }), 37.5);
  assert.equal(r.progressPercent(four, { stage: "verify", state: "ok", percent: -1 }), 100);
});

test("the App settings status line", () => {
  const cases = [
    [{ saving: true, pending: true }, "Saving update source…"],
    [{ pending: true, channel: "beta" }, "Checking Beta…"],
    [{ error: "offline" }, "Could not check Production. offline"],
    [{ check: { appNewer: true, appVersion: "2.1.0" } }, "Version 2.1.0 is available on Production."],
    [{ check: { appNewer: false, appVersion: "2.0.0" } }, "No update available on Production."],
    [{ check: { appNewer: false, appVersion: "" } }, "No release for this platform on Production."],
    [{}, "Ready to check Production."],
  ];
  for (const [state, want] of cases) assert.equal(r.appStatusLine(state), want);
});
