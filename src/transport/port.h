// The serial ports of this machine with their USB details.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace transport {

// One serial port from the system's list.
struct Port {
  std::string Name;     // device path, such as /dev/ttyACM0
  bool USB = false;     // the port belongs to a USB device
  std::string VID;      // USB vendor id, upper case ("" without USB details)
  std::string PID;      // USB product id, upper case
  std::string Product;  // USB product string, trimmed
  std::string Serial;   // USB serial number, trimmed and upper case; empty when it contains "&"

  // The RP2040's USB ids.
  bool IsPicoID() const;
  // The RP2040's ids and the product string "Orvenic KR4" in any case.
  bool IsKR4() const;
};

// Every serial port under <sysfsRoot>/class/tty that has a device behind it, sorted by name, with the USB
// attributes of the USB device it belongs to. The root is a parameter so that a fake tree can stand in for /sys.
base::Result<std::vector<Port>> ListPorts(const std::string& sysfsRoot = "/sys");

}  // namespace transport
