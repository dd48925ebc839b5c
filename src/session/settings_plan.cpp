/*
 * Compares settings records field by field, guided by their Has marks and the shared settingFields
 * table. Plan appends changes in a fixed order (button presets, circuit LED, the pulse pair, table
 * rows, ASIAIR presets) and collects refused values in Errors instead. Every key Plan emits is one
 * that SameValue understands, so a saver can send the planned commands and then check the
 * read-back with Verify. The other functions convert to and from a map of get commands to reply
 * texts, merge two records, or list their differences.
 */
#include "session/settings_plan.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "kr4/number.h"
#include "kr4/reply.h"
#include "session/settings_table.h"

namespace session {
namespace {

constexpr std::string_view kButtonPresets = "buttonPresets";
constexpr std::string_view kAsiairPresets = "asiairPresets";

// Entry i of a list, or nothing when the list is shorter.
std::optional<int> At(const std::vector<int>& list, std::size_t i) {
  if (i >= list.size()) return std::nullopt;
  return list[i];
}

// The slot of a key "<prefix>.<decimal>", or nothing.
std::optional<std::size_t> SlotOf(std::string_view key, std::string_view prefix) {
  // The key needs the prefix, a dot and at least one more character: "buttonPresets.3" gives 3,
  // while "buttonPresets." or a negative slot gives nothing.
  if (!key.starts_with(prefix) || key.size() <= prefix.size() + 1 || key[prefix.size()] != '.') return std::nullopt;
  auto slot = kr4::ParseInt(key.substr(prefix.size() + 1));
  if (!slot || *slot < 0) return std::nullopt;
  return static_cast<std::size_t>(*slot);
}

// The changes of one preset list: slot by slot, each value that differs.
template <class Check, class Make>
void PlanList(const std::vector<int>& current, const std::vector<int>& wanted, std::size_t count,
              std::string_view prefix, PlanOutcome& out, Check check, Make make) {
  if (wanted.size() != count) return;
  for (std::size_t i = 0; i < count; ++i) {
    // A slot missing from a short current list compares unequal to any wanted value, so it is
    // planned.
    if (At(current, i) == wanted[i]) continue;
    const std::string key = base::Sprintf("%s.%d", prefix, i);
    if (auto err = check(wanted[i])) {
      out.Errors[key] = *err;
      continue;
    }
    out.Changes.push_back(make(key, static_cast<int>(i), wanted[i]));
  }
}

void PlanPulse(const core::Settings& current, const core::Settings& wanted, PlanOutcome& out) {
  // The pair is planned only when the panel answered both; a change to one bound alone is judged
  // against the other's wanted value.
  if (!current.Marks("asiairMin") || !current.Marks("asiairMax")) return;
  const int min = wanted.AsiairMin, max = wanted.AsiairMax;
  const bool minChanges = min != current.AsiairMin, maxChanges = max != current.AsiairMax;
  if (!minChanges && !maxChanges) return;
  // Both bounds are checked together and refused under the single key asiairMin: min 100 with max
  // 100 fails, as does max 40001.
  if (!(max > min && min >= 0 && max <= kAsiairPulseMax)) {
    out.Errors["asiairMin"] = "minimum pulse must be below the maximum (0–40000)";
    return;
  }
  std::vector<std::string> cmds;
  if (minChanges) cmds.push_back(base::Sprintf("SAMI%d", min));
  // The panel never holds a minimum at or above its maximum: a new minimum
  // at or above the old maximum waits for the new maximum.
  if (maxChanges) {
    const std::string cmd = base::Sprintf("SAMA%d", max);
    // Example: current max 500, wanted min 600 and max 800 gives "SAMA800;SAMI600"; with current
    // max 1000 it gives "SAMI600;SAMA800".
    if (current.AsiairMax <= min) {
      cmds.insert(cmds.begin(), cmd);
    } else {
      cmds.push_back(cmd);
    }
  }
  std::string joined;
  // The parts are joined with ";", which the saver splits again to send one command at a time.
  for (const auto& c : cmds) joined += (joined.empty() ? "" : ";") + c;
  out.Changes.push_back({"asiairPulse", joined, base::Json{{"operation", "asiair.pulse"}, {"min", min}, {"max", max}}});
}

std::optional<std::string> RowError(const SettingField& f, int v) {
  // Example on the obstacle row (0–4000, offMin 500): 0 and 500 pass, while 300 and 4001 are
  // refused with "must be 0 (off) or 500–4000".
  const bool offOk = f.offMin > 0 && v == 0;
  if (v < f.min || v > f.max || (f.offMin > 0 && !offOk && v < f.offMin)) {
    if (f.offMin > 0) return base::Sprintf("must be 0 (off) or %d–%d", f.offMin, f.max);
    return base::Sprintf("must be %d–%d", f.min, f.max);
  }
  return std::nullopt;
}

bool SameValue(const std::string& key, const core::Settings& a, const core::Settings& b) {
  if (key == "circuitLed") return a.CircuitLed == b.CircuitLed;
  // Slot keys match only when both records hold the slot and their values agree.
  if (auto slot = SlotOf(key, kButtonPresets)) {
    auto x = At(a.ButtonPresets, *slot);
    return x && x == At(b.ButtonPresets, *slot);
  }
  if (auto slot = SlotOf(key, kAsiairPresets)) {
    auto x = At(a.AsiairPresets, *slot);
    return x && x == At(b.AsiairPresets, *slot);
  }
  if (key == "asiairPulse") return a.AsiairMin == b.AsiairMin && a.AsiairMax == b.AsiairMax;
  // Table rows compare the member the row points at; a key that matches nothing counts as the
  // same.
  if (const auto* f = FindSettingField(key)) return a.*(f->field) == b.*(f->field);
  return true;
}

// The whole number of a reply text such as "(120)".
std::optional<int> ReplyNumber(const std::map<std::string, std::string>& values, const std::string& cmd) {
  auto it = values.find(cmd);
  if (it == values.end()) return std::nullopt;
  // A reply that is missing from the map, fails to parse or is not a whole number gives nothing.
  auto value = kr4::ParseReply(it->second);
  if (!value) return std::nullopt;
  auto n = kr4::Num(*value);
  if (!n) return std::nullopt;
  return *n;
}

void DiffList(const std::vector<int>& before, const std::vector<int>& after, const char* format,
              std::vector<std::string>& out) {
  // Only the slots both lists hold are compared; lines count from 1, so slot 0 changing from 10 to
  // 20 reads "Button preset 1: 10 → 20".
  const std::size_t n = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (before[i] != after[i]) out.push_back(base::Sprintf(format, i + 1, before[i], after[i]));
  }
}

}  // namespace

