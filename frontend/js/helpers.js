// Shared page helpers: building elements, the error banner, toasts, user
// actions, dialogs and the reporting of errors to the program's log.
// Outside text (names, serials, errors) only ever goes in through
// textContent or attribute values, never as markup.

import { api } from "./bridge.js";
import { errText } from "./format.js";
import { S, ctxNow } from "./state.js";

export { errText };

export const $ = (id) => document.getElementById(id);

// el("div", {class: "x", title: t}, child, "text", ...): an element.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") node.className = v;
    else if (k === "text") node.textContent = v;
    else node.setAttribute(k, v === true ? "" : String(v));
  }
  for (const c of children) {
    if (c === undefined || c === null || c === false) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

export function setText(node, text) {
  const t = String(text ?? "");
  if (node.textContent !== t) node.textContent = t;
}

// The setters below write only what differs, so a redraw that changes
// nothing leaves the page's style and layout untouched.
export function show(node, visible) {
  if (node.hidden !== !visible) node.hidden = !visible;
}

export function setClass(node, cls) {
  if (node.getAttribute("class") !== cls) node.setAttribute("class", cls);
}

export function setAttr(node, name, value) {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

// ---- redraw ----------------------------------------------------------------

let renderer = () => {};
export function setRenderer(fn) {
  renderer = fn;
}
export function redraw() {
  renderer();
}

// Buttons held disabled by a running action; the views keep them so.
const held = new WeakSet();
export function setEnabled(button, on) {
  const off = !on || held.has(button);
  if (button.disabled !== off) button.disabled = off;
}

// ---- start-up marks -----------------------------------------------------------

// Marks a step of the page's start on its timeline (performance marks, read
// by tools/measure_page.js), the first time only, so that the marks stay few.
const marked = new Set();
export function markOnce(name) {
  if (marked.has(name)) return;
  marked.add(name);
  performance.mark(name);
}

// ---- log and banner ----------------------------------------------------------

export function uilog(text) {
  api.UILog(String(text)).catch(() => {});
}

export function showBanner(text) {
  setText($("banner-text"), text);
  $("banner").hidden = false;
}

export function hideBanner() {
  $("banner").hidden = true;
}

export function showError(err) {
  const text = errText(err);
  showBanner(text);
  uilog("error: " + text);
}

export function installErrorReporting() {
  window.addEventListener("error", (ev) => {
    const message = ev.message || errText(ev.error);
    uilog("script error: " + message + " @" + ev.lineno);
    showBanner("Internal error: " + message);
  });
  window.addEventListener("unhandledrejection", (ev) => {
    uilog("unhandled: " + errText(ev.reason));
  });
  $("banner-dismiss").addEventListener("click", hideBanner);
}

// ---- toasts ----------------------------------------------------------------

export function toast(text, kind) {
  const err = kind === "err";
  const node = el(
    "div",
    { class: err ? "toast err" : "toast", role: err ? "alert" : "status" },
    el("span", { class: "toast-icon", "aria-hidden": "true", text: err ? "!" : "✓" }),
    el("p", { class: "toast-text", text }),
  );
  $("toasts").append(node);
  setTimeout(() => node.remove(), err ? 6000 : 3000);
  return node;
}

// ---- user actions ------------------------------------------------------------

// Runs one user action. An answer that arrives after the device context has
// ended shows nothing. Its error goes to the banner unless report takes it.
export async function act(fn, button, report = showError) {
  hideBanner();
  S.pending += 1;
  const ctx = ctxNow();
  if (button) {
    held.add(button);
    button.disabled = true;
  }
  try {
    await fn();
  } catch (err) {
    if (ctxNow() === ctx) report(err);
  } finally {
    S.pending -= 1;
    if (button) {
      held.delete(button);
      if (ctxNow() === ctx) button.disabled = false;
    }
    redraw();
  }
}

// ---- dialogs ---------------------------------------------------------------

export const anyDialogOpen = () => document.querySelector("dialog[open]") !== null;

export const dlgGen = (dlg) => Number(dlg.dataset.gen || 0);

// Opens a modal dialog; every opening is a new generation of it.
export function openDialog(dlg) {
  dlg.dataset.gen = String(dlgGen(dlg) + 1);
  dlg.returnValue = "";
  if (!dlg.open) {
    coverDialogsBehind(dlg);
    dlg.showModal();
  }
  return dlgGen(dlg);
}

// A dialog opened over others (a question over an editor) leaves them out of
// the accessibility tree until it closes: the web view keeps a dialog behind
// the top one in the tree, and a screen reader would read its lines with the
// question. Not inert: closing the top dialog gives the focus back into the
// one behind before its "close" event comes.
function coverDialogsBehind(dlg) {
  dlg.removeAttribute("aria-hidden");
  const behind = [...document.querySelectorAll("dialog[open]")].filter((d) => d !== dlg && !d.hasAttribute("aria-hidden"));
  if (behind.length === 0) return;
  for (const d of behind) d.setAttribute("aria-hidden", "true");
  dlg.addEventListener("close", () => {
    for (const d of behind) d.removeAttribute("aria-hidden");
  }, { once: true });
}

// The confirmation box: true only for its own button.
export function confirmBox(title, text, label, danger) {
  const dlg = $("confirm-dlg");
  setText($("confirm-title"), title);
  setText($("confirm-text"), text);
  const ok = $("confirm-ok");
  setText(ok, label);
  ok.classList.toggle("danger", !!danger);
  openDialog(dlg);
  const gen = dlgGen(dlg);
  ok.focus();
  return new Promise((resolve) => {
    dlg.addEventListener(
      "close",
      () => resolve(dlgGen(dlg) === gen && dlg.returnValue === "ok"),
      { once: true },
    );
  });
}

export function installDialogs() {
  for (const btn of document.querySelectorAll("dialog [data-close]")) {
    btn.addEventListener("click", () => btn.closest("dialog").close(btn.dataset.close));
  }
}
