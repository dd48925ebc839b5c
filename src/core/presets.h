// The panel's seven brightness presets, an edit of one of them and the
// outcome of saving it, as the page sees them. Plain records without threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace core {

inline constexpr int kPresetSlots = 7;

struct Preset {
  int Slot = 0;  // 0 to 6
  bool Active = false;
  std::string Name;
  int Value = 0;  // 0 to 4096

  friend bool operator==(const Preset&, const Preset&) = default;
};

struct Presets {
  bool Available = false;
  bool Named = false;          // edits carry the revision
  std::uint32_t Revision = 0;  // shared by the seven named records; 0 on older firmware
  std::optional<std::vector<Preset>> Entries;  // slot order; null when not available
  std::string Reason;                          // why not available

  friend bool operator==(const Presets&, const Presets&) = default;
};

struct PresetEdit {
  std::uint32_t Revision = 0;  // the revision the editor last read
  int Slot = 0;
  bool Active = false;  // false deletes the preset
  std::string Name;
  int Value = 0;

  friend bool operator==(const PresetEdit&, const PresetEdit&) = default;
};

struct PresetResult {
  std::optional<core::Presets> Presets; // read back after the write
  bool Conflict = false;           // refused: the presets changed since the edit's revision
  std::string Error;               // why the edit did not take effect; empty on success

  friend bool operator==(const PresetResult&, const PresetResult&) = default;
};

void to_json(base::Json& j, const Preset& p);
void from_json(const base::Json& j, Preset& p);
void to_json(base::Json& j, const Presets& p);
void from_json(const base::Json& j, Presets& p);
void to_json(base::Json& j, const PresetEdit& e);
void from_json(const base::Json& j, PresetEdit& e);
// Strict, for the edit the page sends: missing or null members keep their
// defaults; a member of another type or out of its field's range is an
// error naming it, and e is left as it was.
base::Status FromPage(const base::Json& j, PresetEdit& e);
void to_json(base::Json& j, const PresetResult& r);

}  // namespace core
