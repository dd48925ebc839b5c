// The editors' rules that need no browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as r from "../../frontend/js/editor_rules.js";

test("cable modes and labels", () => {
  const cases = [
    [4097, 0, "normal"],
    [0, 4097, "shutdown"],
    [4097, 4097, "custom"],
    [0, 0, "custom"],
    [2048, 0, "custom"],
  ];
  for (const [off, step5, want] of cases) assert.equal(r.cableMode(off, step5), want, off + "/" + step5);
  const both = { motor: true, light: true };
  const lightOnly = { motor: false, light: true };
  const motorOnly = { motor: true, light: false };
  assert.deepEqual([4097, 0, 300].map((v) => r.cableLabel(v, both)), ["Open", "Closed, light off", "Closed + light 300"]);
  assert.deepEqual([4097, 0, 300].map((v) => r.cableLabel(v, motorOnly)), ["Open", "Closed, light off", "Closed, light off"]);
  assert.deepEqual(r.cableActions(lightOnly).map((a) => a.label), ["Light off", "Light on"]);
  assert.deepEqual(r.cableActions(motorOnly).map((a) => a.label), ["Open", "Closed"]);
  assert.deepEqual([4097, 0, 1, 4096].map((v) => r.cableOffered(v, lightOnly)), [false, true, true, true]);
});

test("applyCable writes port off, 5 % and only the changed steps", () => {
  const copy = { asiairOff: 4097, asiairPresets: Array(18).fill(4097) };
  const presets = Array(18).fill(4097);
  presets[0] = "0";
  presets[3] = " 12 ";
  r.applyCable(copy, { asiairOff: "0", asiairPresets: presets, changed: new Set([3]) });
  assert.equal(copy.asiairOff, 0);
  assert.deepEqual([copy.asiairPresets[0], copy.asiairPresets[3], copy.asiairPresets[9]], [0, 12, 4097]);
  const faults = [
    [{ asiairOff: "4098", asiairPresets: presets, changed: new Set() }, "Invalid value for Port off"],
    [{ asiairOff: "0", asiairPresets: ["x", ...presets.slice(1)], changed: new Set() }, "Invalid value for 5 %"],
    [{ asiairOff: "0", asiairPresets: presets, changed: new Set([9]) }, "Brightness at 50 % must be 0–4096"],
  ];
  for (const [draft, want] of faults) assert.throws(() => r.applyCable({ asiairPresets: [] }, draft), { message: want });
});

test("preset names and values, motor labels", () => {
  const names = [
    ["Flats", ""],
    ["  Flats  ", ""],
    ["😀".repeat(10), ""],
    ["😀".repeat(11), "At most 10 characters"],
    ["", "Enter a name"],
    ["   ", "Enter a name"],
    ["a]", "[ ] | ( ) ! and control characters are not allowed"],
    ["a\u0085", "[ ] | ( ) ! and control characters are not allowed"],
    ["wow!", "[ ] | ( ) ! and control characters are not allowed"],
  ];
  for (const [name, want] of names) assert.equal(r.presetNameError(name), want, JSON.stringify(name));
  assert.deepEqual(r.presetValue("4096"), { value: 4096 });
  assert.deepEqual(r.presetValue("1.5"), { error: "Enter a number for brightness" });
  assert.deepEqual([0, 5000, 7].map(r.addValue), [1024, 1024, 7]);
  assert.deepEqual(Object.values(r.MOTOR).map((m) => r.shortLabel(m.label)), [
    "Opening offset", "Closing offset", "Settle time", "Custom open angle", "Custom open current", "Obstacle detection",
  ]);
  assert.deepEqual(r.motorKeys(["settleMs", "obstacle", "customOpen"], { has: { obstacle: true, settleMs: true } }), ["settleMs", "obstacle"]);
  // Motor fields are checked against the panel's ranges before anything is sent.
  const motor = [
    ["obstacle", "800", { value: 800 }],
    ["obstacle", "0", { value: 0 }],
    ["obstacle", "499", { error: "Obstacle detection (mA) must be 0 (off) or 500–4000" }],
    ["obstacle", "99999999999", { error: "Obstacle detection (mA) must be 0 (off) or 500–4000" }],
    ["obstacle", "800.5", { error: "Enter a number for Obstacle detection (mA)" }],
    ["customOpenCurrent", "19", { error: "Custom open current must be 20–400" }],
    ["settleMs", "2000", { value: 2000 }],
    ["openingOffset", "-1", { error: "Opening offset must be 0–800" }],
  ];
  for (const [key, text, want] of motor) assert.deepEqual(r.motorValue(key, text), want, key + " " + text);
  assert.equal(r.manualOk(299, 2500), false);
  assert.equal(r.manualOk(700, 2300), true);
});
