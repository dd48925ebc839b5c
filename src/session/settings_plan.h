// Settings changes without a connection: the plan of panel commands and
// module operations that turns the current settings into the wanted ones,
// the check of a save against its read-back, the backup value form both
// ways, and the lines that describe what differs. Pure functions, no threads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/settings.h"
#include "kr4/caps.h"

namespace session {

// One planned change.
struct Change {
  std::string Key;  // "buttonPresets.%d", "circuitLed", "asiairPulse", a table key or "asiairPresets.%d"
  std::string Cmd;  // panel command text without brackets; several joined by ";"
  base::Json Op;    // the module operation making the same change; null when there is none

  friend bool operator==(const Change&, const Change&) = default;
};

struct PlanOutcome {
  std::vector<Change> Changes;                // in the order of writing
  std::map<std::string, std::string> Errors;  // refused keys and why
};

// The changes that turn `current` into `wanted`. The current record decides
// which settings are offered (its Has); the wanted record gives the values.
// A wanted preset list of the wrong length is ignored.
PlanOutcome Plan(const core::Settings& current, const core::Settings& wanted);

// Keeps in result.Saved only the keys whose read-back matches `wanted`; the
// others get a message in result.Errors. Saved ends sorted by bytes.
void Verify(core::SaveResult& result, const core::Settings& wanted, const core::Settings& readBack);

// The backup value form: get command to the panel's reply text "(%d)".
// Button presets are never part of it.
std::map<std::string, std::string> ValuesFromSettings(const core::Settings& settings);

// Settings from the backup value form for a product. Values that are
// missing, refused or not whole numbers count as not answered.
core::Settings SettingsFromValues(const std::map<std::string, std::string>& values, const kr4::Caps& caps);

// `current` with every setting that `from` marks as answered taken from
// `from` (a preset list as a whole); what `from` did not answer keeps the
// current value, so writing the result never writes a placeholder.
core::Settings Overlay(const core::Settings& current, const core::Settings& from);

// One line per setting that both records hold and that differs.
std::vector<std::string> Diff(const core::Settings& before, const core::Settings& after);

}  // namespace session
