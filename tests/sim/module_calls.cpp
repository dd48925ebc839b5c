#include "sim/module_calls.h"

#include <algorithm>

namespace sim {

namespace {

base::Json Refuse(const std::string& why) { return base::Json{{"ok", false}, {"error", why}}; }
base::Json Done() { return base::Json{{"ok", true}}; }

// The member `key` of `args` when it has the type of `fallback`, else `fallback`.
template <class T>
T Get(const base::Json& args, const char* key, T fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  try {
    return it->get<T>();
  } catch (const base::Json::exception&) {
    return fallback;
  }
}

bool Confirmed(const base::Json& args) {
  auto it = args.find("confirm");
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

base::Json ModuleCalls::DefaultSettings() {
  return base::Json{{"name", "Roof flat"},
                    {"hostname", "kr4-roof"},
                    {"ssid", "Observatory"},
                    {"manual_ip", false},
                    {"ip", ""},
                    {"mask", ""},
                    {"gateway", ""},
                    {"dns", ""},
                    {"alpaca", true},
                    {"led_auto_hide", false},
                    {"air_enabled", false},
                    {"air_reconnect", true},
                    {"air_brightness", 2048},
                    {"idle_enabled", false},
                    {"idle_minutes", 30},
                    {"air_host", ""},
                    {"air_mac", ""},
                    {"air_name", ""},
                    {"air_mdns", ""},
                    {"air_firmware", ""},
                    {"air_filter_enabled", false},
                    {"air_close_bias", false},
                    {"air_close_dark", true},
                    {"air_wheel_size", 7},
                    {"air_slot_brightness", {100, 200, 300, 400, 500, 600, 700, 800}}};
}

base::Json ModuleCalls::DefaultSections() {
  return base::Json{
      {"network", {{"mode", "station"}, {"ssid", "Observatory"}, {"ip", "192.168.1.40"}, {"rssi", -52}}},
      {"panel", {{"serial", "KR4-000123"}, {"healthy", true}}},
      {"presets", base::Json::array()},
      {"service", {{"uptime_s", 3600}, {"api_token", "t-11"}}},
      {"asiair", {{"connected", false}}},
      {"update", {{"phase", "idle"}}},
      {"diagnostics", {{"heap_free", 81234}}},
      {"debug", {{"enabled", false}}},
      {"status_led", {{"mode", "auto"}}},
      {"accessory_diagnostics", base::Json::object()},
  };
}

base::Json ModuleCalls::State(const base::Json& wanted) const {
  base::Json state{{"ok", true}, {"identity", identity}, {"version", version}, {"boot_id", bootId}};
  auto want = [&](const std::string& name) {
    if (!wanted.is_array()) return true;
    return std::find(wanted.begin(), wanted.end(), base::Json(name)) != wanted.end();
  };
  if (maintenance) state["maintenance"] = true;
  if (want("settings")) state["settings"] = settings;
  for (auto it = sections.begin(); it != sections.end(); ++it) {
    if (want(it.key())) state[it.key()] = it.value();
  }
  return state;
}

std::string ModuleCalls::Handle(std::string_view request) {
  base::Json env = base::ParseOrDiscarded(request);
  auto op = env.is_object() ? env.find("operation") : env.end();
  if (!env.is_object() || op == env.end() || !op->is_string()) {
    calls.push_back({"", base::Json()});
    return base::Dump(Refuse("invalid request"));
  }
  const std::string operation = op->get<std::string>();
  base::Json args = env.contains("args") ? env["args"] : base::Json::object();
  calls.push_back({operation, args});
  if (onCall) onCall(operation, *this);
  if (auto it = answers.find(operation); it != answers.end()) return it->second;
  return base::Dump(Answer(operation, args));
}

// A write that names the module and the panel binding it expects is refused
// when either is not the current one; null when it may go on.
base::Json ModuleCalls::CheckBinding(const base::Json& args) const {
  if (!args.is_object()) return Refuse("invalid arguments");
  if (args.contains("expected_module") && args["expected_module"] != identity) return Refuse("wrong module");
  if (args.contains("expected_panel")) {
    const base::Json& want = args["expected_panel"];
    const base::Json& have = sections.contains("panel") ? sections["panel"] : base::Json();
    for (const char* key : {"serial", "boot_id", "ownership_epoch"}) {
      if (!want.is_object() || !have.is_object() || !want.contains(key) || !have.contains(key) ||
          want[key] != have[key]) {
        return Refuse("panel binding changed");
      }
    }
  }
  return nullptr;
}

base::Json ModuleCalls::Answer(const std::string& operation, const base::Json& args) {
  if (operation == "state.read") {
    return State(args.is_object() && args.contains("sections") ? args["sections"] : base::Json());
  }
  // --- the combined configuration: its reading and its checked write ---
  if (operation == "settings.read") {
    return base::Json{{"ok", true},
                      {"identity", identity},
                      {"station_password_required", stationPasswordRequired},
                      {"settings", settings}};
  }
  if (operation == "settings.validate" || operation == "settings.set") {
    if (auto refused = CheckBinding(args); !refused.is_null()) return refused;
  }
  if (operation == "settings.validate") {
    for (auto it = args.begin(); it != args.end(); ++it) {
      const bool known = settings.contains(it.key()) || it.key() == "password" || it.key() == "ap_password" ||
                         it.key() == "expected_module" || it.key() == "expected_panel";
      if (!known) return Refuse("unknown setting " + it.key());
    }
    return Done();
  }
  if (operation == "settings.set") {
    if (!args.is_object() || args.empty()) return Refuse("nothing to change");
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (it.key() == "expected_module" || it.key() == "expected_panel") continue;
      const bool secret = it.key() == "password" || it.key() == "ap_password";
      if (!secret && !settings.contains(it.key())) return Refuse("unknown setting " + it.key());
      if (secret && !it.value().is_string()) return Refuse(it.key() + " must be a text");
    }
    for (auto it = args.begin(); it != args.end(); ++it) {
      if (it.key() == "expected_module" || it.key() == "expected_panel") continue;
      if (it.key() == "password") {
        password = it.value().get<std::string>();
      } else if (it.key() == "ap_password") {
        apPassword = it.value().get<std::string>();
      } else {
        settings[it.key()] = it.value();
      }
    }
    return Done();
  }
  if (operation == "ap_password.read") return base::Json{{"ok", true}, {"ap_password", apPassword}};
  if (operation == "wifi.scan") {
    return base::Json{{"ok", true},
                      {"networks", {{{"ssid", "Observatory"}, {"rssi", -52}, {"secure", true}},
                                    {{"ssid", "Guest"}, {"rssi", -80}, {"secure", false}}}}};
  }
  if (operation == "asiair.action" || operation == "debug.set") return Done();
  if (operation == "debug.read") return base::Json{{"ok", true}, {"debug", sections["debug"]}};
  if (operation == "network.reset" || operation == "module.reset" || operation == "module.restart") {
    if (!Confirmed(args)) return Refuse("confirmation required");
    if (operation == "module.restart") ++bootId;
    return Done();
  }
  if (operation == "update.status") return sections["update"];
  if (operation == "debug.export") {
    const std::string action = Get<std::string>(args, "action", "");
    if (action == "begin") {
      exportId = ++exports;
      return base::Json{{"ok", true},
                        {"export_id", exportId},
                        {"capture", {{"event_count", events.size()}, {"sample_count", summaries.size()}}}};
    }
    if (exportId == 0 || Get<std::uint32_t>(args, "export_id", 0) != exportId) return Refuse("no such export");
    if (action == "end") {
      exportId = 0;
      return Done();
    }
    const std::string kind = Get<std::string>(args, "kind", "");
    if (action != "page" || (kind != "events" && kind != "summaries")) return Refuse("bad export request");
    const base::Json& all = kind == "events" ? events : summaries;
    const std::size_t offset = Get<std::size_t>(args, "offset", 0);
    base::Json items = base::Json::array();
    for (std::size_t i = offset; i < all.size() && items.size() < pageSize; ++i) items.push_back(all[i]);
    const std::size_t next = offset + items.size();
    return base::Json{{"ok", true}, {"items", items}, {"next", next}, {"done", next >= all.size()}};
  }
  return Refuse("unknown operation " + operation);
}

}  // namespace sim
