// The module tabs' rules that need no browser: the form checks, the scan
// list, and the ASIAIR tab's texts.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as r from "../../frontend/js/module_rules.js";

test("form checks: network name in bytes, dotted addresses, direct-access password", () => {
  const names = [["", "Enter the network name."], ["a", ""], ["x".repeat(32), ""], ["x".repeat(33), "The network name has at most 32 bytes."],
    ["é".repeat(16), ""], ["é".repeat(17), "The network name has at most 32 bytes."], ["😀".repeat(8), ""], ["😀".repeat(8) + "x", "The network name has at most 32 bytes."]];
  for (const [name, want] of names) assert.equal(r.ssidError(name), want, JSON.stringify(name));
  const ips = [["0.0.0.0", true], ["255.255.255.255", true], ["010.1.1.1", true], ["256.1.1.1", false], ["1.1.1", false],
    ["1.1.1.1.1", false], ["1.1.1.1000", false], ["1..1.1", false], ["1.1.1.-1", false], [" 1.1.1.1", false], ["1.1.1.1e0", false]];
  for (const [ip, want] of ips) assert.equal(r.ipv4Ok(ip), want, ip);
  const pws = [["", false], ["1234567", false], ["12345678", true], ["x".repeat(63), true], ["x".repeat(64), false],
    ["é".repeat(31), true], ["é".repeat(32), false]];
  for (const [pw, ok] of pws) assert.equal(r.apPasswordError(pw), ok ? "" : "Use 8–63 characters.", pw);
});

test("scan rows: one per name in scan order, the selected one kept when gone", () => {
  const nets = [{ ssid: "B", rssi: -50, bssid: "b1" }, { ssid: "", rssi: -40 }, { ssid: "A", rssi: -60 }, { ssid: "B", rssi: -30, bssid: "b2" }, null];
  assert.deepEqual(r.scanRows(nets, "A").map((x) => [x.ssid, x.rssi, x.missing]), [["B", -50, false], ["A", -60, false]]);
  const rows = r.scanRows(nets, "Gone");
  assert.deepEqual(rows.map(r.signalLine), ["Signal: -50 dBm · BSSID: b1", "Signal: -60 dBm", "Not found in the latest scan"]);
  assert.equal(r.scanLine({ scanning: true }), "Scanning…");
  assert.equal(r.scanLine({ scan_error: "scan failed: radio busy" }), "Scan failed — radio busy");
  assert.equal(r.scanLine({}), "");
});

test("ASIAIR activity: the chip, the inactivity closure and the filter wheel position", () => {
  const on = { air_enabled: true, idle_enabled: true, idle_minutes: 30 };
  const conn = { connection: "Connected", activity_age_ms: 90000 };
  const ready = { controllable: true };
  const chips = [
    [{ ...on, air_enabled: false }, conn, ready, "Automation off"],
    [on, { connection: "Retrying" }, ready, "Waiting for connection"],
    [on, { ...conn, command_error: "busy" }, ready, "Command rejected"],
    [on, conn, { controllable: false }, "Waiting for panel"],
    [on, conn, ready, "Listening"],
  ];
  for (const [s, a, p, want] of chips) assert.equal(r.activityChip(s, a, p), want, want);
  const idle = [
    [{ ...on, air_enabled: false }, conn, "Suspended"],
    [on, { connection: "Connecting" }, "Suspended"],
    [{ ...on, idle_enabled: false }, conn, "Disabled"],
    [on, { ...conn, command_error: "x" }, "Action not completed"],
    [on, { ...conn, inactivity_complete: true }, "Completed"],
    [on, conn, "29 min"], // 28.5 minutes left, rounded up
    [on, { ...conn, activity_age_ms: 31 * 60000 }, "0 min"],
    [{ ...on, idle_minutes: 0 }, { ...conn, activity_age_ms: 0 }, "30 min"], // a bad stored value reads 30
  ];
  for (const [s, a, want] of idle) assert.equal(r.inactivityText(s, a), want, want);
  const per = { air_filter_enabled: true, air_wheel_size: 5 };
  const filters = [
    [{}, { state: "assumed" }, "no filter wheel or slot 1"],
    [{}, { slot: 3, state: "current" }, "Slot 3"],
    [{}, { slot: 3, state: "last" }, "Slot 3 · Last known"],
    [{}, {}, "Unknown"],
    [{}, { slot: 7, state: "current" }, "Slot 7 · outside configured EFW"],
    [per, { slot: 7, state: "current" }, "Slot 7 · outside configured EFW · using default brightness"],
    [per, {}, "Unknown · using default brightness"],
    [{ ...per, air_wheel_size: 8 }, { slot: 7, state: "current" }, "Slot 7"],
  ];
  for (const [s, f, want] of filters) assert.equal(r.filterText(s, { filter: f }), want, want);
});

test("ASIAIR plan summary and search progress", () => {
  assert.equal(r.coverSummary({}), "Opens for Light frames. Closes for Flat, Bias, Dark frames. At the end of a completed Plan, the light turns off and the cover closes.");
  assert.deepEqual(r.flatSummary({ air_brightness: 700 }), { line: "Uses brightness 700 for all Flats.", slots: [] });
  assert.deepEqual(r.flatSummary({ air_filter_enabled: true, air_wheel_size: 7, air_slot_brightness: [0, 1, 2, 3, 4, 5, 6.5, 7] }), {
    line: "Uses the 7-slot EFW brightness table for Flats. Default brightness is 500 if a slot is unavailable.",
    slots: ["Slot 1 0 (off)", "Slot 2 1", "Slot 3 2", "Slot 4 3", "Slot 5 4", "Slot 6 5", "Slot 7 500"],
  });
  assert.equal(r.inactivitySummary({ idle_enabled: true, idle_minutes: 1 }), "After 1 minute without imaging activity, the light turns off and the cover closes.");
  assert.equal(r.inactivitySummary({ idle_enabled: false }), "Automatic closure after inactivity is off.");
  const progress = [
    [{ scanning: true, scan_done: 3, scan_total: 254 }, "Searching for devices · 3 / 254"],
    [{ scanning: true, scan_phase: "Probing", scan_done: 1, scan_total: 2 }, "Probing · 1 / 2"],
    [{ scan_phase: "Idle", scan_finished: true, devices: [] }, "No ASIAIR devices found."],
    [{ scan_phase: "Cancelled", scan_finished: true, devices: [] }, "Cancelled"],
    [{ scan_phase: "Done", scan_error: "no route", scan_finished: true, devices: [{}] }, "Done · no route"],
  ];
  for (const [a, want] of progress) assert.equal(r.scanProgress(a), want, want);
  assert.deepEqual(["verified", "busy", "unverified", "odd"].map(r.airStatusLabel), ["Available", "Busy", "Could not verify", "Could not verify"]);
});
