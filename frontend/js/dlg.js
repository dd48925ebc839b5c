// Dialogs made by the editors when the page starts: the same structure as
// the dialogs written into the page (heading, body, error line, buttons).

import { el } from "./helpers.js";

// A button that closes its dialog with `value`.
export function closeButton(label, value = "cancel") {
  const b = el("button", { type: "button", "data-close": value, text: label });
  b.addEventListener("click", () => b.closest("dialog").close(value));
  return b;
}

// Builds and attaches <dialog id=id> with a heading, the body nodes, an error
// line (id + "-error") and the buttons.
export function buildDialog(id, title, body, buttons) {
  const heading = el("h2", { id: id + "-title", text: title });
  const error = el("p", { class: "dlg-error", id: id + "-error", role: "alert" });
  const dlg = el(
    "dialog",
    { id, "aria-labelledby": id + "-title" },
    heading,
    ...body,
    error,
    el("div", { class: "dlg-buttons" }, ...buttons),
  );
  document.body.append(dlg);
  return dlg;
}

// A labelled text field with a hint line: {row, input, hint}.
export function field(id, label, hintText, attrs = {}) {
  const input = el("input", { type: "text", id, autocomplete: "off", spellcheck: "false", ...attrs });
  const hint = el("p", { class: "muted small", id: id + "-hint", text: hintText || "" });
  input.setAttribute("aria-describedby", hint.id);
  const row = el("div", { class: "field" }, el("label", { for: id, text: label }), input, hint);
  return { row, input, hint };
}
