// The route switch on the Information section: when the open panel's card
// shows its other route usable, the user can reopen the panel over it.

import { api } from "./bridge.js";
import { S, busy, clearDeviceData, conn, ctxNow, newContext } from "./state.js";
import { $, act, confirmBox, setEnabled, setText, show, toast } from "./helpers.js";

// What the shell does after a connect; it fills this in when it starts, so
// that this part stands below the shell.
export const routeHooks = { afterConnect: async () => {} };

const now = () => performance.now();
const READ_EVERY_MS = 5000;
const LOOK_MS = 500;

let lastRead = -Infinity;
let reading = false;
let timer = 0;

// Reads the list again, at most every 5 s, while Information is shown.
export async function routeTick() {
  if (S.view !== "device" || S.tab !== "device" || S.sec !== "info" || !S.device) return;
  if (reading || now() - lastRead < READ_EVERY_MS) return;
  reading = true;
  lastRead = now();
  const ctx = ctxNow();
  try {
    const cards = (await api.Devices()) || [];
    if (ctxNow() !== ctx) return;
    S.routeCards = { ctx, cards };
    drawRouteSwitch();
  } catch {
    // the last list stays
  } finally {
    reading = false;
  }
}

// While Information is shown the list is read again 5 s after each read,
// by one timer that sleeps in between (and looks again no sooner than
// LOOK_MS after it last looked, whatever stopped that read).
export function keepRouteReads(wanted) {
  if (!wanted) {
    clearTimeout(timer);
    timer = 0;
  } else if (!timer) {
    nextRead();
  }
}

function nextRead() {
  const id = setTimeout(async () => {
    await routeTick();
    if (timer === id) nextRead();
  }, Math.max(LOOK_MS, lastRead + READ_EVERY_MS - now()));
  timer = id;
}

function otherRoute() {
  return conn() === "usb" ? "wifi" : "usb";
}

function offered() {
  if (!S.routeCards || S.routeCards.ctx !== ctxNow()) return false;
  const card = S.routeCards.cards.find((c) => c.id === S.device.cardId);
  return !!card && (card.routes || []).some((r) => r.kind === otherRoute() && r.present && !r.note);
}

export function drawRouteSwitch() {
  const box = $("route-box");
  show(box, !!S.device && !S.fwOnly);
  if (!S.device || S.fwOnly) return;
  const wifi = conn() === "wifi";
  setText($("route-line"), (wifi ? "Connected over Wi-Fi (" : "Connected over USB (") + S.device.address + ")");
  const can = offered();
  let text = "";
  if (!wifi && S.status.wifiActive) text = "Wi-Fi is also connected. USB commands take precedence.";
  else if (can) text = "The same panel and settings are available on either route.";
  else if (wifi) text = "Connect a USB cable to use the panel over USB as well.";
  setText($("route-text"), text);
  const btn = $("route-btn");
  show(btn, can);
  setText(btn, otherRoute() === "wifi" ? "Use Wi-Fi" : "Use USB");
  setEnabled(btn, can && !busy());
}

function switchRoute(button) {
  const route = otherRoute();
  const toWifi = route === "wifi";
  const ctx = ctxNow();
  const cardId = S.device.cardId;
  return act(async () => {
    const yes = await confirmBox(
      toWifi ? "Use the Wi-Fi connection?" : "Use the USB connection?",
      "The current connection is closed and the panel is opened again over " +
        (toWifi ? "its Wi-Fi module." : "USB.") +
        " Nothing running is resumed.",
      "Switch",
    );
    if (!yes || ctxNow() !== ctx) return;
    const info = await api.ConnectRoute(cardId, route);
    const status = await api.GetStatus();
    if (info) S.device = info;
    S.status = status || {};
    clearDeviceData();
    newContext();
    lastRead = -Infinity;
    await routeTick();
    await routeHooks.afterConnect(S.tab, true);
    toast(toWifi ? "Connected over Wi-Fi" : "Connected over USB");
  }, button);
}

export function initRoute() {
  $("route-btn").addEventListener("click", (ev) => switchRoute(ev.currentTarget));
}
