/*
 * Writes and reads the combined configuration file and compares configurations. SystemText writes
 * a SystemConfig with the module settings sorted by key; parseSystem checks size and format, hands
 * back a panel settings file without a config, and for a combined file runs requireFields before
 * ReadSystem fills a SystemConfig. diffPanel and diffModule turn differences into group or setting
 * names for a restore plan, panelValueKeys lists which panel values each product has, and
 * diagNumber takes one number out of the panel's diagnostic text.
 */
#include "panel/system_file.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "base/text.h"
#include "kr4/caps.h"
#include "panel/strict_json.h"

namespace panel {

namespace {

// Members in byte order of their keys (the module's copy is a flat object
// with one list).
base::Json SortedObject(const base::Json& obj) {
  // std::map orders keys by byte value, so the written file does not depend on the input's member
  // order; a non-object gives an empty object.
  std::map<std::string, base::Json> sorted;
  if (obj.is_object()) {
    for (auto it = obj.begin(); it != obj.end(); ++it) sorted[it.key()] = it.value();
  }
  base::Json out = base::Json::object();
  for (auto& [k, v] : sorted) out[k] = std::move(v);
  return out;
}

// An empty optional becomes JSON null, so its key is still written.
base::Json OptionalJson(const auto& v) {
  if (!v) return nullptr;
  return base::Json(*v);
}

base::Error Invalid(const std::string& detail) { return base::Error("invalid configuration file: " + detail); }
base::Error Missing(const std::string& name) {
  return base::Error("incomplete configuration file: " + name + " is missing");
}

// The loose reading: a member of the wrong type is an error; every member
// may be absent.
base::Status LooseMember(const base::Json& obj, std::string_view key, std::string_view expected, auto ok) {
  // Present counts a null as absent, so a null member passes here.
  const base::Json* v = strict::Present(obj, key);
  if (v != nullptr && !ok(*v)) return strict::WrongType(key, expected);
  return base::Ok();
}

// True only for a whole number within int range; e.g. 3 passes, 3.5 and 3000000000 do not.
bool IsWholeInt(const base::Json& v) {
  std::int64_t n = 0;
  return static_cast<bool>(strict::Whole(v, "", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n));
}

// Reads a combined configuration strictly (after requireFields passed).
base::Result<SystemConfig> ReadSystem(const base::Json& j) {
  // Each member keeps its default when absent or null; for heater, preset_cursor and calibrated
  // that leaves the optional empty, the reverse of OptionalJson.
  SystemConfig c;
  if (auto st = strict::Member(j, "format", c.Format); !st) return st.error();
  if (auto st = strict::Member(j, "module_id", c.ModuleID); !st) return st.error();
  if (const base::Json* m = strict::Present(j, "module")) {
    if (!m->is_object()) return strict::WrongType("module", "an object");
    c.Module = *m;
  }
  if (auto st = strict::Member(j, "station_password_required", c.StationPasswordRequired); !st) return st.error();
  const base::Json* p = strict::Present(j, "panel");
  if (p == nullptr) return base::Error("no panel");
  if (!p->is_object()) return strict::WrongType("panel", "an object");
  SysPanel& sp = c.Panel;
  for (auto st : {strict::Member(*p, "serial", sp.Serial), strict::Member(*p, "product", sp.Product),
                  strict::Member(*p, "values", sp.Values), strict::Member(*p, "brightness", sp.Brightness)}) {
    if (!st) return st.error();
  }
  if (const base::Json* list = strict::Present(*p, "presets")) {
    if (!list->is_array()) return strict::WrongType("presets", "a list");
    for (const auto& e : *list) {
      if (!e.is_object()) return strict::WrongType("presets", "a list of presets");
      core::Preset pr;
      for (auto st : {strict::Member(e, "slot", pr.Slot), strict::Member(e, "active", pr.Active),
                      strict::Member(e, "name", pr.Name), strict::Member(e, "value", pr.Value)}) {
        if (!st) return st.error();
      }
      sp.Presets.push_back(std::move(pr));
    }
  }
  auto optInt = [&](std::string_view key, std::optional<int>& out) -> base::Status {
    if (strict::Present(*p, key) == nullptr) return base::Ok();
    int v = 0;
    if (auto st = strict::Member(*p, key, v); !st) return st;
    out = v;
    return base::Ok();
  };
  if (auto st = optInt("heater", sp.Heater); !st) return st.error();
  if (auto st = optInt("preset_cursor", sp.PresetCursor); !st) return st.error();
  if (strict::Present(*p, "calibrated") != nullptr) {
    bool b = false;
    if (auto st = strict::Member(*p, "calibrated", b); !st) return st.error();
    sp.Calibrated = b;
  }
  return c;
}

}  // namespace

// heater, preset_cursor and calibrated are written even when unset, as null; the text is indented
// by two spaces.
std::string SystemText(const SystemConfig& c) {
  const SysPanel& p = c.Panel;
  base::Json values = base::Json::object();
  for (const auto& [k, v] : p.Values) values[k] = v;
  base::Json presets = base::Json::array();
  for (const auto& e : p.Presets) {
    presets.push_back(base::Json{{"slot", e.Slot}, {"active", e.Active}, {"name", e.Name}, {"value", e.Value}});
  }
  base::Json panel{{"serial", p.Serial},
                   {"product", p.Product},
                   {"values", std::move(values)},
                   {"presets", std::move(presets)},
                   {"brightness", p.Brightness},
                   {"heater", OptionalJson(p.Heater)},
                   {"preset_cursor", OptionalJson(p.PresetCursor)},
                   {"calibrated", OptionalJson(p.Calibrated)}};
  base::Json j{{"format", c.Format},
               {"module_id", c.ModuleID},
               {"module", SortedObject(c.Module)},
               {"station_password_required", c.StationPasswordRequired},
               {"panel", std::move(panel)}};
  return base::Dump(j, 2);
}

// Three passes: the JSON type of every member that is present, then presence in a fixed order so
// the first missing member is the one reported, then the types of members that may be null.
base::Status requireFields(std::string_view text) {
  auto parsed = strict::Parse(text);
  if (!parsed) return Invalid(parsed.error().text());
  const base::Json& j = *parsed;
  if (!j.is_object()) return Invalid("expected an object");
  auto isText = [](const base::Json& v) { return v.is_string(); };
  auto isBool = [](const base::Json& v) { return v.is_boolean(); };
  auto isObject = [](const base::Json& v) { return v.is_object(); };
  // The loose form's types.
  for (auto st : {LooseMember(j, "module_id", "a text", isText), LooseMember(j, "module", "an object", isObject),
                  LooseMember(j, "station_password_required", "true or false", isBool),
                  LooseMember(j, "panel", "an object", isObject)}) {
    if (!st) return Invalid(st.error().text());
  }
  const base::Json* panel = strict::Present(j, "panel");
  if (panel != nullptr) {
    // A null value passes this type check; the presence pass then reports it as a missing value by
    // name.
    auto isValues = [](const base::Json& v) {
      if (!v.is_object()) return false;
      return std::all_of(v.begin(), v.end(), [](const base::Json& x) { return x.is_null() || x.is_string(); });
    };
    auto isPresets = [](const base::Json& v) {
      if (!v.is_array()) return false;
      return std::all_of(v.begin(), v.end(), [](const base::Json& e) {
        // A null preset entry passes here; the presence pass reports it as a missing preset field.
        if (e.is_null()) return true;
        if (!e.is_object()) return false;
        auto typed = [&](std::string_view k, auto ok) {
          const base::Json* x = strict::Present(e, k);
          return x == nullptr || ok(*x);
        };
        return typed("slot", IsWholeInt) && typed("active", [](const base::Json& x) { return x.is_boolean(); }) &&
               typed("name", [](const base::Json& x) { return x.is_string(); }) && typed("value", IsWholeInt);
      });
    };
    for (auto st : {LooseMember(*panel, "serial", "a text", isText),
                    LooseMember(*panel, "product", "a whole number", IsWholeInt),
                    LooseMember(*panel, "values", "an object of texts", isValues),
                    LooseMember(*panel, "presets", "a list of presets", isPresets),
                    LooseMember(*panel, "brightness", "a whole number", IsWholeInt)}) {
      if (!st) return Invalid(st.error().text());
    }
  }
  // Presence, in this order.
  const base::Json* moduleID = strict::Present(j, "module_id");
  // The type pass already required module_id to be text when present; an empty id counts as
  // missing, as does an empty serial below.
  if (moduleID == nullptr || moduleID->get_ref<const std::string&>().empty()) return Missing("module_id");
  if (strict::Present(j, "module") == nullptr) return Missing("module");
  if (strict::Present(j, "station_password_required") == nullptr) return Missing("station_password_required");
  if (panel == nullptr) return Missing("panel");
  const base::Json* serial = strict::Present(*panel, "serial");
  if (serial == nullptr || serial->get_ref<const std::string&>().empty()) return Missing("panel serial");
  if (strict::Present(*panel, "product") == nullptr) return Missing("panel product");
  const base::Json* values = strict::Present(*panel, "values");
  if (values == nullptr) return Missing("panel values");
  const base::Json* presets = strict::Present(*panel, "presets");
  if (presets == nullptr) return Missing("panel presets");
  if (strict::Present(*panel, "brightness") == nullptr) return Missing("panel brightness");
  // heater is looked up with FindCI rather than Present, so a heater written as null, as
  // SystemText writes an unset one, still counts as present.
  if (base::FindCI(*panel, "heater") == nullptr) return Missing("panel heater");
  for (auto it = values->begin(); it != values->end(); ++it) {
    if (it->is_null()) return Missing("panel value " + it.key());
  }
  for (std::size_t i = 0; i < presets->size(); ++i) {
    const base::Json& e = (*presets)[i];
    for (const char* k : {"slot", "active", "name", "value"}) {
      // Presets are numbered from 1 in the message.
      if (strict::Present(e, k) == nullptr) return Missing(base::Sprintf("preset %d field", static_cast<int>(i) + 1));
    }
  }
  // Types of the members that may be null.
  if (const base::Json* v = strict::Present(*panel, "heater"); v != nullptr && !IsWholeInt(*v)) {
    return Invalid("panel heater");
  }
  if (const base::Json* v = strict::Present(*panel, "preset_cursor"); v != nullptr && !IsWholeInt(*v)) {
    return Invalid("panel preset_cursor");
  }
  if (const base::Json* v = strict::Present(*panel, "calibrated"); v != nullptr && !v->is_boolean()) {
    return Invalid("panel calibrated");
  }
  return base::Ok();
}

// A panel settings file returns no config, only its format, so the callers take the panel-only
// path. Any other format but kSystemFormat is refused, and a strict reading that fails after
// requireFields passed is reported as not a configuration file.
base::Result<ParsedConfig> parseSystem(std::string_view text) {
  if (text.size() > kLargestSystem) return base::Error("the configuration file is too large");
  auto parsed = strict::Parse(text);
  std::string format;
  // A format that is not text fails here; a missing one leaves `format` empty and so matches no
  // format below.
  if (!parsed || !parsed->is_object() || !strict::Member(*parsed, "format", format)) {
    return base::Error("not a configuration file");
  }
  if (format == "kr4-panel-settings-v2") return ParsedConfig{std::nullopt, format};
  if (format != kSystemFormat) return base::Error("choose a combined configuration file from this panel and Wi-Fi module");
  if (auto st = requireFields(text); !st) return st.error();
  auto config = ReadSystem(*parsed);
  if (!config) return base::Error("not a configuration file");
  return ParsedConfig{std::move(*config), format};
}

// Each file value that is absent from, or differs in, the current values marks one group: e.g.
// GASP3 marks "ASIAIR cable", GCLO "Status LED", GOPU "Calibration end positions", any other key
// "Cover motor". Groups come out in kOrder order, each once. Values only the current panel has are
// not compared.
std::vector<std::string> diffPanel(const SysPanel& file, const SysPanel& current) {
  static const std::vector<std::string> kOrder = {"Cover motor", "Calibration end positions", "ASIAIR cable",
                                                  "Status LED"};
  std::vector<bool> marked(kOrder.size(), false);
  for (const auto& [key, value] : file.Values) {
    auto it = current.Values.find(key);
    if (it != current.Values.end() && it->second == value) continue;
    if (key.starts_with("GASP") || key == "GAOP" || key == "GAMI" || key == "GAMA") {
      marked[2] = true;
    } else if (key == "GCLO") {
      marked[3] = true;
    } else if (key == "GOPU" || key == "GCPU") {
      marked[1] = true;
    } else {
      marked[0] = true;
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (marked[i]) out.push_back(kOrder[i]);
  }
  // "Calibration" is added for product 1 when the file is calibrated and the panel is not, unless
  // the end positions are already listed.
  if (file.Product == 1 && file.Calibrated == true && current.Calibrated != true && !marked[1]) {
    out.push_back("Calibration");
  }
  if (file.Presets != current.Presets) out.push_back("Brightness presets");
  if (file.Brightness != current.Brightness) out.push_back("Selected brightness");
  // The heater is compared only when the file has one.
  if (file.Heater && (!current.Heater || *current.Heater != *file.Heater)) out.push_back("Cover heater");
  return out;
}

// Members are compared by their dumped text; a member only the current settings have is not
// listed. Names have underscores turned to spaces, e.g. "ap_password" gives "ap password".
std::vector<std::string> diffModule(const base::Json& file, const base::Json& current) {
  std::vector<std::string> out;
  if (!file.is_object()) return out;
  for (auto it = file.begin(); it != file.end(); ++it) {
    const base::Json* now = current.is_object() && current.contains(it.key()) ? &current[it.key()] : nullptr;
    if (now != nullptr && base::Dump(*now) == base::Dump(it.value())) continue;
    std::string name = it.key();
    std::replace(name.begin(), name.end(), '_', ' ');
    out.push_back(std::move(name));
  }
  return out;
}

// Order: the four common keys, product-specific keys, GMSD for a motor, GASP0 to GASP17, then GOPU
// and GCPU for a motor.
std::vector<std::string> panelValueKeys(int product) {
  const kr4::Caps caps = kr4::CapsOf(product);
  std::vector<std::string> keys = {"GCLO", "GAOP", "GAMI", "GAMA"};
  if (product == 1) keys.insert(keys.end(), {"GMJO", "GMJC", "GCET"});
  if (product == 1 || product == 4 || product == 5) keys.insert(keys.end(), {"GCEP", "GOBT"});
  if (caps.Motor) keys.push_back("GMSD");
  for (int i = 0; i < 18; ++i) keys.push_back(base::Sprintf("GASP%d", i));
  if (caps.Motor) keys.insert(keys.end(), {"GOPU", "GCPU"});
  return keys;
}

// Each sentence starts with a space and the result is trimmed; product 5 gets no cursor sentence
// and product 2 no calibration sentence.
std::string RestoreNote(int product) {
  std::string note;
  if (product != 5) note += " The physical button’s preset cursor stays at its current position.";
  if (product == 1) {
    note += " Known calibrated servo endpoints can be restored. Check calibration before moving the cover.";
  } else if (product != 2) {
    note += " After a panel factory reset, run motor calibration in Advanced before moving the cover.";
  }
  return std::string(base::text::TrimSpace(note));
}

// A line matches as the key, a colon, optional spaces, digits and optional spaces; e.g. "LED
// preset idx: 4" gives 4, while "LED preset idx: 4a" is skipped and a later line may match. A
// matching number above `max`, or beyond int64, gives nullopt without looking further.
std::optional<std::int64_t> diagNumber(std::string_view text, std::string_view key, std::int64_t max) {
  std::string clean(text);
  std::erase(clean, '\r');
  for (std::string_view line : base::text::Split(clean, '\n')) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    std::string_view rest = line.substr(key.size() + 1);
    std::size_t i = 0;
    while (i < rest.size() && base::text::IsSpace(rest[i])) ++i;
    std::size_t digits = i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == digits) continue;
    std::string_view number = rest.substr(digits, i - digits);
    while (i < rest.size() && base::text::IsSpace(rest[i])) ++i;
    if (i != rest.size()) continue;
    // The first matching line decides.
    std::int64_t n = 0;
    for (char c : number) {
      // n * 10 + d stays within int64 exactly when n <= (max - d) / 10, so the check comes before
      // the multiplication.
      if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n > max) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// module, ssid and hostname are left out when empty; the other members are always written.
void to_json(base::Json& j, const RestorePlan& p) {
  j = base::Json{{"kind", p.Kind}, {"serial", p.Serial}};
  if (!p.Module.empty()) j["module"] = p.Module;
  j["product"] = p.Product;
  if (!p.SSID.empty()) j["ssid"] = p.SSID;
  if (!p.Hostname.empty()) j["hostname"] = p.Hostname;
  j["stationPasswordRequired"] = p.StationPasswordRequired;
  j["panelChanges"] = p.PanelChanges;
  j["moduleChanges"] = p.ModuleChanges;
  j["note"] = p.Note;
}

}  // namespace panel
