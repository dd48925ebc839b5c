// The cover's motion predictor, outside the browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { CoverMotion } from "../../frontend/js/motion.js";

const P = 250;
const near = (got, want, eps = 1e-9, what = "") =>
  assert.ok(Math.abs(got - want) <= eps, `${what} got ${got}, want ${want} ± ${eps}`);

// Feeds a still cover at a position, then answers the predictor.
function still(position, at = 0) {
  const m = new CoverMotion(P);
  m.update(position, false, 0, 1000, at);
  return m;
}

test("a first move runs at a full travel in 7 s and stops predicting two periods after the sample", () => {
  const m = still(270);
  const shown = m.update(270, true, -1, 1250, 100);
  near(shown, 1, 1e-12, "start");
  near(m.valueAt(100 + 350), 1 - 350 / 7000, 1e-12, "after 350 ms");
  // No new sample: the prediction ends at freshAt + 2P.
  near(m.valueAt(100 + 2000), 1 - (2 * P) / 7000, 1e-12, "held after 2P");
  assert.equal(m.animating(100 + 2 * P + 1), false);
  assert.equal(m.animating(100 + 10), true);
});

test("learning: only a measured forward step within 5 s trains the speed of its direction", () => {
  const cases = [
    // [name, second sample position, sample gap, direction, learned closing speed, learned opening speed]
    ["27 positions in 500 ms", 54, 500, 1, 1 / 5000, 0],
    ["gap of 5000 ms still counts", 54, 5000, 1, 27 / 270 / 5000, 0],
    ["gap above 5000 ms", 54, 5001, 1, 0, 0],
    ["duplicate sample time", 54, 0, 1, 0, 0],
    ["reversal", 20, 500, 1, 0, 0],
  ];
  for (const [name, pos2, gap, dir, close, open] of cases) {
    const m = still(27);
    m.update(27, true, dir, 2000, 10);
    m.update(pos2, true, dir, 2000 + gap, 10 + Math.max(gap, 1));
    near(m.speeds.close, close, 1e-15, name + " close");
    near(m.speeds.open, open, 1e-15, name + " open");
  }
});

test("learning: opening samples train the opening speed; sample times wrap at 2^32", () => {
  const m = still(200);
  const t0 = 2 ** 32 - 100;
  m.update(200, true, -1, t0, 0);
  m.update(173, true, -1, 150, 250); // 250 ms later across the wrap
  near(m.speeds.open, 27 / 270 / 250, 1e-15, "open");
  assert.equal(m.speeds.close, 0);
  // The next move in that direction starts at the learned speed.
  const n = still(270);
  n.speeds.open = m.speeds.open;
  n.update(270, true, -1, 5000, 0);
  near(n.velocity, -m.speeds.open, 1e-15, "start velocity");
});

test("a close sampled every 250 ms: warm-up, then the measured speed with a ramp of at most 125 ms", () => {
  const speed = 1 / 5000; // fraction per ms
  const m = still(0);
  const shown = [];
  let t = 0;
  for (let i = 0; i <= 12; i++) {
    t = i * P;
    const actual = Math.min(1, speed * t);
    shown.push(m.update(actual * 270, true, 1, 10_000 + t, t));
    if (i === 2) {
      // First fresh sample after the warm-up of two periods: the ramp.
      assert.ok(m.ramp, "ramp after the warm-up");
      assert.equal(m.ramp.duration, 125);
    }
    if (i === 1) assert.equal(m.ramp, null, "no ramp during the warm-up");
  }
  // Once warmed up the display follows the panel closely and moves steadily forward.
  for (let i = 4; i <= 12; i++) near(shown[i], speed * i * P, 0.01, "sample " + i);
  for (let i = 1; i < shown.length; i++) assert.ok(shown[i] >= shown[i - 1], "never backwards");
  // Between samples the prediction runs at about the measured speed.
  near(m.valueAt(t + 200) - m.valueAt(t + 100), speed * 100, 0.002, "between samples");
  // And stops two periods after the last sample.
  assert.equal(m.valueAt(t + 2 * P), m.valueAt(t + 5000));
});

test("stop during a move: the disc freezes, old samples are ignored, the next fresh one eases in 250 ms", () => {
  const m = still(0);
  m.update(0, true, 1, 100, 0);
  m.update(20, true, 1, 350, 250);
  const t = 400;
  const frozen = m.valueAt(t);
  m.stop(t, frozen);
  assert.equal(m.stopRequested, true);
  near(m.valueAt(t + 1000), frozen, 0, "frozen");
  // A late sample from before the click (same sample time) changes nothing.
  near(m.update(20, true, 1, 350, t + 50), frozen, 0, "old sample");
  assert.equal(m.stopRequested, true);
  // The panel confirms the stop: ease from the frozen value to the real one.
  const real = 30 / 270;
  near(m.update(30, false, 0, 600, t + 100), frozen, 1e-12, "eases from the frozen value");
  assert.equal(m.stopRequested, false);
  assert.equal(m.correcting(t + 100 + 100), true);
  near(m.valueAt(t + 100 + 250), real, 1e-12, "at the real position after 250 ms");
  assert.equal(m.animating(t + 100 + 250), false);
});

test("repeated still samples do not restart an easing; resume clears a stop", () => {
  const m = still(100);
  m.stop(0, 100 / 270);
  m.update(135, false, 0, 2000, 10);
  const settle = m.settle;
  assert.ok(settle);
  m.update(135, false, 0, 2250, 60);
  assert.equal(m.settle, settle, "same easing");
  m.stop(100);
  m.resume(120);
  assert.equal(m.stopRequested, false);
  assert.equal(m.moving, false);
});

test("when the display runs ahead of the panel it slows down but never stops or reverses", () => {
  const m = still(0);
  let t = 0;
  for (let i = 0; i <= 4; i++) {
    t = i * P;
    m.update((t / 2500) * 270, true, 1, 10_000 + t, t); // fast: full travel in 2.5 s
  }
  const before = m.valueAt(t + P);
  // The panel has slowed down sharply: it moved only a little in the last period.
  const slow = t / 2500 + 0.005;
  m.update(slow * 270, true, 1, 10_000 + t + P, t + P);
  const measured = 0.005 / P;
  assert.ok(before > slow, "the display was ahead");
  near(m.velocity, measured / 4, 1e-12, "a quarter of the measured speed");
  assert.ok(m.valueAt(t + 2 * P) > m.valueAt(t + P), "still moving forward");
});
