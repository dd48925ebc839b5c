// The table of the panel's numbered settings: for each one its get and set
// commands, range, label and Wi-Fi module key. Constant data, no threads.
#pragma once

#include <array>
#include <string_view>

#include "core/settings.h"
#include "kr4/caps.h"

namespace session {

// Whether a product offers a setting; `key` is the row's own key.
using Availability = bool (*)(const kr4::Caps& caps, std::string_view key);

bool always(const kr4::Caps& caps, std::string_view key);
bool motor(const kr4::Caps& caps, std::string_view key);
// True when `key` is among the product's motor settings.
bool motorField(const kr4::Caps& caps, std::string_view key);

struct SettingField {
  std::string_view key;
  std::string_view get;  // get command
  std::string_view set;  // set command; empty for read-only rows
  int min = 0;
  int max = 0;
  int offMin = 0;  // 0: none; else 0 means off and offMin is the smallest value that is not off
  int core::Settings::*field = nullptr;
  Availability available = nullptr;
  std::string_view label;      // used in difference lines
  std::string_view moduleKey;  // key of the module's "settings.set"; empty: none

  bool AvailableFor(const kr4::Caps& caps) const { return available(caps, key); }
};

inline constexpr int kButtonPresetMax = 4096;
inline constexpr int kAsiairPresetMax = 4097;
inline constexpr int kAsiairPulseMax = 40000;

extern const std::array<SettingField, 11> settingFields;

// The row with this key, or nullptr.
const SettingField* FindSettingField(std::string_view key);

}  // namespace session
