/*
 * Repairs JSON values whose strings or object keys are not valid UTF-8. SanitizeInPlace works down
 * through arrays and objects, and Sanitized runs it on a copy.
 */
#include "app/clean_json.h"

#include "base/utf8.h"

namespace app {

namespace {

std::string Clean(const std::string& s) { return base::utf8::Valid(s) ? s : base::utf8::Sanitize(s); }

}  // namespace

base::Json Sanitized(const base::Json& j) {
  base::Json out = j;
  SanitizeInPlace(out);
  return out;
}

void SanitizeInPlace(base::Json& j) {
  if (j.is_string()) {
    auto& s = j.get_ref<std::string&>();
    if (!base::utf8::Valid(s)) s = base::utf8::Sanitize(s);
    return;
  }
  if (j.is_array()) {
    for (base::Json& e : j) SanitizeInPlace(e);
    return;
  }
  if (!j.is_object()) return;
  bool keysValid = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    SanitizeInPlace(it.value());
    keysValid = keysValid && base::utf8::Valid(it.key());
  }
  if (keysValid) return;
  // A key with invalid bytes: the object is rebuilt under repaired keys.
  base::Json out = base::Json::object();
  // A key can't be changed in place, so the values, already repaired, move into a new object. Keys
  // that repair to the same text keep the value visited last.
  for (auto it = j.begin(); it != j.end(); ++it) out[Clean(it.key())] = std::move(it.value());
  j = std::move(out);
}

}  // namespace app
