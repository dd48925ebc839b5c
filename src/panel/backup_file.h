// The panel settings file: the connected panel's stored settings, its seven
// brightness presets, the selected brightness and the heater mode, as one
// JSON document the user saves and restores. Pure; any thread.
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
#include "core/status.h"

namespace panel {

inline constexpr std::string_view kBackupFormat = "kr4-panel-settings-v2";
// The largest settings file read.
inline constexpr std::size_t kLargestBackup = 16384;

// The presets as the file holds them.
struct backupPresets {
  bool Available = false;
  std::uint32_t Revision = 0;
  std::optional<std::vector<core::Preset>> Entries;  // null when absent

  friend bool operator==(const backupPresets&, const backupPresets&) = default;
};

struct backupFile {
  std::string Format;
  std::string Serial;
  int Product = 0;
  std::string Firmware;
  std::map<std::string, std::string> Values;  // get command to "(%d)"
  backupPresets Presets;
  int Brightness = 0;
  int Heater = 0;       // 0 off, 2 automatic, -1 not known
  std::string Created;  // left out when empty
  std::string App;      // left out when empty

  friend bool operator==(const backupFile&, const backupFile&) = default;
};

// The file's text: two-space indentation, members in field order.
std::string BackupText(const backupFile& f);

// Reads a settings file's text strictly: unknown members are ignored,
// member names match without regard to case, and a member of the wrong
// JSON type makes the whole text unreadable (the error says why). Missing
// members keep their zero values.
base::Result<backupFile> ReadBackup(std::string_view text);

// The brightness a file keeps from a status: the selected brightness when
// known, else the light's level when above 0, else 0.
int RestorableBrightness(const core::Status& st);

// UTC time as "yyyy-mm-ddThh:mm:ssZ".
std::string UTCSeconds(std::int64_t unixSeconds);

}  // namespace panel
