// What the firmware reports about itself in its "GCAP" reply.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace kr4 {

struct DeviceCaps {
  int V = 0;                     // "v": protocol version; 2 or more is v2
  bool Bridge = false;           // "bridge": mailbox to the Wi-Fi module
  int Bulk = 0;                  // "bulk": bulk block transfer version
  int BulkWindow = 0;            // "bulk_window": blocks the panel can hold
  int BulkBaudMax = 0;           // "bulk_baud_max"
  bool ComponentStream = false;  // "component_stream"
  bool UploadBulk = false;       // "upload_bulk"
  bool Staging = false;          // "staging"
  bool Guard = false;            // "guard"
  bool Presets = false;          // "presets": named preset records
  int BrightnessMin = 0;         // "brightness_min" (only with brightness_max)
  int BrightnessMax = 4096;      // "brightness_max"; 4096 unless reported
  std::vector<int> HeaterModes;  // "heater": modes in reported order
  std::map<std::string, std::string> Raw;  // every key and value, trimmed

  // The firmware can take a Wi-Fi module image over USB: Bridge, Bulk >= 2,
  // BulkWindow >= 4 and ComponentStream.
  bool UsbBulkV2() const;

  bool operator==(const DeviceCaps&) const = default;
};

// The result of ParseCaps; usable as `auto [caps, ok] = ParseCaps(v);`.
struct ParsedCaps {
  DeviceCaps Caps;
  bool Ok = false;  // false when the reply has no key "v" (legacy firmware)
};

// Reads the value of a "GCAP" reply: comma-separated key=value entries.
ParsedCaps ParseCaps(std::string_view value);

// JSON form in field order; raw is an object with sorted keys and
// heaterModes is [] when empty.
void to_json(base::Json& j, const DeviceCaps& c);
// Lenient: missing or mistyped members keep their defaults.
void from_json(const base::Json& j, DeviceCaps& c);

}  // namespace kr4
