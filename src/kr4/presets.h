// Named brightness presets: name rules and the record format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kr4 {

inline constexpr std::size_t kPresetNameMaxRunes = 10;
inline constexpr std::size_t kPresetNameMaxBytes = 40;
inline constexpr int kPresetValueMax = 4096;

// Checks a preset name; the first failing rule gives its error text:
// not valid UTF-8, empty, more than 10 code points or 40 bytes, "[" "]"
// "|" "(" ")" or "!", a leading or trailing space, a control character (U+0000-U+001F,
// U+007F, U+0080-U+009F).
base::Status ValidPresetName(std::string_view name);

// One named-preset record "revision|active|value|name".
struct NamedPreset {
  std::uint32_t Revision = 0;  // 1 to 2^32-1
  bool Active = false;
  int Value = 0;  // 0 to 4096
  std::string Name;

  bool operator==(const NamedPreset&) const = default;
};

// Reads one record; any failure gives "malformed preset %q" with the whole
// record quoted.
base::Result<NamedPreset> ParseNamedPreset(std::string_view record);

}  // namespace kr4
