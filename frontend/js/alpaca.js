// The Alpaca tab: the module's ASCOM Alpaca service switch, the details an
// application needs to connect, and the steps to connect one.

import { S, busy, ctxNow } from "./state.js";
import { act, el, setText } from "./helpers.js";
import { badge, card, detail, moduleLocked, moduleSave, moduleSettings, renderModuleTab, setChecked, settingsReadAfter, setDisabled, switchRow } from "./module.js";

let dom = null;
// A change being saved, shown until a module read started after its save
// delivers the settings: {ctx, want, pending, seq}.
let hold = null;

const deviceName = (s) => "Orvenic KR4" + (typeof s.name === "string" && s.name ? " " + s.name : "");

function step(num, title, text) {
  return el("li", { class: "step" }, el("div", { class: "step-title", text: num + " · " + title }), el("p", { class: "muted small", text }));
}

function shownValue(stored) {
  if (!hold) return stored;
  if (hold.ctx !== ctxNow() || (!hold.pending && settingsReadAfter(hold.seq))) {
    hold = null;
    return stored;
  }
  return hold.want;
}

function toggle() {
  const h = { ctx: ctxNow(), want: dom.sw.input.checked, pending: true, seq: 0 };
  hold = h;
  act(async () => {
    try {
      await moduleSave({ alpaca: h.want });
      h.pending = false;
      h.seq = S.modSeq;
    } catch (err) {
      if (hold === h) hold = null;
      throw err;
    }
  }, dom.sw.input);
}

function build() {
  const service = card("alpaca-service", "Alpaca service");
  const sw = switchRow("alpaca-switch", "Enabled");
  sw.input.setAttribute("aria-label", "Enable Alpaca service");
  const line = el("p", { class: "muted small", id: "alpaca-state" });
  service.node.append(sw.row, line);
  sw.input.addEventListener("change", toggle);

  const details = card("alpaca-details", "Connection details");
  const rows = {
    device: detail("Device", "alpaca-device"),
    type: detail("Device type", "alpaca-type"),
    ip: detail("IP address", "alpaca-ip"),
    port: detail("HTTP port", "alpaca-port"),
    number: detail("Device number", "alpaca-number"),
  };
  details.node.append(...Object.values(rows).map((r) => r.row));
  setText(rows.type.value, "CoverCalibrator");
  setText(rows.port.value, "80");
  setText(rows.number.value, "0");

  const discover = el("p", { class: "muted small", id: "alpaca-discover" });
  const steps = el(
    "article",
    { class: "card-box", id: "alpaca-steps" },
    el("h2", { text: "Connect an application" }),
    el(
      "ol",
      { class: "steps" },
      step("01", "Same network", "Connect your computer and panel to the same Wi-Fi network."),
      el("li", { class: "step" }, el("div", { class: "step-title", text: "02 · Discover the panel" }), discover),
      step("03", "Connect", "Choose the CoverCalibrator device to control the cover and flat light."),
    ),
    el("p", { class: "muted small", text: "If discovery is unavailable, enter the IP address and port shown here." }),
  );
  dom = { service, sw, line, details, rows, discover };
  return [el("div", { class: "module-cards" }, service.node, details.node, steps)];
}

export function renderAlpaca() {
  if (!renderModuleTab("alpaca", build)) return;
  const s = moduleSettings();
  const net = (S.module && S.module.network) || {};
  const on = s.alpaca === true;
  const shownOn = shownValue(on);
  setChecked(dom.sw.input, shownOn);
  setText(dom.sw.label, shownOn ? "Enabled" : "Disabled");
  setText(dom.line, shownOn ? "Enabled. The panel is discoverable on your network." : "Disabled.");
  setDisabled(dom.sw.input, moduleLocked() || !!busy() || !!(hold && hold.pending));
  badge(dom.details.badge, on ? "Enabled" : "Disabled", on ? "ok" : "off");
  dom.details.node.classList.toggle("inactive", !on);
  const name = deviceName(s);
  setText(dom.rows.device.value, name);
  setText(dom.rows.ip.value, (typeof net.ip === "string" && net.ip) || (typeof net.station_ip === "string" && net.station_ip) || "—");
  setText(dom.discover, "In your application's Alpaca device setup, discover and select " + name + ".");
}
