// The Wi-Fi module's firmware install through the panel's bridge: the
// update session on the module, the envelope through the panel's bulk
// channel, the validation, the commit, the wait for the module's return and
// the proofs that the new firmware runs.
#include "panel/module_install.h"

#include <limits>

#include "kr4/field.h"
#include "module/settings.h"

namespace panel {

namespace {

bool Flag(const base::Json& section, const char* name) {
  auto it = section.find(name);
  return it != section.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

base::Result<ComponentEnvelope> componentEnvelope(const base::Json& update, const sysbundle::Bundle& bundle,
                                                  std::uint8_t selection) {
  if (!update.is_object()) return base::Error("the Wi-Fi module did not report its update capabilities");
  if (Flag(update, "signed_component_stream")) {
    auto env = bundle.EnvelopeV2(selection);
    if (!env) return env.error();
    return ComponentEnvelope{std::move(*env), "components-v2"};
  }
  if (Flag(update, "signed_updates_required")) {
    return base::Error("the Wi-Fi module requires signed updates but offers no signed transport");
  }
  if (Flag(update, "component_stream")) {
    auto env = bundle.Envelope(selection);
    if (!env) return env.error();
    return ComponentEnvelope{std::move(*env), "components-v1"};
  }
  return base::Error("this Wi-Fi module firmware does not accept component updates");
}

std::string bootOf(const base::Json& state) {
  if (!state.is_object()) return "";
  auto it = state.find("boot_id");
  if (it == state.end() || !it->is_number()) return "";
  auto n = module::WholeNumber(*it);
  if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return "";
  return std::to_string(*n);
}

std::string accessorySession(session::Session& sess) {
  auto reply = sess.Cmd("GACC");
  if (!reply || kr4::Field(*reply, "mode") != "WIFI") return "";
  return kr4::Field(*reply, "session");
}

}  // namespace panel
