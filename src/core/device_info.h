// Identity and capabilities of the connected device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/features.h"
#include "kr4/caps.h"
#include "kr4/device_caps.h"

namespace core {

// How the program reaches a panel; "usb" or "wifi" in JSON.
enum class ConnKind { USB, WiFi };
// The generation of the panel's protocol; "legacy" or "v2" in JSON.
enum class ProtocolGen { Legacy, V2 };

std::string_view ConnText(ConnKind k);
std::string_view ProtocolText(ProtocolGen p);
void to_json(base::Json& j, ConnKind k);
void to_json(base::Json& j, ProtocolGen p);

struct DeviceInfo {
  std::string ID;
  ConnKind Conn = ConnKind::USB;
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
  ProtocolGen Protocol = ProtocolGen::Legacy;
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
