/*
 * Wraps a module operation in a JSON envelope, sends it through the Mailbox's carrier and checks
 * the answer bytes. Decode parses them, bounds their nesting with Depth, and turns ok:false into
 * an error while keeping the answer.
 */
#include "module/envelope.h"

#include <utility>
#include <vector>

namespace module {

namespace {
constexpr const char* kRefused = "the Wi-Fi module refused the operation";
}

std::string Envelope(const std::string& operation, const base::Json& args) {
  base::Json env = base::Json::object();
  env["operation"] = operation;
  // A null args becomes {} so that the module always receives an object.
  env["args"] = args.is_null() ? base::Json::object() : args;
  return base::Dump(env);
}

// Counts the nesting of objects and arrays using an explicit stack rather than recursion;
// {"a":[1]} has depth 2 and a scalar has 0. It returns early once the depth passes limit.
int Depth(const base::Json& value, int limit) {
  int deepest = 0;
  std::vector<std::pair<const base::Json*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    for (const auto& child : *v) {
      if (child.is_structured()) todo.emplace_back(&child, depth);
    }
  }
  return deepest;
}

Reply Decode(const std::string& operation, std::string_view bytes) {
  base::Json answer = base::ParseOrDiscarded(bytes);
  if (!answer.is_object() || Depth(answer, kMaxAnswerDepth) > kMaxAnswerDepth) return {base::Json(), ErrModuleInvalid};
  // update.status answers carry a string "phase" instead of "ok", so they are checked for that
  // alone.
  if (operation == "update.status") {
    auto phase = answer.find("phase");
    if (phase == answer.end() || !phase->is_string()) return {base::Json(), ErrModuleInvalid};
    return {std::move(answer), base::Ok()};
  }
  auto ok = answer.find("ok");
  if (ok == answer.end() || !ok->is_boolean()) return {base::Json(), ErrModuleInvalid};
  if (ok->get<bool>()) return {std::move(answer), base::Ok()};
  // A refusal without a nonempty error text falls back to the fixed message.
  std::string text = kRefused;
  if (auto err = answer.find("error"); err != answer.end() && err->is_string() && !err->get<std::string>().empty()) {
    text = err->get<std::string>();
  }
  return {std::move(answer), base::Error(std::move(text))};
}

Reply Mailbox::ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds timeout) {
  auto bytes = carrier_(Envelope(operation, args), timeout);
  if (!bytes) return {base::Json(), bytes.error()};
  return Decode(operation, *bytes);
}

}  // namespace module
