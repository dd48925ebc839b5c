/*
 * Simulates the Wi-Fi module behind the mailbox. Handle parses each JSON request, records it in
 * `calls`, runs the onCall hook and returns a stored answer if the operation has one, else
 * Answer's. Answer covers state, settings, passwords, scans, resets and paged debug export, and
 * passes update.* to UpdateAnswer. UpdateAnswer steps ModuleUpdate from begin through bulk
 * receiving, the envelope check in finish, status reads while validating, and commit. The restart
 * that ends an update happens only through Accessory: after a countdown of GACC reads it calls
 * Restart, which applies the scripted after-values.
 */
#include "sim/module_calls.h"

#include <algorithm>
#include <cstring>

#include "sim/bulk.h"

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
  // Only a JSON true counts; 1 or "true" do not.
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
      {"diagnostics", {{"heap_free", 81234}}},
      {"debug", {{"enabled", false}}},
      {"status_led", {{"mode", "auto"}}},
      {"accessory_diagnostics", base::Json::object()},
  };
}

namespace {

std::uint32_t Le32(std::string_view s, std::size_t at) {
  // Little-endian: the bytes 05 01 00 00 give 0x105, or 261.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Reads a component envelope as the module does: the header of its format,
// the manifest, the signature of the signed form and the module
// application alone (selection 2). Gives the manifest's module version, or
// a refusal as "error: ...".
std::string CheckEnvelope(std::string_view env, const std::string& format) {
  // The layout is read as follows. Bytes 0-3 hold the magic and 4-7 the manifest length. Byte 8 is
  // the selection, 12-15 the signature length (v2 only). The manifest text starts at 16, followed
  // by the signature and then the application. Any format but components-v2 is read as the
  // unsigned form.
  if (env.size() < 16) return "error: envelope too short";
  const bool v2 = format == "components-v2";
  if (env.substr(0, 4) != (v2 ? "K4C2" : "K4C1")) return "error: envelope magic does not match its format";
  if (env[8] != 2) return "error: envelope selects more than the module application";
  const std::uint32_t manifest = Le32(env, 4);
  const std::uint32_t signature = v2 ? Le32(env, 12) : 0;
  if (v2 && signature == 0) return "error: signed envelope without a signature";
  // At least one application byte must follow, so a manifest of 20 and a signature of 64 need an
  // envelope of 101 bytes or more.
  if (16ULL + manifest + signature >= env.size()) return "error: envelope without an application";
  const std::string_view text = env.substr(16, manifest);
  const std::string_view key = "esp.version=";
  auto at = text.find(key);
  // Only the first occurrence is looked at, and it must open the text or a line.
  if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return "error: manifest without esp.version";
  const std::string_view rest = text.substr(at + key.size());
  // The version runs to the end of its line or of the manifest; "esp.version=1.5.0\nboard=x" gives
  // "1.5.0".
  return std::string(rest.substr(0, rest.find('\n')));
}

}  // namespace

std::string ModuleCalls::Accessory(const std::string& fitted) {
  ModuleUpdate& u = update;
  // While counting down the module is away, so GACC reads "mode=NONE". With returnReads 2, two
  // reads answer that, and the third restarts the module and shows the next session. -1 means no
  // restart is due.
  if (u.restartIn > 0) {
    --u.restartIn;
    return "mode=NONE";
  }
  if (u.restartIn == 0) {
    u.restartIn = -1;
    Restart();
    ++u.accessorySession;
  }
  // A fitted string that already names a session is passed on unchanged.
  if (fitted.find("session=") != std::string::npos) return fitted;
  return fitted + ",session=" + std::to_string(u.accessorySession);
}

void ModuleCalls::Restart() {
  ModuleUpdate& u = update;
  ++u.restarts;
  if (!u.sameBootId) ++bootId;
  if (u.bootIdAfter) bootIdJson = *u.bootIdAfter;
  if (!u.identityAfter.empty()) identity = u.identityAfter;
  // `nextVersion` comes from update.finish, and `versionAfter` takes its place when scripted. A
  // restart without a pending update keeps the version, since `nextVersion` is cleared below.
  if (!u.nextVersion.empty()) version = u.versionAfter.empty() ? u.nextVersion : u.versionAfter;
  // Slots alternate between ota_0 and ota_1; any other slot name becomes ota_0.
  if (!u.keepsSlot) u.slot = u.slot == "ota_0" ? "ota_1" : "ota_0";
  u.bootResult = u.bootResultAfter;
  // Any open update session ends with the restart.
  u.session = 0;
  u.phase = "idle";
  u.active = false;
  u.nextVersion.clear();
}

base::Json ModuleCalls::State(const base::Json& wanted) const {
  base::Json state{{"ok", true}, {"identity", identity}, {"version", version}, {"boot_id", bootId}};
  // A scripted JSON boot id replaces the counter, whatever its type.
  if (bootIdJson) state["boot_id"] = *bootIdJson;
  auto want = [&](const std::string& name) {
    // A `sections` that is not an array, or one that holds ".", asks for everything. Otherwise
    // only the named sections appear, "settings" and "update" included; ok, identity, version and
    // boot_id are always there.
    if (!wanted.is_array()) return true;
    if (std::find(wanted.begin(), wanted.end(), base::Json(".")) != wanted.end()) return true;
    return std::find(wanted.begin(), wanted.end(), base::Json(name)) != wanted.end();
  };
  if (maintenance) state["maintenance"] = true;
  if (want("settings")) state["settings"] = settings;
  for (auto it = sections.begin(); it != sections.end(); ++it) {
    if (want(it.key())) state[it.key()] = it.value();
  }
  if (want("update")) {
    const ModuleUpdate& u = update;
    state["update"] = {{"phase", u.phase},
                       {"bulk_supported", u.bulkSupported},
                       {"component_stream", u.componentStream},
                       {"signed_component_stream", u.signedStream},
                       {"signed_updates_required", u.signedRequired},
                       {"slot", u.slot}};
    // boot_result appears only once a restart has set one.
    if (!u.bootResult.empty()) state["update"]["boot_result"] = u.bootResult;
  }
  return state;
}

std::string ModuleCalls::Handle(std::string_view request) {
  base::Json env = base::ParseOrDiscarded(request);
  auto op = env.is_object() ? env.find("operation") : env.end();
  // A request that is not an object, or whose operation is missing or not text, is still recorded,
  // with an empty name, and is refused.
  if (!env.is_object() || op == env.end() || !op->is_string()) {
    calls.push_back({"", base::Json()});
    return base::Dump(Refuse("invalid request"));
  }
  const std::string operation = op->get<std::string>();
  // Missing args become an empty object. Args that are present are kept as given, even if not an
  // object, and each operation checks their type.
  base::Json args = env.contains("args") ? env["args"] : base::Json::object();
  calls.push_back({operation, args});
  // The hook runs before any stored answer and may change this module's state.
  if (onCall) onCall(operation, *this);
  // A stored answer is returned as written, and Answer is never reached.
  if (auto it = answers.find(operation); it != answers.end()) return it->second;
  return base::Dump(Answer(operation, args));
}

// A write that names the module and the panel binding it expects is refused
// when either is not the current one; null when it may go on.
base::Json ModuleCalls::CheckBinding(const base::Json& args) const {
  if (!args.is_object()) return Refuse("invalid arguments");
  // The panel binding holds only if `expected_panel` and the panel section are both objects with
  // equal serial, boot_id and ownership_epoch; a key missing on either side refuses. A null result
  // lets the write go on.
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
    // The binding is checked before any setting for both operations.
    if (auto refused = CheckBinding(args); !refused.is_null()) return refused;
  }
  if (operation == "settings.validate") {
    // Validation checks only the key names, never their values, and changes nothing.
    for (auto it = args.begin(); it != args.end(); ++it) {
      const bool known = settings.contains(it.key()) || it.key() == "password" || it.key() == "ap_password" ||
                         it.key() == "expected_module" || it.key() == "expected_panel";
      if (!known) return Refuse("unknown setting " + it.key());
    }
    return Done();
  }
  if (operation == "settings.set") {
    // The keys are checked in full before any is written, so a refused request changes nothing:
    // {"ssid":"X","bogus":1} leaves the ssid as it was. Args holding only expected_module pass and
    // change nothing.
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
        // Settings are stored as given, without checking their types.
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
    // module.restart only advances the boot id; it does not go through Restart, so version, slot
    // and sessions stay.
    if (operation == "module.restart") ++bootId;
    return Done();
  }
  if (operation.starts_with("update.")) return UpdateAnswer(operation, args);
  if (operation == "debug.export") {
    const std::string action = Get<std::string>(args, "action", "");
    if (action == "begin") {
      // Export ids count up from 1, and each begin replaces the export before it.
      exportId = ++exports;
      return base::Json{{"ok", true},
                        {"export_id", exportId},
                        {"capture", {{"event_count", events.size()}, {"sample_count", summaries.size()}}}};
    }
    // With no export open, any page or end is refused; an export_id that is missing or not a
    // number reads as 0 and never matches.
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
    // With 5 events, a pageSize of 2 and offset 4, the answer holds one item with next 5 and done
    // true. An offset past the end gives no items, next equal to the offset, and done.
    for (std::size_t i = offset; i < all.size() && items.size() < pageSize; ++i) items.push_back(all[i]);
    const std::size_t next = offset + items.size();
    return base::Json{{"ok", true}, {"items", items}, {"next", next}, {"done", next >= all.size()}};
  }
  return Refuse("unknown operation " + operation);
}