PlanOutcome Plan(const core::Settings& current, const core::Settings& wanted) {
  PlanOutcome out;

  // Each block below appends in turn, and that order is the order in which the saver writes.
  if (current.Marks(std::string(kButtonPresets))) {
    PlanList(
        current.ButtonPresets, wanted.ButtonPresets, core::kButtonPresetCount, kButtonPresets, out,
        [](int v) -> std::optional<std::string> {
          if (v < 0 || v > kButtonPresetMax) return base::Sprintf("must be 0–%d", kButtonPresetMax);
          return std::nullopt;
        },
        [](const std::string& key, int slot, int v) {
          return Change{key, base::Sprintf("SLPV|%d|%d", slot, v), nullptr};
        });
  }

  if (current.Marks("circuitLed") && wanted.CircuitLed != current.CircuitLed) {
    const int on = wanted.CircuitLed ? 1 : 0;
    out.Changes.push_back({"circuitLed", base::Sprintf("SCLO%d", on),
                           base::Json{{"operation", "settings.set"}, {"key", "circuit_led"}, {"value", on}}});
  }

  PlanPulse(current, wanted, out);

  for (const auto& f : settingFields) {
    // Read-only rows (empty set command) and the pulse pair, already planned above, are skipped.
    if (f.set.empty() || f.key == "asiairMin" || f.key == "asiairMax") continue;
    const std::string key(f.key);
    if (!current.Marks(key)) continue;
    const int v = wanted.*(f.field);
    // An unchanged value is skipped before the range check, so a current value out of range is
    // never reported.
    if (v == current.*(f.field)) continue;
    if (auto err = RowError(f, v)) {
      out.Errors[key] = *err;
      continue;
    }
    base::Json op = nullptr;
    if (!f.moduleKey.empty()) {
      op = base::Json{{"operation", "settings.set"}, {"key", std::string(f.moduleKey)}, {"value", v}};
    }
    // The command is the set prefix followed by the value, e.g. "SMJO120".
    out.Changes.push_back({key, base::Sprintf("%s%d", f.set, v), std::move(op)});
  }

  if (current.Marks(std::string(kAsiairPresets))) {
    PlanList(
        current.AsiairPresets, wanted.AsiairPresets, core::kAsiairPresetCount, kAsiairPresets, out,
        [](int v) -> std::optional<std::string> {
          if (v < 0 || v > kAsiairPresetMax) return std::string("invalid value");
          return std::nullopt;
        },
        [](const std::string& key, int slot, int v) {
          return Change{key, base::Sprintf("SASP|%d|%d", slot, v),
                        base::Json{{"operation", "asiair.preset"}, {"slot", slot}, {"value", v}}};
        });
  }
  return out;
}

