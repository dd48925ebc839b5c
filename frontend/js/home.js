// The home view "Devices": the panels the program can reach, connecting
// them, the card menu, the network search line and adding a panel by
// address.

import { api, has } from "./bridge.js";
import {
  PRODUCT,
  alsoOnNetwork,
  alsoUsbNotice,
  cardBadge,
  cardClickable,
  cardMenu,
  cardSecondLine,
  emptyNetwork,
  placement,
  routeBadges,
  searchLine,
  searchRunning,
} from "./format.js";
import { S, clearDeviceData, flashing, newContext } from "./state.js";
import {
  $,
  act,
  confirmBox,
  dlgGen,
  el,
  errText,
  hideBanner,
  markOnce,
  openDialog,
  setText,
  show,
  showError,
  toast,
} from "./helpers.js";
import { wakePulse } from "./pulse.js";

// What the shell does after a connect; it fills these in when it starts, so
// that this view stands below the shell.
export const homeHooks = { afterConnect: async () => {}, showDevice: () => {} };

// The Wi-Fi module's name on the network when it leaves the factory, and an
// address in its own access-point network.
export const FACTORY_HOST = "kr4-wifi";
const EXAMPLE_ADDRESS = "192.168.4.1";
const HIGHLIGHT_MS = 1200;
const MANUAL_REFRESH_MS = 500;

let connecting = null; // the id of the card connecting now
let menu = null; // {node, button}
let manualSearch = false;
let drawn = null; // what the lists show: {key, nodes: Map id -> {key, node}, alsoUsb}

const canSearch = () => has("SearchNetwork") && has("NetSearchState");

// ---- the list ----------------------------------------------------------------

export async function refreshCards() {
  if (S.view !== "home" || flashing() || connecting !== null || menu !== null) return;
  let cards;
  let search = null;
  try {
    markOnce("list-asked");
    // Both at once: the list is drawn after one round trip, not two.
    [cards, search] = await Promise.all([api.Devices(), has("NetSearchState") ? api.NetSearchState() : null]);
    cards = cards || [];
    markOnce("list-answered");
  } catch {
    return;
  }
  if (S.view !== "home" || connecting !== null || menu !== null) return;
  S.cards = cards;
  S.search = search;
  drawCards();
  markOnce("list-drawn");
}

const ICONS = {
  usb: "M12 2l3 4h-2v8.2l3-1.7V10h-1V7h4v3h-1v3.7l-5 2.9v1.6a2.5 2.5 0 1 1-2 0v-3.4l-5-2.9V9.6a1.8 1.8 0 1 1 2 0v2.1l3 1.8V6H9z",
  wifi: "M12 18.5a1.8 1.8 0 1 1 0 3.6 1.8 1.8 0 0 1 0-3.6zM7.4 15.3a6.5 6.5 0 0 1 9.2 0l-1.5 1.5a4.4 4.4 0 0 0-6.2 0zM4.2 12.1a11 11 0 0 1 15.6 0l-1.5 1.5a8.9 8.9 0 0 0-12.6 0zM1 8.9a15.6 15.6 0 0 1 22 0l-1.5 1.5a13.5 13.5 0 0 0-19 0z",
  chip: "M8 4h8a4 4 0 0 1 4 4v8a4 4 0 0 1-4 4H8a4 4 0 0 1-4-4V8a4 4 0 0 1 4-4zm1 5v6h6V9zM2 9h2v2H2zm0 4h2v2H2zm18-4h2v2h-2zm0 4h2v2h-2zM9 2h2v2H9zm4 0h2v2h-2zM9 20h2v2H9zm4 0h2v2h-2z",
};

function icon(card) {
  const kind = card.conn === "boot" ? "chip" : placement(card) === "network" ? "wifi" : "usb";
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", ICONS[kind]);
  svg.append(path);
  return el("span", { class: "card-icon " + kind, "aria-hidden": "true" }, svg);
}

function cardNode(card) {
  const clickable = cardClickable(card) || card.conn === "boot";
  const badge = connecting === card.id ? { text: "Connecting…", kind: "info pulse", title: "" } : cardBadge(card);
  const routes = routeBadges(card);
  const badges = el(
    "div",
    { class: "route-badges" },
    ...routes.map((b) =>
      el(
        "span",
        { class: "route" + (b.lit ? " lit" : "") + (b.warn ? " warn" : ""), title: b.title || null },
        b.dot ? el("span", { class: "dot", "aria-hidden": "true" }) : null,
        b.text,
      ),
    ),
    badge ? el("span", { class: "badge " + badge.kind, title: badge.title || null, text: badge.text }) : null,
  );
  // The button's name: its texts as separate phrases. Named by its content
  // alone, a reader would run the lines and badges together into one word.
  const name = [card.label, cardSecondLine(card), ...routes.map((b) => b.text), badge && badge.text].filter((t) => t).join(", ");
  const main = el(
    "button",
    { type: "button", class: "card-main", "data-card": card.id, disabled: !clickable, title: card.note || null, "aria-label": name },
    icon(card),
    el("span", { class: "card-lines" }, el("span", { class: "card-title", text: card.label }), el("span", { class: "card-sub", text: cardSecondLine(card) })),
    badges,
  );
  main.addEventListener("click", () => openCard(card, node));
  const node = el("div", {
    class: "card" + (card.present || card.conn === "boot" ? "" : " absent") + (clickable ? "" : " disabled"),
    "data-id": card.id,
    title: card.note || null,
  }, main);
  const entries = cardMenu(card);
  if (entries.routes.length > 0 || entries.forget) {
    const more = el("button", { type: "button", class: "more", title: "More", "aria-label": "More", "aria-haspopup": "menu", text: "⋯" });
    more.addEventListener("click", (ev) => {
      ev.stopPropagation();
      toggleMenu(card, more, node);
    });
    node.append(more);
  }
  return node;
}

