// Identity and capabilities of the connected device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/features.h"
#include "kr4/caps.h"
#include "kr4/device_caps.h"

namespace core {

struct DeviceInfo {
  std::string ID;
  std::string Conn;  // "usb" or "wifi"
  std::string Address;
  int Product = 0;
  kr4::Caps Caps;
  std::string Label;
  std::string Board;
  std::string Firmware;
  std::string Serial;
  std::string Name;
  core::Features Features;
  std::string PanelSerial;
  std::string Protocol;  // "v2" or "legacy"
  std::string BootID;
  std::optional<kr4::DeviceCaps> DevCaps;  // null on legacy firmware
  std::string ModuleID;
  std::string ModuleVersion;
  std::string ModuleBootID;
  std::string Accessory;
  std::string Module;  // "unknown", "not_fitted" or "expected"
  std::string CardID;
  std::optional<std::vector<std::string>> Missing;  // null when the panel knew every command
};

void to_json(base::Json& j, const DeviceInfo& d);

}  // namespace core