void Verify(core::SaveResult& result, const core::Settings& wanted, const core::Settings& readBack) {
  // A save with no Saved list is left unchanged, Errors included.
  if (!result.Saved) return;
  std::vector<std::string> kept;
  for (const auto& key : *result.Saved) {
    // The Has mark is the key up to its first dot, so "asiairPresets.3" is checked against
    // "asiairPresets"; asiairPulse has no mark of its own and needs both bounds.
    const std::string base = key.substr(0, key.find('.'));
    const bool returned = key == "asiairPulse" ? readBack.Marks("asiairMin") && readBack.Marks("asiairMax")
                                               : readBack.Marks(base);
    if (!returned) {
      result.Errors[key] = "the panel did not return this setting";
    } else if (!SameValue(key, wanted, readBack)) {
      result.Errors[key] = "the panel stored a different value";
    } else {
      kept.push_back(key);
    }
  }
  // Saved is rebuilt from the keys that passed, sorted, so failed keys appear only in Errors.
  std::sort(kept.begin(), kept.end());
  result.Saved = std::move(kept);
}

std::map<std::string, std::string> ValuesFromSettings(const core::Settings& settings) {
  std::map<std::string, std::string> values;
  auto put = [&](const std::string& cmd, int v) { values[cmd] = base::Sprintf("(%d)", v); };
  if (settings.Marks("circuitLed")) put("GCLO", settings.CircuitLed ? 1 : 0);
  for (const auto& f : settingFields) {
    if (settings.Marks(std::string(f.key))) put(std::string(f.get), settings.*(f.field));
  }
  if (settings.Marks(std::string(kAsiairPresets))) {
    for (int i = 0; i < core::kAsiairPresetCount; ++i) {
      put(base::Sprintf("GASP%d", i), At(settings.AsiairPresets, i).value_or(0));
    }
  }
  return values;
}

core::Settings SettingsFromValues(const std::map<std::string, std::string>& values, const kr4::Caps& caps) {
  core::Settings s;
  if (auto v = ReplyNumber(values, "GCLO")) {
    // Only a value of exactly 1 turns the LED on; any other number means off but is still marked
    // answered.
    s.CircuitLed = *v == 1;
    s.Has["circuitLed"] = true;
  }
  for (const auto& f : settingFields) {
    // Rows the product does not offer stay unmarked even when the map holds their value.
    if (!f.AvailableFor(caps)) continue;
    if (auto v = ReplyNumber(values, std::string(f.get))) {
      s.*(f.field) = *v;
      s.Has[std::string(f.key)] = true;
    }
  }
  // ASIAIR presets are marked only when every slot answered; button presets are never read here,
  // so they stay unmarked.
  bool all = true;
  for (int i = 0; i < core::kAsiairPresetCount; ++i) {
    auto v = ReplyNumber(values, base::Sprintf("GASP%d", i));
    s.AsiairPresets[i] = v.value_or(0);
    all = all && v.has_value();
  }
  s.Has[std::string(kAsiairPresets)] = all;
  return s;
}

core::Settings Overlay(const core::Settings& current, const core::Settings& from) {
  core::Settings out = current;
  // Preset lists are taken whole and only at their full length; a shorter list leaves the current
  // one in place.
  if (from.Marks(std::string(kButtonPresets)) && from.ButtonPresets.size() == core::kButtonPresetCount) {
    out.ButtonPresets = from.ButtonPresets;
  }
  if (from.Marks("circuitLed")) out.CircuitLed = from.CircuitLed;
  for (const auto& f : settingFields) {
    if (from.Marks(std::string(f.key))) out.*(f.field) = from.*(f.field);
  }
  if (from.Marks(std::string(kAsiairPresets)) && from.AsiairPresets.size() == core::kAsiairPresetCount) {
    out.AsiairPresets = from.AsiairPresets;
  }
  return out;
}

std::vector<std::string> Diff(const core::Settings& before, const core::Settings& after) {
  std::vector<std::string> out;
  auto both = [&](const std::string& key) { return before.Marks(key) && after.Marks(key); };
  if (both(std::string(kButtonPresets))) {
    DiffList(before.ButtonPresets, after.ButtonPresets, "Button preset %d: %d → %d", out);
  }
  if (both("circuitLed") && before.CircuitLed != after.CircuitLed) out.push_back("Circuit LED");
  for (const auto& f : settingFields) {
    // Both values are read for every row but compared only when both records mark it.
    const int a = before.*(f.field), b = after.*(f.field);
    if (both(std::string(f.key)) && a != b) out.push_back(base::Sprintf("%s: %d → %d", f.label, a, b));
  }
  if (both(std::string(kAsiairPresets))) {
    DiffList(before.AsiairPresets, after.AsiairPresets, "ASIAIR preset %d: %d → %d", out);
  }
  return out;
}

}  // namespace session
