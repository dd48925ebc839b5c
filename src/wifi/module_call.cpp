// The Wi-Fi module's own JSON operations over its HTTP API.
#include "module/envelope.h"
#include "session/errors.h"
#include "wifi/device.h"
#include "wifi/job.h"

namespace wifi {
namespace {

constexpr const char* kModulePath = "/api/v2/module";

// A module answer that says it refused: an object whose "ok" is false.
bool Refused(const std::string& body) {
  base::Json j = base::ParseOrDiscarded(body);
  if (!j.is_object()) return false;
  auto ok = j.find("ok");
  return ok != j.end() && ok->is_boolean() && !ok->get<bool>();
}

}  // namespace

module::Reply Device::ModuleCall(const std::string& operation, const base::Json& args,
                                 std::chrono::nanoseconds timeout) {
  if (Closed()) return {nullptr, session::ErrNotConnected};
  const base::Json body{{"operation", operation}, {"args", args.is_null() ? base::Json::object() : args}};
  log("tx", "module " + operation);
  auto r = c_->PostAnswer(budget(timeout), kModulePath, body, timeout);
  // A refusal carries the module's answer, whatever status it came with.
  if (r && Refused(r->body)) {
    module::Reply reply = module::Decode(operation, r->body);
    log("error", "module " + operation + ": " + LogSafe(reply.error.error().text()));
    return reply;
  }
  if (r && r->code >= 200 && r->code <= 299) return module::Decode(operation, r->body);
  const base::Error err = r ? c_->Refusal(*r) : r.error();
  log("error", "module " + operation + ": " + LogSafe(err.text()));
  return {nullptr, err};
}

}  // namespace wifi
