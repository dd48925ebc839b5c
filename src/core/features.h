// Which feature groups a connection offers, with the reasons for those it
// does not.
#pragma once

#include <map>
#include <string>

#include "base/json.h"

namespace core {

struct Features {
  bool Control = false;
  bool Settings = false;
  bool Asiair = false;
  bool Calibration = false;
  bool Firmware = false;
  bool Console = false;
  bool Recovery = false;
  bool NamedPresets = false;
  bool Staging = false;
  bool ModuleBridge = false;
  std::string Note;
  std::map<std::string, std::string> Reasons;  // by the feature's JSON key; written as {} when empty

  friend bool operator==(const Features&, const Features&) = default;
};

void to_json(base::Json& j, const Features& f);

}  // namespace core
