// The combined system configuration file: the panel's stored settings,
// presets, brightness, heater, preset cursor and calibration flag together
// with the Wi-Fi module's settings (never a password), its reading, the
// checks of its members, and what differs between it and the connected
// panel and module. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/presets.h"

namespace panel {

inline constexpr std::string_view kSystemFormat = "kr4-system-configuration-v1";
// The largest configuration file read.
inline constexpr std::size_t kLargestSystem = 32768;

struct SysPanel {
  std::string Serial;
  int Product = 0;
  std::map<std::string, std::string> Values;  // get command to "(%d)"
  std::vector<core::Preset> Presets;          // seven; empty for product 5
  int Brightness = 0;
  std::optional<int> Heater;        // 0 or 2; null when none or not known
  std::optional<int> PresetCursor;  // 0 to 6; null when not known
  std::optional<bool> Calibrated;   // null when not known

  friend bool operator==(const SysPanel&, const SysPanel&) = default;
};

struct SystemConfig {
  std::string Format;
  std::string ModuleID;
  base::Json Module = base::Json::object();  // the module settings' copy
  bool StationPasswordRequired = false;
  SysPanel Panel;
};

// The file's text: two-space indentation, members in field order, the
// members of "module" and "values" in byte order.
std::string SystemText(const SystemConfig& c);

// What a configuration file turned out to be.
struct ParsedConfig {
  std::optional<SystemConfig> config;  // none for a panel settings file
  std::string format;
};

// Reads a configuration file: a combined configuration, or the format of a
// panel settings file without reading it further.
base::Result<ParsedConfig> parseSystem(std::string_view text);

// The presence and type checks of a combined configuration's members, first
// failure first.
base::Status requireFields(std::string_view text);

// The panel groups that differ between the file's panel part and the
// current one, in display order.
std::vector<std::string> diffPanel(const SysPanel& file, const SysPanel& current);

// The module settings that differ (type and value), in the order of the
// file's copy, with underscores shown as blanks.
std::vector<std::string> diffModule(const base::Json& file, const base::Json& current);

// The get commands a configuration holds for a product, in file order.
std::vector<std::string> panelValueKeys(int product);

// The guidance shown after an export for a product.
std::string RestoreNote(int product);

// The number of the first line "<key>:<blanks><digits><blanks>" of a
// diagnostic text, when it is not above `max`.
std::optional<std::int64_t> diagNumber(std::string_view text, std::string_view key, std::int64_t max);

// The preflight's answer.
struct RestorePlan {
  std::string Kind;  // "system" or "panel"
  std::string Serial;
  std::string Module;  // left out when empty
  int Product = 0;
  std::string SSID;      // left out when empty
  std::string Hostname;  // left out when empty
  bool StationPasswordRequired = false;
  std::vector<std::string> PanelChanges;
  std::vector<std::string> ModuleChanges;
  std::string Note;
};

void to_json(base::Json& j, const RestorePlan& p);

}  // namespace panel
