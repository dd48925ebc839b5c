// The frame the Wi-Fi module's tabs share: what a tab shows while the module
// cannot be reached, is being read or is updating; the module save and
// operation helpers (each write is followed by a re-read); and the module
// form dialog. Passwords typed into a form stay in their input fields: they
// are read only when a save starts and are never kept, logged or toasted.

import { api } from "./bridge.js";
import { S, conn, ctxNow, feat, flashing, modSections, moduleRoute, usb } from "./state.js";
import { $, dlgGen, el, errText, openDialog, setText, show, toast } from "./helpers.js";
import { buildDialog, closeButton } from "./dlg.js";
import { loadModule } from "./shell.js";

const REREAD_MS = 600;
const MISSING_REREAD_MS = 1500;

const NO_BRIDGE = "This panel firmware cannot reach the Wi-Fi module over USB. Update the panel firmware, or connect over Wi-Fi.";
const NO_SESSION = ". No module session is active on the panel right now; check that the module is fitted and powered.";
const MAINTENANCE = "A firmware update is running on the Wi-Fi module. Settings cannot be changed until it finishes.";
const OVER_USB = "Managed through the panel's USB connection — no network access to the module is needed.";

export const moduleSettings = () => (S.module && S.module.settings) || {};
export const moduleMaintenance = () => !!(S.module && S.module.maintenance === true);
// Every control of the tabs is disabled while the module or the panel installs firmware.
export const moduleLocked = () => moduleMaintenance() || flashing();

export function moduleStateText() {
  if (conn() === "wifi") return "Connected";
  if (S.device && S.device.accessory === "WIFI") return "Connected to the panel";
  if (S.device && S.device.module === "not_fitted") return "Not fitted";
  if (S.device && S.device.module === "expected") return "Unavailable";
  return "Not known";
}

// ---- re-reads --------------------------------------------------------------------

// The module's settings shown now came from a read started after read number seq.
export const settingsReadAfter = (seq) => ((S.modMeta && S.modMeta.seqs && S.modMeta.seqs.settings) ?? -1) > seq;

let rereadTimer = 0;

// One module read REREAD_MS after a write, in the context of the write.
export function rereadSoon(ctx) {
  clearTimeout(rereadTimer);
  rereadTimer = setTimeout(() => {
    rereadTimer = 0;
    if (ctxNow() === ctx) loadModule(true);
  }, REREAD_MS);
}

// Saves a settings patch. Throws the module's error; answers false when the
// context ended meanwhile (nothing toasted).
export async function moduleSave(patch, text = "Saved to the Wi-Fi module") {
  const ctx = ctxNow();
  try {
    await api.ModuleSettings(patch);
  } finally {
    if (ctxNow() === ctx) rereadSoon(ctx);
  }
  if (ctxNow() !== ctx) return false;
  if (text) toast(text);
  return true;
}

// Runs one module operation and answers its result.
export async function moduleOp(op, args, text) {
  const ctx = ctxNow();
  let answer;
  try {
    answer = await api.ModuleOp(op, args || {});
  } finally {
    if (ctxNow() === ctx) rereadSoon(ctx);
  }
  if (ctxNow() === ctx && text) toast(text);
  return answer;
}

// ---- the common frame --------------------------------------------------------------

const frames = {};
const entries = { asiair: 0, alpaca: 0, wifi: 0 };

// The shell calls this when a tab is entered: a module tab is built afresh.
export function enterModuleTab(tab) {
  if (Object.hasOwn(entries, tab)) entries[tab] += 1;
}

function frameMessage(tab) {
  if (!moduleRoute()) {
    if (usb() && !feat().moduleBridge) return NO_BRIDGE;
    return "Wi-Fi module " + moduleStateText().toLowerCase() + NO_SESSION;
  }
  const missing = modSections(tab).some((s) => !S.module || S.module[s] === undefined);
  if (!missing) return "";
  if (S.moduleLoading === 0 && performance.now() - (S.moduleAt ?? -Infinity) > MISSING_REREAD_MS) loadModule(true);
  return S.moduleError ? "The Wi-Fi module could not be read: " + S.moduleError : "Reading the Wi-Fi module…";
}