base::Json ModuleCalls::UpdateAnswer(const std::string& operation, const base::Json& args) {
  ModuleUpdate& u = update;
  // A call acts on the session only when it names the open session's number.
  auto open = [&] { return u.session != 0 && Get<std::uint32_t>(args, "session", 0) == u.session; };
  if (operation == "update.begin") {
    // One session at a time; abort or a restart clears it.
    if (u.session != 0) return Refuse("an update is already under way");
    const std::string format = Get<std::string>(args, "format", "");
    const std::size_t size = Get<std::size_t>(args, "size", 0);
    if (size == 0 || size > 8 * 1024 * 1024) return Refuse("invalid size");
    const bool v1ok = u.componentStream && !u.signedRequired;
    // v2 needs the signed stream; v1 needs the component stream with signed updates not required.
    if (!(format == "components-v2" && u.signedStream) && !(format == "components-v1" && v1ok)) {
      return Refuse("unsupported format " + format);
    }
    // The bulk channel exists only when the call came through MBGO.
    if (Get<std::string>(args, "transport", "") != "usb-bulk-v2" || !u.bulkSupported || bulk == nullptr) {
      return Refuse("unsupported transport");
    }
    // Session numbers count up from `sessions` and are never 0, which stands for no session; the
    // bulk channel is bound to the new number.
    u.session = ++u.sessions;
    u.size = size;
    u.format = format;
    u.reinstall = Get<bool>(args, "reinstall_esp", false);
    u.phase = "receiving";
    u.active = true;
    u.error.clear();
    u.espResult.clear();
    bulk->Bind(u.session);
    return base::Json{{"ok", true}, {"session", u.session}};
  }
  if (operation == "update.abort") {
    if (!open()) return Refuse("no such update session");
    u.session = 0;
    u.phase = "idle";
    u.active = false;
    if (bulk != nullptr) bulk->Bind(0);
    return Done();
  }
  if (operation == "update.finish") {
    // The image is whatever the bulk channel received. If its size is not the announced one, the
    // call is refused and the phase stays "receiving", so finish can be asked again.
    if (!open() || u.phase != "receiving") return Refuse("no such update session");
    u.image = bulk != nullptr ? bulk->received : std::string();
    if (u.image.size() != u.size) return Refuse("incomplete image");
    const std::string checked = CheckEnvelope(u.image, u.format);
    // A bad envelope is answered "ok", but the phase becomes "error" and the reason, without its
    // "error: " prefix, shows in update.status.
    if (checked.starts_with("error: ")) {
      u.phase = "error";
      u.active = false;
      u.error = checked.substr(7);
      return Done();
    }
    u.nextVersion = checked;
    u.phase = "validating";
    // The version named in the manifest waits in `nextVersion` until the restart.
    u.validating = u.validatingReads;
    return Done();
  }
  if (operation == "update.status") {
    if (u.phase == "validating") {
      if (!u.validationError.empty()) {
        u.phase = "error";
        u.active = false;
        u.error = u.validationError;
      } else if (u.validatesForever || u.validating-- > 0) {
        // still validating
      } else if (u.ownEnd) {
        u.phase = "Idle";
        u.active = false;
        u.espResult = *u.ownEnd;
        u.restartIn = u.reconnects ? u.returnReads : -1;
      } else {
        u.phase = "Validated; awaiting commit";
        u.active = false;
      }
    }
    // The answer has no "ok" member, and no session is checked, so status can be read at any time.
    return base::Json{{"phase", u.phase}, {"active", u.active}, {"error", u.error}, {"esp_result", u.espResult}};
  }
  if (operation == "update.commit") {
    // Commit needs the open session and a confirm of true.
    if (!open() || !Confirmed(args)) return Refuse("no such update session");
    if (u.phase != "Validated; awaiting commit") return Refuse("not validated");
    u.phase = "restarting";
    // With `reconnects` set, GACC reads count down to the restart (see Accessory); -1 means no
    // restart comes, and the session stays open.
    u.restartIn = u.reconnects ? u.returnReads : -1;
    return Done();
  }
  return Refuse("unknown operation " + operation);
}

}  // namespace sim
