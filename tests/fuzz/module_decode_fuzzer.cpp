// Any bytes as the Wi-Fi module's answer: the check never crashes, accepts
// only objects no deeper than its limit, and the redacted copy holds no
// secret member at any depth. The settings rules and the configuration copy
// take whatever the answer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "module/envelope.h"
#include "module/redact.h"
#include "module/settings.h"

namespace {

bool HoldsSecret(const base::Json& v) {
  std::vector<const base::Json*> todo{&v};
  while (!todo.empty()) {
    const base::Json* at = todo.back();
    todo.pop_back();
    if (at->is_object()) {
      for (auto it = at->begin(); it != at->end(); ++it) {
        if (module::IsSecretKey(it.key())) return true;
        todo.push_back(&it.value());
      }
    } else if (at->is_array()) {
      for (const auto& item : *at) todo.push_back(&item);
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string operation = (data[0] & 1) != 0 ? "update.status" : "state.read";
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  module::Reply r = module::Decode(operation, bytes);
  if (r.answer.is_null()) {
    if (r.ok()) std::abort();  // no answer is always an error
    return 0;
  }
  if (!r.answer.is_object() || module::Depth(r.answer, module::kMaxAnswerDepth) > module::kMaxAnswerDepth) {
    std::abort();
  }
  const base::Json clean = module::Redact(r.answer);
  if (HoldsSecret(clean)) std::abort();
  (void)base::Dump(clean);
  if (auto settings = r.answer.find("settings"); settings != r.answer.end()) {
    (void)module::CheckSettings(*settings);
    (void)module::ModuleConfig(*settings);
  }
  (void)module::CheckSettings(r.answer);
  return 0;
}
