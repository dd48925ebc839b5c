/*
 * Builds the texts exchanged with a web page: the user script that sets up window.kr4bridge, the
 * parsing of what the page posts, and the script texts that answer calls and deliver events. Every
 * value spliced into a script goes through AsciiJson, and every host script names a document id so
 * that a page other than the calling one ignores it.
 */
#include "wl/bridge.h"

namespace wl {

// Compact with no indentation, ASCII only, and invalid UTF-8 replaced instead of throwing, so the
// text is one line that can be spliced into a script.
std::string AsciiJson(const base::Json& j) { return j.dump(-1, ' ', true, base::Json::error_handler_t::replace); }

namespace {

// The head stops right after Object.freeze(; BridgeScript appends the JSON list of operation names
// and kScriptTail closes the call. The early return keeps a second run in the same window from
// redefining the bridge; doc is a per-load id that settle and emit compare against.
constexpr std::string_view kScriptHead = R"JS((() => {
  "use strict";
  if (window.kr4bridge) return;
  const channel = window.webkit.messageHandlers.kr4;
  const send = (message) => channel.postMessage(JSON.stringify(message));
  const doc = Date.now().toString(36) + "-" + Math.random().toString(36).slice(2);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const ops = Object.freeze()JS";

constexpr std::string_view kScriptTail = R"JS();
  const bridge = Object.freeze({
    call(op, ...args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          send({ doc, id, op: String(op), args });
        } catch (e) {
          pending.delete(id);
          reject(e);
        }
      });
    },
    on(name, fn) {
      if (typeof fn !== "function") throw new TypeError("kr4bridge.on needs a function");
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      listeners.get(key).push(fn);
    },
    ready() {
      send({ doc, ready: true });
    },
    ops,
  });
  const host = Object.freeze({
    settle(d, id, ok, value) {
      if (d !== doc) return;
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(new Error(value));
    },
    emit(d, batch) {
      if (d !== doc) return;
      for (const [name, payload] of batch) {
        for (const fn of (listeners.get(name) || []).slice()) {
          try {
            fn(payload);
          } catch (e) {
            console.error(e);
          }
        }
      }
    },
  });
  Object.defineProperty(window, "kr4bridge", { value: bridge, enumerable: true });
  Object.defineProperty(window, "__kr4host", { value: host });
})();
)JS";

}  // namespace

std::string BridgeScript(const std::vector<std::string>& ops) {
  base::Json names = base::Json::array();
  for (const auto& op : ops) names.push_back(op);
  std::string out(kScriptHead);
  out += AsciiJson(names);
  out += kScriptTail;
  return out;
}

std::optional<PageMessage> ParseMessage(std::string_view text) {
  base::Json j = base::ParseOrDiscarded(text);
  if (!j.is_object()) return std::nullopt;
  PageMessage m;
  auto doc = j.find("doc");
  if (doc == j.end() || !doc->is_string()) return std::nullopt;
  m.doc = doc->get<std::string>();
  // A ready message must carry exactly true and needs no id or op. A call needs an integer id (1.5
  // fails) and a text op; args, when present, must be a list, otherwise the default empty list
  // stays.
  if (auto ready = j.find("ready"); ready != j.end()) {
    if (*ready != true) return std::nullopt;
    m.ready = true;
    return m;
  }
  auto id = j.find("id");
  auto op = j.find("op");
  if (id == j.end() || !id->is_number_integer() || op == j.end() || !op->is_string()) return std::nullopt;
  m.id = id->get<std::int64_t>();
  m.op = op->get<std::string>();
  if (auto args = j.find("args"); args != j.end()) {
    if (!args->is_array()) return std::nullopt;
    m.args = std::move(*args);
  }
  return m;
}

// E.g. doc "a1", id 7, value 3 gives window.__kr4host.settle("a1",7,true,3);void 0; and an error
// text instead rejects the page's promise with an Error. The trailing void 0 makes the script's
// completion value undefined.
std::string SettleScript(const std::string& doc, std::int64_t id, const CallResult& result) {
  std::string out = "window.__kr4host.settle(" + AsciiJson(doc) + "," + std::to_string(id) + ",";
  if (result.error) {
    out += "false," + AsciiJson(*result.error);
  } else {
    out += "true," + AsciiJson(result.value);
  }
  out += ");void 0;";
  return out;
}

std::string EncodeEvent(const std::string& name, const base::Json& payload) {
  // ["name",payload] written straight out: the payload is not copied into
  // an array first.
  std::string out = "[";
  out += AsciiJson(name);
  out += ',';
  out += AsciiJson(payload);
  out += ']';
  return out;
}

// The events are already JSON texts from EncodeEvent and are joined as they are, forming the list
// of [name,payload] pairs that emit walks; an empty batch gives [].
std::string EmitScript(const std::string& doc, const std::vector<std::string>& events) {
  std::string out = "window.__kr4host.emit(" + AsciiJson(doc) + ",[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    out += events[i];
  }
  out += "]);void 0;";
  return out;
}

}  // namespace wl
