// One serial port or RP2040 boot drive, as the page and the controller see it.
#pragma once

#include <string>

#include "base/json.h"

namespace core {

struct PortInfo {
  std::string Name;  // device path, or the folder of a boot drive
  std::string Conn;  // "usb" or "boot"
  bool KR4 = false;
  bool Possible = false;  // the panel's USB ids with another product string
  std::string VID;
  std::string PID;
  std::string Product;
  std::string Serial;

  friend bool operator==(const PortInfo&, const PortInfo&) = default;
};

void to_json(base::Json& j, const PortInfo& p);

// One switch of a simulated backend shown on the page.
struct SimControl {
  std::string Key;
  std::string Label;
  bool On = false;

  friend bool operator==(const SimControl&, const SimControl&) = default;
};

void to_json(base::Json& j, const SimControl& c);

}  // namespace core
