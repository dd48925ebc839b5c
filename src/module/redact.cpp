#include "module/redact.h"

#include <utility>
#include <vector>

#include "base/text.h"

namespace module {

bool IsSecretKey(std::string_view name) {
  const std::string lower = base::text::ToLower(name);
  for (const char* word : {"password", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

base::Json Redact(const base::Json& value) {
  // Each container of the copy is filled completely (its structured children
  // as empty placeholders) before its children are visited, so the pointers
  // kept for later stay valid.
  auto shell = [](const base::Json& v) {
    if (v.is_object()) return base::Json(base::Json::value_t::object);
    if (v.is_array()) return base::Json(base::Json::value_t::array);
    return v;
  };
  base::Json out = shell(value);
  std::vector<std::pair<const base::Json*, base::Json*>> todo{{&value, &out}};
  while (!todo.empty()) {
    auto [from, to] = todo.back();
    todo.pop_back();
    if (from->is_object()) {
      for (auto it = from->begin(); it != from->end(); ++it) {
        if (!IsSecretKey(it.key())) (*to)[it.key()] = shell(it.value());
      }
      // The copy holds the kept members in the same order.
      auto kept = to->begin();
      for (auto it = from->begin(); it != from->end(); ++it) {
        if (IsSecretKey(it.key())) continue;
        if (it.value().is_structured()) todo.emplace_back(&it.value(), &kept.value());
        ++kept;
      }
    } else if (from->is_array()) {
      for (const auto& item : *from) to->push_back(shell(item));
      for (std::size_t i = 0; i < from->size(); ++i) {
        if ((*from)[i].is_structured()) todo.emplace_back(&(*from)[i], &(*to)[i]);
      }
    }
  }
  return out;
}

}  // namespace module
