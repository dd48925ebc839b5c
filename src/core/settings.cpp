/*
 * Converts the panel's settings and the outcome of saving them between records and JSON. from_json
 * reads each member through Member; FromPage reads the settings the page sends through Need and
 * replaces the target only when every member passed; a SaveResult is written with null for an
 * absent list or read-back.
 */
#include "core/settings.h"

#include "kr4/json_read.h"

namespace core {

using kr4::json_read::Member;

// A key stored as false reads the same as an absent one, and find leaves the const map as it is.
bool Settings::Marks(const std::string& key) const {
  auto it = Has.find(key);
  return it != Has.end() && it->second;
}

void to_json(base::Json& j, const Settings& s) {
  // Built as an object so an empty Has is written as {}.
  base::Json has = base::Json::object();
  for (const auto& [k, v] : s.Has) has[k] = v;
  j = base::Json{
      {"has", std::move(has)},
      {"buttonPresets", s.ButtonPresets},
      {"circuitLed", s.CircuitLed},
      {"openingOffset", s.OpeningOffset},
      {"closingOffset", s.ClosingOffset},
      {"settleMs", s.SettleMs},
      {"customOpen", s.CustomOpen},
      {"customOpenCurrent", s.CustomOpenCurrent},
      {"obstacle", s.Obstacle},
      {"asiairOff", s.AsiairOff},
      {"asiairPresets", s.AsiairPresets},
      {"asiairMin", s.AsiairMin},
      {"asiairMax", s.AsiairMax},
      {"openedPulse", s.OpenedPulse},
      {"closedPulse", s.ClosedPulse},
  };
}

void from_json(const base::Json& j, Settings& s) {
  Member(j, "has", s.Has);
  Member(j, "buttonPresets", s.ButtonPresets);
  Member(j, "circuitLed", s.CircuitLed);
  Member(j, "openingOffset", s.OpeningOffset);
  Member(j, "closingOffset", s.ClosingOffset);
  Member(j, "settleMs", s.SettleMs);
  Member(j, "customOpen", s.CustomOpen);
  Member(j, "customOpenCurrent", s.CustomOpenCurrent);
  Member(j, "obstacle", s.Obstacle);
  Member(j, "asiairOff", s.AsiairOff);
  Member(j, "asiairPresets", s.AsiairPresets);
  Member(j, "asiairMin", s.AsiairMin);
  Member(j, "asiairMax", s.AsiairMax);
  Member(j, "openedPulse", s.OpenedPulse);
  Member(j, "closedPulse", s.ClosedPulse);
}

// out starts from a fresh Settings, so a member the page leaves out takes the default, such as
// seven zero button presets or eighteen zero AsiairPresets entries, rather than s's current value.
base::Status FromPage(const base::Json& j, Settings& s) {
  using kr4::json_read::Need;
  Settings out;
  for (auto st : {Need(j, "has", out.Has), Need(j, "buttonPresets", out.ButtonPresets),
                  Need(j, "circuitLed", out.CircuitLed), Need(j, "openingOffset", out.OpeningOffset),
                  Need(j, "closingOffset", out.ClosingOffset), Need(j, "settleMs", out.SettleMs),
                  Need(j, "customOpen", out.CustomOpen), Need(j, "customOpenCurrent", out.CustomOpenCurrent),
                  Need(j, "obstacle", out.Obstacle), Need(j, "asiairOff", out.AsiairOff),
                  Need(j, "asiairPresets", out.AsiairPresets), Need(j, "asiairMin", out.AsiairMin),
                  Need(j, "asiairMax", out.AsiairMax), Need(j, "openedPulse", out.OpenedPulse),
                  Need(j, "closedPulse", out.ClosedPulse)}) {
    // All fifteen Need calls have already run; this returns the first failure in list order, and s
    // changes only after all of them succeeded.
    if (!st) return st;
  }
  s = std::move(out);
  return base::Ok();
}

void to_json(base::Json& j, const SaveResult& r) {
  base::Json errors = base::Json::object();
  for (const auto& [k, v] : r.Errors) errors[k] = v;
  j = base::Json{
      {"saved", r.Saved ? base::Json(*r.Saved) : base::Json(nullptr)},
      {"errors", std::move(errors)},
      {"settings", r.Settings ? base::Json(*r.Settings) : base::Json(nullptr)},
  };
}

void from_json(const base::Json& j, SaveResult& r) {
  // r is not reset: a non-object leaves it whole, and Saved and Settings keep their values unless
  // "saved" is an array and "settings" an object.
  if (!j.is_object()) return;
  if (auto it = j.find("saved"); it != j.end() && it->is_array()) {
    std::vector<std::string> saved;
    Member(j, "saved", saved);
    r.Saved = std::move(saved);
  }
  Member(j, "errors", r.Errors);
  if (auto it = j.find("settings"); it != j.end() && it->is_object()) r.Settings = it->get<Settings>();
}

}  // namespace core
