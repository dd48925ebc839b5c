// The panel's stored settings and the outcome of saving them, as the page
// and the configuration files see them. Plain records without threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace core {

inline constexpr int kButtonPresetCount = 7;
inline constexpr int kAsiairPresetCount = 18;

// The panel's stored configuration. Has tells which settings the panel
// answered, keyed by "buttonPresets", "circuitLed", a settings-table key or
// "asiairPresets"; a missing key or false means not answered or not read.
struct Settings {
  std::map<std::string, bool> Has;
  std::vector<int> ButtonPresets = std::vector<int>(kButtonPresetCount, 0);  // 0 to 4096
  bool CircuitLed = false;
  int OpeningOffset = 0;
  int ClosingOffset = 0;
  int SettleMs = 0;
  int CustomOpen = 0;
  int CustomOpenCurrent = 0;
  int Obstacle = 0;
  int AsiairOff = 0;
  std::vector<int> AsiairPresets = std::vector<int>(kAsiairPresetCount, 0);  // 0 to 4097
  int AsiairMin = 0;
  int AsiairMax = 0;
  int OpenedPulse = 0;  // read only
  int ClosedPulse = 0;  // read only

  // Has[key] is present and true.
  bool Marks(const std::string& key) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The outcome of a settings save or restore; partial success is normal.
struct SaveResult {
  // Change keys written and confirmed, in ascending byte order; null when
  // nothing was written or the read-back failed, empty when changes were
  // written and none was confirmed.
  std::optional<std::vector<std::string>> Saved;
  std::map<std::string, std::string> Errors;  // change key to message; {} when nothing failed
  std::optional<core::Settings> Settings;          // the read-back; null when none was made or it failed

  friend bool operator==(const SaveResult&, const SaveResult&) = default;
};

void to_json(base::Json& j, const Settings& s);
// Lenient: members that are missing or of another type keep their defaults;
// lists are taken at whatever length they have.
void from_json(const base::Json& j, Settings& s);
// Strict, for the settings the page sends: missing or null members keep their
// defaults; a member of another type, or a number an int cannot hold, is an
// error naming it, and s is left as it was.
base::Status FromPage(const base::Json& j, Settings& s);

void to_json(base::Json& j, const SaveResult& r);
void from_json(const base::Json& j, SaveResult& r);

}  // namespace core
