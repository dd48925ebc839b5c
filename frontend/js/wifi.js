// The Wi-Fi tab: the module's station network (join, forget, the scan
// chooser) and its own direct-access network (the revealed password and the
// password change). The revealed password and typed passwords live only in
// their elements; the state record holds no more than the boot of the module
// a reveal belongs to.

import { api } from "./bridge.js";
import { S, conn, ctxNow } from "./state.js";
import { act, confirmBox, el, errText, setText, show } from "./helpers.js";
import { FACTORY_HOST } from "./home.js";
import {
  badge,
  card,
  clearPasswords,
  closeFormDialog,
  detail,
  formDialog,
  moduleLocked,
  moduleOp,
  moduleSave,
  moduleSettings,
  renderModuleTab,
  secretInput,
  setDisabled,
} from "./module.js";
import { apPasswordError, manualIpError, scanLine, scanRows, signalLine, ssidError } from "./module_rules.js";

const HIDDEN = "••••••••";
const JOIN_TOAST = "Connecting. Rejoin the selected network; use the direct network if connection fails.";

let dom = null;
let chooser = { open: false, scanKey: null, selected: null, manual: false, gen: 0, saving: false };

const network = () => (S.module && S.module.network) || {};
const bootId = () => (S.modMeta ? S.modMeta.bootId : "");

// ---- the revealed direct-access password --------------------------------------------

function revealShown() {
  const r = S.apReveal;
  return !!r && r.ctx === ctxNow() && r.bootId === bootId() && S.view === "device" && S.tab === "wifi";
}

function hideReveal() {
  S.apReveal = undefined;
  if (dom) {
    setText(dom.apPassword, HIDDEN);
    dom.apEye.setAttribute("aria-pressed", "false");
    dom.apEye.setAttribute("aria-label", "Show direct-access password");
    setText(dom.apEye, "Show");
  }
}

// The revealed password leaves the page as soon as it no longer belongs to
// what is shown.
export function checkReveal() {
  if (dom && !revealShown() && dom.apPassword.textContent !== HIDDEN) hideReveal();
}

function reveal(button) {
  if (revealShown()) {
    hideReveal();
    return;
  }
  const ctx = ctxNow();
  const boot = bootId();
  const shown = dom;
  act(async () => {
    const password = await api.RevealAPPassword();
    if (ctxNow() !== ctx || bootId() !== boot || dom !== shown || S.view !== "device" || S.tab !== "wifi") return;
    S.apReveal = { ctx, bootId: boot };
    setText(dom.apPassword, typeof password === "string" ? password : "");
    dom.apEye.setAttribute("aria-pressed", "true");
    dom.apEye.setAttribute("aria-label", "Hide direct-access password");
    setText(dom.apEye, "Hide");
  }, button);
}

function changeApPassword() {
  formDialog({
    title: "New direct-access password",
    saveLabel: "Save password",
    fields: [{ key: "ap_password", label: "Password", type: "password", help: "8–63 characters.", maxlength: 63 }],
    check: (v) => apPasswordError(v.ap_password),
    save: async (v) => {
      await moduleSave({ ap_password: v.ap_password }, "Password saved. Reconnect using the new password if direct access is active.");
      hideReveal();
    },
  });
}

// ---- the chooser and the join form --------------------------------------------------

function closeChooser() {
  chooser = { open: false, scanKey: null, selected: null, manual: false, gen: chooser.gen + 1, saving: false };
  if (!dom) return;
  clearPasswords(dom.chooser);
  setText(dom.joinError, "");
  show(dom.join, false);
  show(dom.chooser, false);
}

// Closes the chooser and the password form, emptying their password fields.
export function cancelWifiForms() {
  closeChooser();
  closeFormDialog();
  hideReveal();
}

function scan(button) {
  act(() => moduleOp("wifi.scan", {}), button);
}

function openChooser(button) {
  closeChooser();
  chooser.open = true;
  show(dom.chooser, true);
  scan(button);
}

