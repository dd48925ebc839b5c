// Typed reads of one member of a module answer: a member that is absent or
// of another type counts as absent (empty text, null object, false flag).
//
// Threads: pure functions, any thread. No locks.
#pragma once

#include <string>

#include "base/json.h"

namespace panel {

inline std::string textMember(const base::Json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

inline base::Json objectMember(const base::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? *it : base::Json();
}

inline bool flagMember(const base::Json& object, const char* name) {
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace panel
