#include "app/clean_json.h"

#include "base/utf8.h"

namespace app {

namespace {

std::string Clean(const std::string& s) { return base::utf8::Valid(s) ? s : base::utf8::Sanitize(s); }

}  // namespace

base::Json Sanitized(const base::Json& j) {
  if (j.is_string()) return Clean(j.get_ref<const std::string&>());
  if (j.is_array()) {
    base::Json out = base::Json::array();
    for (const base::Json& e : j) out.push_back(Sanitized(e));
    return out;
  }
  if (j.is_object()) {
    base::Json out = base::Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) out[Clean(it.key())] = Sanitized(it.value());
    return out;
  }
  return j;
}

}  // namespace app