// Draws the frame of a module tab. The body is built by build() once per
// device context, route, maintenance state and entry of the tab, and then
// only updated, so that typed text and focus survive refreshes. Answers
// false when the tab shows a message in place of its body.
export function renderModuleTab(tab, build) {
  let f = frames[tab];
  if (!f) {
    f = {
      msg: el("p", { class: "module-msg muted", id: tab + "-msg" }),
      maint: el("p", { class: "notice", id: tab + "-maint", text: MAINTENANCE }),
      usb: el("p", { class: "muted small", id: tab + "-usb", text: OVER_USB }),
      body: el("div", { class: "module-body", id: tab + "-body" }),
      key: null,
    };
    $("tab-" + tab).append(f.msg, f.maint, f.usb, f.body);
    frames[tab] = f;
  }
  const message = frameMessage(tab);
  setText(f.msg, message);
  show(f.msg, !!message);
  show(f.maint, !message && moduleLocked());
  show(f.usb, !message && usb());
  show(f.body, !message);
  if (message) return false;
  const key = [ctxNow(), conn(), moduleMaintenance(), entries[tab]].join("|");
  if (f.key !== key) {
    f.key = key;
    f.body.replaceChildren(...build());
  }
  return true;
}

// ---- small pieces the tabs share ---------------------------------------------------

export function card(id, title, ...children) {
  const badge = el("span", { class: "badge", id: id + "-badge" });
  return { node: el("article", { class: "card-box", id }, el("h2", {}, title + " ", badge), ...children), badge };
}

export function badge(node, text, kind) {
  setText(node, text);
  const cls = "badge " + kind;
  if (node.getAttribute("class") !== cls) node.setAttribute("class", cls);
}

// A detail row: {row, value}. The label and the value are paragraphs: as
// bare spans laid out in the row's flex box they would not reach the
// accessibility tree, and a screen reader would skip the row.
export function detail(label, id) {
  const value = el("p", { class: "detail-value", id });
  return { row: el("div", { class: "detail" }, el("p", { class: "detail-label", text: label }), value), value };
}

// A switch with its label: {row, input, label}.
export function switchRow(id, text) {
  const input = el("input", { type: "checkbox", role: "switch", id });
  const label = el("label", { for: id, id: id + "-label", text });
  return { row: el("div", { class: "switch-row" }, input, label), input, label };
}

export function setChecked(input, on) {
  if (input.checked !== !!on) input.checked = !!on;
}

export function setDisabled(node, off) {
  if (node.disabled !== !!off) node.disabled = !!off;
}

// Empties every password input under the node.
export function clearPasswords(node) {
  for (const input of node.querySelectorAll("input[data-secret]")) input.value = "";
}

// A password input with a show/hide eye: {row, input}.
export function secretInput(id, attrs = {}) {
  const input = el("input", { type: "password", id, autocomplete: "off", spellcheck: "false", "data-secret": "", ...attrs });
  const eye = el("button", { type: "button", class: "eye", id: id + "-eye", "aria-pressed": "false", "aria-label": "Show password", text: "Show" });
  eye.addEventListener("click", () => {
    const showing = input.type === "text";
    input.type = showing ? "password" : "text";
    eye.setAttribute("aria-pressed", showing ? "false" : "true");
    eye.setAttribute("aria-label", showing ? "Show password" : "Hide password");
    eye.textContent = showing ? "Show" : "Hide";
  });
  return { row: el("div", { class: "secret" }, input, eye), input, eye };
}

// ---- the module form dialog ----------------------------------------------------------

let formDlg = null;
let formState = null; // {gen, ctx, inputs}