function selectNetwork(ssid, manual) {
  chooser.selected = manual ? null : ssid;
  chooser.manual = manual;
  chooser.scanKey = null; // the list marks the selection
  const s = moduleSettings();
  clearPasswords(dom.join);
  dom.joinName.value = "";
  setText(dom.joinError, "");
  setText(dom.joinTitle, manual ? "Hidden or unlisted network" : ssid);
  show(dom.joinNameRow, manual);
  dom.assign.value = s.manual_ip === true ? "manual" : "dhcp";
  for (const k of ["ip", "mask", "gateway", "dns"]) dom.manual[k].value = typeof s[k] === "string" ? s[k] : "";
  show(dom.join, true);
  (manual ? dom.joinName : dom.joinPassword.input).focus();
}

function joinInputs() {
  return [dom.joinName, dom.joinPassword.input, dom.joinPassword.eye, dom.assign, ...Object.values(dom.manual), dom.joinConnect];
}

async function connectJoin() {
  if (chooser.saving) return;
  const name = chooser.manual ? dom.joinName.value : chooser.selected || "";
  const manual = dom.assign.value === "manual";
  const fields = Object.fromEntries(Object.entries(dom.manual).map(([k, n]) => [k, n.value.trim()]));
  const error = ssidError(name) || (manual ? manualIpError(fields) : "");
  setText(dom.joinError, error);
  if (error) return;
  const gen = chooser.gen;
  const ctx = ctxNow();
  if (conn() === "wifi") {
    const ok = await confirmBox(
      "Change the Wi-Fi network?",
      "The module joins " + name + "; this connection will drop. Reconnect from the device list afterwards (or over USB). " +
        "If joining fails, the module offers its direct network.",
      "Connect",
    );
    if (!ok || chooser.gen !== gen || ctxNow() !== ctx) return;
  }
  const patch = { ssid: name, password: dom.joinPassword.input.value, manual_ip: manual };
  if (manual) Object.assign(patch, fields);
  const locked = joinInputs().filter((n) => !n.disabled);
  for (const n of locked) n.disabled = true;
  chooser.saving = true;
  S.pending += 1;
  let failure = null;
  try {
    await moduleSave(patch, JOIN_TOAST);
  } catch (err) {
    failure = err;
  } finally {
    S.pending -= 1;
  }
  if (chooser.gen !== gen || ctxNow() !== ctx) return;
  chooser.saving = false;
  for (const n of locked) n.disabled = false;
  if (failure) setText(dom.joinError, errText(failure));
  else closeChooser();
  drawWifi();
}

function forget(button) {
  const text = "The direct access network will become available." + (conn() === "wifi" ? " This connection will drop." : "");
  confirmBox("Forget Wi-Fi network?", text, "Forget", true).then((ok) => {
    if (ok) act(() => moduleSave({ ssid: "", password: "", manual_ip: false }, "Network forgotten"), button);
  });
}

function drawNetworks(net) {
  const rows = scanRows(net.networks, chooser.selected);
  const key = JSON.stringify([rows, chooser.selected, chooser.manual]);
  if (key === chooser.scanKey) return;
  chooser.scanKey = key;
  const items = rows.map((r) => {
    const select = el("button", { type: "button", class: "net-select", text: "Select" });
    select.addEventListener("click", () => selectNetwork(r.ssid, false));
    const current = !chooser.manual && chooser.selected === r.ssid;
    return el(
      "li",
      { class: current ? "net-row current" : "net-row", "data-ssid": r.ssid },
      el("div", { class: "net-lines" }, el("p", { class: "net-name", text: r.ssid }), el("p", { class: "muted small net-signal", text: signalLine(r) })),
      select,
    );
  });
  const enter = el("button", { type: "button", id: "wifi-enter-name", text: "Enter name" });
  enter.addEventListener("click", () => selectNetwork("", true));
  items.push(
    el(
      "li",
      { class: "net-row manual" },
      el("div", { class: "net-lines" }, el("p", { class: "net-name", text: "Can’t find your network?" }),
        el("p", { class: "muted small", text: "Enter the name of a hidden or unlisted network." })),
      enter,
    ),
  );
  dom.list.replaceChildren(...items);
}

