/*
 * Turns the connection kind and protocol generation into their JSON words and writes a connected
 * device's identity and capabilities as one object, with the enums written through those words.
 */
#include "core/device_info.h"

namespace core {

// Anything but WiFi reads as "usb"; ProtocolText below likewise reads anything but V2 as "legacy".
std::string_view ConnText(ConnKind k) { return k == ConnKind::WiFi ? "wifi" : "usb"; }

std::string_view ProtocolText(ProtocolGen p) { return p == ProtocolGen::V2 ? "v2" : "legacy"; }

void to_json(base::Json& j, ConnKind k) { j = ConnText(k); }

void to_json(base::Json& j, ProtocolGen p) { j = ProtocolText(p); }

void to_json(base::Json& j, const DeviceInfo& d) {
  // DevCaps and Missing go out as JSON null when absent, which keeps that case apart from an empty
  // value.
  j = base::Json{
      {"id", d.ID},
      {"conn", d.Conn},
      {"address", d.Address},
      {"product", d.Product},
      {"caps", d.Caps},
      {"label", d.Label},
      {"board", d.Board},
      {"firmware", d.Firmware},
      {"serial", d.Serial},
      {"name", d.Name},
      {"features", d.Features},
      {"panelSerial", d.PanelSerial},
      {"protocol", d.Protocol},
      {"bootId", d.BootID},
      {"devCaps", d.DevCaps ? base::Json(*d.DevCaps) : base::Json(nullptr)},
      {"moduleId", d.ModuleID},
      {"moduleVersion", d.ModuleVersion},
      {"moduleBootId", d.ModuleBootID},
      {"accessory", d.Accessory},
      {"module", d.Module},
      {"cardId", d.CardID},
      {"missing", d.Missing ? base::Json(*d.Missing) : base::Json(nullptr)},
  };
}

}  // namespace core