// The node of a card, reused while the card reads the same, so a refresh
// that changed nothing touches nothing on screen.
function cardFor(card, nodes, reused) {
  const key = JSON.stringify([card, connecting === card.id]);
  const old = drawn && drawn.nodes.get(card.id);
  const entry = old && old.key === key ? old : { key, node: cardNode(card) };
  nodes.set(card.id, entry);
  if (entry === old) reused.add(entry.node);
  return entry.node;
}

// Puts exactly `nodes` into `box`, moving nothing that already stands right.
function fill(box, nodes) {
  const same = box.children.length === nodes.length && nodes.every((n, i) => box.children[i] === n);
  if (!same) box.replaceChildren(...nodes);
}

function drawCards() {
  const key = JSON.stringify([S.cards, S.search, connecting, manualSearch]);
  if (drawn && drawn.key === key) return;
  const focused = document.activeElement && document.activeElement.closest && document.activeElement.closest(".card");
  const focusId = focused ? focused.dataset.id : null;
  const local = [];
  const network = [];
  const alsoUsb = [];
  for (const card of S.cards) {
    (placement(card) === "local" ? local : network).push(card);
    if (alsoOnNetwork(card)) alsoUsb.push(card);
  }
  const nodes = new Map();
  const reused = new Set();
  const localNodes = local.map((c) => cardFor(c, nodes, reused));
  if (local.length === 0) localNodes.push(emptyNode("No panel on USB", "Connect the KR4 with a USB cable."));
  const netNodes = network.map((c) => cardFor(c, nodes, reused));
  if (network.length === 0) {
    if (alsoUsb.length > 0) netNodes.push(alsoUsbNode(alsoUsb));
    else {
      const e = emptyNetwork(S.search);
      netNodes.push(emptyNode(e.title, e.text));
    }
  }
  fill($("local-list"), localNodes);
  fill($("net-list"), netNodes);
  drawn = { key, nodes, alsoUsb: alsoUsb.length };
  if (focusId !== null) {
    const again = document.querySelector('.card[data-id="' + CSS.escape(focusId) + '"] .card-main');
    if (again && !again.disabled && document.activeElement !== again) again.focus();
  }
  netState(alsoUsb.length);
  wakePulse();
}

function emptyNode(title, text) {
  return el("div", { class: "empty" }, el("div", { class: "empty-title", text: title }), el("div", { class: "empty-text", text }));
}

function alsoUsbNode(cards) {
  const n = alsoUsbNotice(S.search);
  const buttons = cards.map((card) => {
    const b = el("button", { type: "button", class: "link", text: card.name ? card.label + " “" + card.name + "”" : card.label });
    b.addEventListener("click", () => highlightCard(card.id));
    return b;
  });
  return el("div", { class: "empty notice" }, el("div", { class: "empty-title", text: n.title }), el("div", { class: "empty-text", text: n.text }), el("div", { class: "btn-row" }, ...buttons));
}

function highlightCard(id) {
  const node = document.querySelector('.card[data-id="' + CSS.escape(id) + '"]');
  if (!node) return;
  node.scrollIntoView({ block: "center" });
  const main = node.querySelector(".card-main");
  if (main && !main.disabled) main.focus();
  node.classList.add("highlight");
  setTimeout(() => node.classList.remove("highlight"), HIGHLIGHT_MS);
}

// ---- search line -----------------------------------------------------------

function netState(alsoUsb) {
  const line = $("search-line");
  const btn = $("search-btn");
  const search = S.search;
  const available = canSearch() && !!search;
  show(line, available);
  show(btn, available);
  show($("add-btn"), has("AddHost"));
  if (!available) return;
  const running = manualSearch || searchRunning(search);
  const l = searchLine(search, alsoUsb);
  setText(line, l.text);
  if (line.title !== l.title) line.title = l.title;
  setText(btn, running ? "✕ Cancel search" : "Search network");
}