// ---- building and drawing -------------------------------------------------------------

function buildJoin() {
  const nameInput = el("input", { type: "text", id: "wifi-join-name", maxlength: 32, autocomplete: "off", spellcheck: "false" });
  const nameRow = el("div", { class: "field" }, el("label", { for: "wifi-join-name", text: "Network name" }), nameInput);
  const password = secretInput("wifi-join-password", { maxlength: 63 });
  const passwordRow = el(
    "div",
    { class: "field" },
    el("label", { for: "wifi-join-password", text: "Wi-Fi password" }),
    password.row,
    el("p", { class: "muted small", text: "Leave empty for an open network" }),
  );
  const assign = el("select", { id: "wifi-join-assign" },
    el("option", { value: "dhcp", text: "Automatic (DHCP)" }), el("option", { value: "manual", text: "Manual" }));
  const manual = {};
  const manualRows = [["ip", "IP address"], ["mask", "Subnet mask"], ["gateway", "Gateway"], ["dns", "DNS server"]].map(([k, label]) => {
    manual[k] = el("input", { type: "text", id: "wifi-join-" + k, maxlength: 15, autocomplete: "off", spellcheck: "false" });
    return el("div", { class: "field" }, el("label", { for: "wifi-join-" + k, text: label }), manual[k]);
  });
  const manualBox = el("div", { id: "wifi-join-manual" }, ...manualRows);
  const error = el("p", { class: "dlg-error", id: "wifi-join-error", role: "alert" });
  const cancel = el("button", { type: "button", id: "wifi-join-cancel", text: "Cancel" });
  const connect = el("button", { type: "button", class: "primary", id: "wifi-join-connect", text: "Connect" });
  cancel.addEventListener("click", () => {
    chooser.gen += 1;
    chooser.saving = false;
    chooser.selected = null;
    chooser.manual = false;
    chooser.scanKey = null;
    clearPasswords(dom.join);
    setText(dom.joinError, "");
    for (const n of joinInputs()) n.disabled = false;
    show(dom.join, false);
    drawWifi();
  });
  connect.addEventListener("click", connectJoin);
  assign.addEventListener("change", () => show(manualBox, assign.value === "manual"));
  const title = el("h3", { id: "wifi-join-title" });
  const join = el(
    "form",
    { class: "join-form", id: "wifi-join", hidden: true, autocomplete: "off" },
    title,
    nameRow,
    passwordRow,
    el("div", { class: "field" }, el("label", { for: "wifi-join-assign", text: "IP address assignment" }), assign),
    manualBox,
    error,
    el("div", { class: "btn-row" }, cancel, connect),
  );
  join.addEventListener("submit", (ev) => ev.preventDefault());
  return { join, joinTitle: title, joinName: nameInput, joinNameRow: nameRow, joinPassword: password, assign, manual, manualBox, joinError: error, joinCancel: cancel, joinConnect: connect };
}

