// JSON helpers over nlohmann-json.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// Objects keep their members in the order they were set, so records are
// written in their field order.
using Json = nlohmann::ordered_json;

// Serialises j. Never throws on bad text: invalid UTF-8 becomes U+FFFD.
// "<", ">" and "&" in strings are written as \u003c, \u003e and \u0026, and
// U+2028 / U+2029 as \u2028 / \u2029, the standard escaping of the panel's
// files. indent < 0 gives the compact form.
std::string Dump(const Json& j, int indent = -1);

// The member of an object whose key equals `key` without regard to ASCII
// case; an exact match wins. nullptr when j is not an object or has none.
const Json* FindCI(const Json& j, std::string_view key);

// Parses text; nullopt-like discarded value on error (no exception).
Json ParseOrDiscarded(std::string_view text);

}  // namespace base