function formField(f) {
  const id = "module-form-" + f.key;
  const hint = el("p", { class: "muted small", id: id + "-hint", text: f.help || "" });
  let input;
  let node;
  if (f.type === "switch") {
    const s = switchRow(id, f.label);
    s.input.checked = !!f.value;
    return { key: f.key, type: f.type, input: s.input, node: el("div", { class: "field" }, s.row, hint) };
  }
  if (f.type === "choice") {
    input = el("select", { id });
    for (const [value, label] of f.options) input.append(el("option", { value, text: label }));
    input.value = String(f.value ?? "");
    node = input;
  } else if (f.type === "password") {
    const s = secretInput(id, { maxlength: f.maxlength });
    input = s.input;
    node = s.row;
  } else {
    input = el("input", { type: "text", id, autocomplete: "off", spellcheck: "false", maxlength: f.maxlength });
    if (f.type === "number") input.setAttribute("inputmode", "numeric");
    input.value = String(f.value ?? "");
    node = input;
  }
  input.setAttribute("aria-describedby", hint.id);
  return { key: f.key, type: f.type, input, node: el("div", { class: "field" }, el("label", { for: id, text: f.label }), node, hint) };
}

function ensureFormDialog() {
  if (formDlg) return formDlg;
  const body = el("div", { id: "module-form-body" });
  const save = el("button", { type: "button", class: "primary", id: "module-form-save", text: "Save" });
  formDlg = buildDialog("module-form", "", [body], [closeButton("Cancel"), save]);
  formDlg.addEventListener("close", () => clearPasswords(formDlg));
  save.addEventListener("click", submitForm);
  return formDlg;
}

// Opens the module form: {title, fields: [{key, label, type, help, value,
// maxlength, options}], saveLabel, check(values) -> error text, save(values)}.
// Only the same opening in the same device context is closed on success or
// shown the error; closing it empties its password fields.
export function formDialog(spec) {
  const dlg = ensureFormDialog();
  const fields = spec.fields.map(formField);
  $("module-form-body").replaceChildren(...fields.map((f) => f.node));
  setText($("module-form-title"), spec.title);
  setText($("module-form-save"), spec.saveLabel || "Save");
  setText($("module-form-error"), "");
  $("module-form-save").disabled = false;
  const gen = openDialog(dlg);
  formState = { gen, ctx: ctxNow(), fields, spec, saving: false };
  const first = fields[0];
  if (first) first.input.focus();
  return gen;
}

// The form belongs to the device view of one context.
export function checkFormDialog() {
  if (formState && formDlg && formDlg.open && (formState.ctx !== ctxNow() || S.view !== "device")) closeFormDialog();
}

// The passwords go at once, not only when the dialog's close event comes.
export function closeFormDialog() {
  if (!formDlg || !formDlg.open) return;
  clearPasswords(formDlg);
  formDlg.close("cancel");
}

async function submitForm() {
  const st = formState;
  if (!st || st.saving || dlgGen(formDlg) !== st.gen) return;
  const values = {};
  for (const f of st.fields) values[f.key] = f.type === "switch" ? f.input.checked : f.input.value;
  const error = st.spec.check ? st.spec.check(values) : "";
  if (error) {
    setText($("module-form-error"), error);
    return;
  }
  setText($("module-form-error"), "");
  const locked = [...st.fields.map((f) => f.input), $("module-form-save")].filter((n) => !n.disabled);
  for (const n of locked) n.disabled = true;
  st.saving = true;
  let failure = null;
  try {
    await st.spec.save(values);
  } catch (err) {
    failure = err;
  }
  st.saving = false;
  if (formState !== st || dlgGen(formDlg) !== st.gen || ctxNow() !== st.ctx || !formDlg.open) return;
  for (const n of locked) n.disabled = false;
  if (failure) setText($("module-form-error"), errText(failure));
  else formDlg.close("ok");
}