function build() {
  closeChooser();
  const current = card("wifi-current", "Current network");
  const ssid = el("div", { class: "line", id: "wifi-ssid" });
  const quality = el("div", { class: "muted small", id: "wifi-quality" });
  const rows = {
    assignment: detail("IP assignment", "wifi-assignment"),
    ip: detail("IP address", "wifi-ip"),
    mask: detail("Subnet mask", "wifi-mask"),
    gateway: detail("Gateway", "wifi-gateway"),
    dns: detail("DNS server", "wifi-dns"),
    local: detail("Local address", "wifi-local"),
  };
  const change = el("button", { type: "button", id: "wifi-change", text: "Change network" });
  const forgetBtn = el("button", { type: "button", class: "danger", id: "wifi-forget", text: "Forget" });
  const again = el("button", { type: "button", id: "wifi-scan", text: "Scan again" });
  const line = el("p", { class: "muted small", id: "wifi-scan-line" });
  const list = el("ul", { class: "net-list", id: "wifi-networks" });
  const joinDom = buildJoin();
  const chooserBox = el("div", { class: "chooser", id: "wifi-chooser", hidden: true },
    el("div", { class: "sec-head" }, el("h3", { text: "Choose a network" }), again), line, list, joinDom.join);
  current.node.append(ssid, quality, ...Object.values(rows).map((r) => r.row), el("div", { class: "btn-row" }, change, forgetBtn), chooserBox);

  const direct = card("wifi-direct", "Direct access");
  const apName = detail("Network name", "ap-name");
  const apAddress = detail("Direct address", "ap-address");
  const apPassword = detail("Password", "ap-password");
  const apEye = el("button", { type: "button", class: "eye", id: "ap-reveal", "aria-pressed": "false", "aria-label": "Show direct-access password", text: "Show" });
  const apChange = el("button", { type: "button", id: "ap-change", text: "Change password" });
  apPassword.row.append(apEye);
  direct.node.append(
    el("p", { class: "muted small", text: "Turns on automatically when your Wi-Fi network is unavailable." }),
    apName.row,
    apAddress.row,
    apPassword.row,
    el("div", { class: "btn-row" }, apChange),
    el("p", { class: "muted small", text: "The direct network turns off when the panel joins your Wi-Fi." }),
  );

  change.addEventListener("click", () => openChooser(again));
  forgetBtn.addEventListener("click", () => forget(forgetBtn));
  again.addEventListener("click", () => scan(again));
  apEye.addEventListener("click", () => reveal(apEye));
  apChange.addEventListener("click", changeApPassword);

  dom = {
    ...joinDom, current, ssid, quality, rows, change, forget: forgetBtn, again, line, list, chooser: chooserBox,
    direct, apName, apAddress, apPassword: apPassword.value, apEye, apChange,
  };
  hideReveal();
  return [el("div", { class: "module-cards" }, current.node, direct.node)];
}

const orDash = (v) => (typeof v === "string" && v !== "" ? v : "—");

function drawWifi() {
  if (!renderModuleTab("wifi", build)) return;
  const net = network();
  const s = moduleSettings();
  const locked = moduleLocked();
  const on = net.connected === true;
  badge(dom.current.badge, on ? "Connected" : "Disconnected", on ? "ok" : "off");
  const saved = (on && net.ssid) || s.ssid || "";
  setText(dom.ssid, saved || "No saved network");
  let quality = "Direct access is available";
  if (typeof net.scan_error === "string" && net.scan_error) quality = net.scan_error;
  else if (on) quality = "2.4 GHz · " + net.rssi + " dBm" + (net.bssid ? " · BSSID: " + net.bssid : "");
  setText(dom.quality, quality);
  const assignment = typeof net.assignment === "string" && net.assignment ? net.assignment : s.manual_ip ? "Manual" : "Automatic (DHCP)";
  setText(dom.rows.assignment.value, assignment);
  setText(dom.rows.ip.value, on ? orDash(net.station_ip || net.ip) : "—");
  for (const k of ["mask", "gateway", "dns"]) setText(dom.rows[k].value, on ? orDash(net[k]) : "—");
  setText(dom.rows.local.value, (typeof s.hostname === "string" && s.hostname ? s.hostname : FACTORY_HOST) + ".local");
  setDisabled(dom.change, locked);
  setDisabled(dom.forget, locked || !s.ssid);

  if (chooser.open) {
    setText(dom.line, scanLine(net));
    setDisabled(dom.again, locked || net.scanning === true);
    drawNetworks(net);
    if (!chooser.saving) for (const n of joinInputs()) setDisabled(n, locked);
    show(dom.manualBox, dom.assign.value === "manual");
  }

  const apOn = net.ap_active === true;
  badge(dom.direct.badge, apOn ? "Active" : "Standby", apOn ? "ok" : "off");
  setText(dom.apName.value, net.ap_ssid || "vjkkr-" + (s.name || ""));
  setText(dom.apAddress.value, net.ap_ip || "192.168.4.1");
  checkReveal();
  setDisabled(dom.apChange, locked);
  setDisabled(dom.apEye, locked);
}

export const renderWifi = drawWifi;

// A scan runs while the chooser is open: the shell refreshes the module faster.
export const wifiScanning = () => chooser.open && network().scanning === true;