async function searchNetwork() {
  hideBanner();
  if (manualSearch || searchRunning(S.search)) {
    await api.CancelSearch().catch(() => {});
    return;
  }
  manualSearch = true;
  netState(drawn ? drawn.alsoUsb : 0);
  const timer = setInterval(refreshCards, MANUAL_REFRESH_MS);
  try {
    S.search = await api.SearchNetwork();
  } catch (err) {
    showError(err);
  } finally {
    clearInterval(timer);
    manualSearch = false;
    await refreshCards();
    // The lists may be unchanged and not drawn again; the button is.
    netState(drawn ? drawn.alsoUsb : 0);
  }
}

// ---- the card menu -----------------------------------------------------------

export function closeMenu() {
  if (!menu) return false;
  menu.node.remove();
  menu = null;
  return true;
}

function toggleMenu(card, button, node) {
  const was = menu && menu.button === button;
  closeMenu();
  if (was) return;
  const entries = cardMenu(card);
  const items = [];
  const item = (text, fn) => {
    const b = el("button", { type: "button", role: "menuitem", text });
    b.addEventListener("click", () => {
      closeMenu();
      fn();
    });
    items.push(b);
  };
  if (entries.routes.includes("usb")) item("Connect over USB", () => openCard(card, node, "usb"));
  if (entries.routes.includes("wifi")) item("Connect over the network", () => openCard(card, node, "wifi"));
  if (entries.forget) item("Forget device", () => forgetCard(card));
  const box = el("div", { class: "menu", role: "menu" }, ...items);
  document.body.append(box);
  menu = { node: box, button };
  const r = button.getBoundingClientRect();
  const w = box.offsetWidth;
  const h = box.offsetHeight;
  const left = Math.max(8, Math.min(r.right - w, window.innerWidth - w - 8));
  const top = Math.max(8, Math.min(r.bottom + 4, window.innerHeight - h - 8));
  box.style.setProperty("left", left + "px");
  box.style.setProperty("top", top + "px");
  items[0].focus();
}

async function forgetCard(card) {
  const yes = await confirmBox(
    "Forget " + card.label + "?",
    "It is removed from the device list. It appears again when it is connected.",
    "Forget",
    true,
  );
  if (!yes) return;
  await act(() => api.Forget(card.id));
  await refreshCards();
}

// ---- connecting --------------------------------------------------------------

export async function openCard(card, node, route) {
  if (card.conn === "boot") {
    S.fwOnly = card.address;
    S.device = null;
    homeHooks.showDevice("device");
    return;
  }
  if (connecting !== null) return;
  connecting = card.id;
  hideBanner();
  if (node) {
    const fresh = cardNode(card);
    node.replaceWith(fresh);
    drawn = null;
    wakePulse();
  }
  try {
    const info = route ? await api.ConnectRoute(card.id, route) : await api.ConnectDevice(card.id);
    const status = await api.GetStatus();
    connecting = null;
    if (!info) {
      await refreshCards();
      return;
    }
    S.device = info;
    S.status = status || {};
    clearDeviceData();
    newContext();
    await homeHooks.afterConnect("control");
  } catch (err) {
    connecting = null;
    showError(err);
    await refreshCards();
  }
}

// ---- add by address ----------------------------------------------------------

function openAdd() {
  const dlg = $("add-dlg");
  setText(
    $("add-text"),
    "Enter the host name or IP address of the panel's WiFi controller (factory name " + FACTORY_HOST + ").",
  );
  const input = $("add-host");
  input.value = "";
  input.placeholder = FACTORY_HOST + " or " + EXAMPLE_ADDRESS;
  setText($("add-error"), "");
  $("add-ok").disabled = false;
  openDialog(dlg);
  input.focus();
}

async function addHost() {
  const dlg = $("add-dlg");
  const host = $("add-host").value.trim();
  if (!host) return;
  const gen = dlgGen(dlg);
  const ok = $("add-ok");
  ok.disabled = true;
  setText($("add-error"), "Contacting " + host + "…");
  try {
    const found = await api.AddHost(host);
    if (dlgGen(dlg) !== gen || !dlg.open) return;
    dlg.close();
    const name = found && found.name ? " “" + found.name + "”" : "";
    const product = (found && PRODUCT[found.product]) || "KR4";
    toast("Found " + product + name + " at " + host);
    await refreshCards();
  } catch (err) {
    if (dlgGen(dlg) !== gen || !dlg.open) return;
    setText($("add-error"), errText(err));
  } finally {
    if (dlgGen(dlg) === gen) ok.disabled = false;
  }
}

// ---- wiring ------------------------------------------------------------------

export function initHome() {
  $("search-btn").addEventListener("click", searchNetwork);
  $("add-btn").addEventListener("click", openAdd);
  $("add-ok").addEventListener("click", addHost);
  $("add-host").addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") {
      ev.preventDefault();
      addHost();
    }
  });
  document.addEventListener("pointerdown", (ev) => {
    if (menu && !menu.node.contains(ev.target) && ev.target !== menu.button) closeMenu();
  });
  window.addEventListener("resize", closeMenu);
  netState(0);
}

