/*
 * Helpers over nlohmann::ordered_json. Dump serialises with invalid UTF-8 replaced and then
 * escapes HTML-sensitive characters and the two Unicode line separators in the result. FindCI
 * tries an exact lookup before a case-blind scan. ParseOrDiscarded parses without throwing.
 */
#include "base/json.h"

#include <cctype>

namespace base {

std::string Dump(const Json& j, int indent) {
  // The escaping runs over the serialised text. Outside strings, JSON syntax uses none of <, > or
  // &, so each one found belongs to a key or a string value.
  std::string raw = j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

const Json* FindCI(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  // The exact key is tried first so that it wins over a case-folded match that comes earlier in
  // member order.
  if (auto it = j.find(std::string(key)); it != j.end()) return &*it;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

// With allow_exceptions set to false, bad input gives a value whose is_discarded() is true instead
// of throwing.
Json ParseOrDiscarded(std::string_view text) { return Json::parse(text, nullptr, false); }

}  // namespace base
