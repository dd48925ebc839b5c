/*
 * Validates a settings change before it is sent, and builds the typed configuration copy.
 * CheckSettings passes every member to CheckOne, which sorts names by the sets in keys.h and by
 * the local text limits and ranges. ModuleConfig reads the fixed lists in their order. WholeNumber
 * is the number rule both paths share, so 30 and 30.0 are accepted alike.
 */
#include "module/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "module/keys.h"

namespace module {

namespace {

constexpr std::int64_t kSlotMax = 4096;
constexpr std::size_t kSlots = 8;

// Text settings and their longest value in bytes.
const std::map<std::string, std::size_t>& TextLimits() {
  // Every setting that reaches CheckText has an entry here, so at() never misses. The 27 names,
  // less the 5 discovered, the 9 switches, the 2 ranged numbers, the wheel size and the slot
  // table, leave exactly these 9.
  static const std::map<std::string, std::size_t> limits{
      {"name", 26}, {"hostname", 63}, {"ssid", 32}, {"password", 63}, {"ap_password", 63},
      {"ip", 15},   {"mask", 15},     {"gateway", 15}, {"dns", 15},
  };
  return limits;
}

struct Range {
  std::int64_t lo, hi;
};

const std::map<std::string, Range>& Ranges() {
  static const std::map<std::string, Range> ranges{{"idle_minutes", {1, 1440}}, {"air_brightness", {0, 4096}}};
  return ranges;
}

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool ValidHostname(const std::string& h) {
  // The 63-byte cap repeats the text limit. A leading or trailing hyphen, a dot, an underscore or
  // any non-ASCII byte is refused; e.g. "kr4-dev" passes and "-kr4" fails.
  if (h.empty() || h.size() > 63 || h.front() == '-' || h.back() == '-') return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

base::Status CheckText(const std::string& name, const base::Json& value) {
  if (!value.is_string()) return base::Errorf("%s must be a text", name);
  const std::string& text = value.get_ref<const std::string&>();
  // Lengths are in bytes: a name of 14 two-byte characters (28 bytes) is already too long for the
  // limit of 26.
  if (text.size() > TextLimits().at(name)) return base::Errorf("%s is too long", name);
  if (name == "ap_password" && text.size() < 8) {
    return base::Error("the direct-access password needs 8–63 characters");
  }
  if (name == "hostname" && !ValidHostname(text)) {
    return base::Error("hostname: letters, digits and hyphens, 1–63 characters");
  }
  if (name == "name" && base::text::TrimSpace(text).empty()) return base::Error("enter a display name");
  return base::Ok();
}

bool SlotTable(const base::Json& v) {
  if (!v.is_array() || v.size() != kSlots) return false;
  return std::all_of(v.begin(), v.end(), [](const base::Json& x) {
    auto n = WholeNumber(x);
    return n && *n >= 0 && *n <= kSlotMax;
  });
}

// Order matters here: an unknown name is refused before any type check, and the discovered names
// before the switch and number rules.
base::Status CheckOne(const std::string& name, const base::Json& value) {
  if (!moduleSettingKeys.contains(name)) return base::Errorf("%s cannot be set here", name);
  if (asiairDiscoveredKeys.contains(name)) {
    // Only an empty text passes; any other value, even the current one, is refused.
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return base::Ok();
    return base::Errorf("%s is set by selecting an ASIAIR; it can only be cleared here", name);
  }
  if (Contains(moduleBoolKeys, name)) {
    if (!value.is_boolean()) return base::Errorf("%s must be on or off", name);
    return base::Ok();
  }
  if (auto r = Ranges().find(name); r != Ranges().end()) {
    auto n = WholeNumber(value);
    if (!n || *n < r->second.lo || *n > r->second.hi) {
      return base::Errorf("%s must be %d–%d", name, r->second.lo, r->second.hi);
    }
    return base::Ok();
  }
  if (name == "air_wheel_size") {
    auto n = WholeNumber(value);
    if (!n || (*n != 5 && *n != 7 && *n != 8)) return base::Error("choose a 5, 7 or 8 slot wheel");
    return base::Ok();
  }
  if (name == "air_slot_brightness") {
    // The size is checked on its own only to give its own message; SlotTable checks it again.
    if (!value.is_array() || value.size() != kSlots) return base::Error("expected eight slot brightness values");
    if (!SlotTable(value)) return base::Error("slot brightness must be 0–4096");
    return base::Ok();
  }
  return CheckText(name, value);
}

}  // namespace

std::optional<std::int64_t> WholeNumber(const base::Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v.get<std::int64_t>();
  }
  if (!v.is_number_float()) return std::nullopt;
  // Examples: 30.0 gives 30, 30.5 fails the trunc test, and 1e19 and infinity fail the range test.
  // An unsigned integer of 2^63 is already refused by the test above.
  const double d = v.get<double>();
  // 2^63 is the first double beyond the 64-bit range.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

base::Status CheckSettings(const base::Json& change) {
  if (!change.is_object() || change.empty()) return base::Error("nothing to change");
  for (auto it = change.begin(); it != change.end(); ++it) {
    if (auto st = CheckOne(it.key(), it.value()); !st) return st;
  }
  return base::Ok();
}

base::Result<base::Json> ModuleConfig(const base::Json& settings) {
  if (!settings.is_object()) return base::Error("module settings unavailable");
  base::Json copy = base::Json::object();
  auto missing = [](const std::string& name) { return base::Errorf("missing or invalid module setting: %s", name); };
  for (const auto& name : moduleStringKeys) {
    auto it = settings.find(name);
    // Any missing or mistyped setting fails the whole copy; no partial copy is returned.
    if (it == settings.end() || !it->is_string()) return missing(name);
    copy[name] = *it;
  }
  for (const auto& name : moduleBoolKeys) {
    auto it = settings.find(name);
    if (it == settings.end() || !it->is_boolean()) return missing(name);
    copy[name] = *it;
  }
  for (const auto& name : moduleIntKeys) {
    auto it = settings.find(name);
    auto n = it == settings.end() ? std::nullopt : WholeNumber(*it);
    if (!n) return missing(name);
    // Stored as an integer, so a reported 30.0 is written as 30.
    copy[name] = *n;
  }
  auto slots = settings.find("air_slot_brightness");
  if (slots == settings.end() || !SlotTable(*slots)) return base::Error("invalid slot brightness table");
  base::Json table = base::Json::array();
  // The dereference cannot be empty, because SlotTable has just accepted every entry through the
  // same WholeNumber.
  for (const auto& x : *slots) table.push_back(*WholeNumber(x));
  copy["air_slot_brightness"] = std::move(table);
  return copy;
}

}  // namespace module
