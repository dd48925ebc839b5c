// The settings backup a firmware update takes before it starts, as the
// update flow stores it. Plain record, no threads.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "core/settings.h"

namespace session {

struct Snapshot {
  std::string Time;  // local time, RFC 3339 with the zone offset
  std::string ID;
  std::string Serial;
  int Product = 0;
  std::string Firmware;
  std::optional<core::Settings> Settings;
  int Brightness = -1;  // 0 to 4096; -1 when not captured
  int Heater = -1;      // heater mode; -1 when not captured

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void to_json(base::Json& j, const Snapshot& s);
void from_json(const base::Json& j, Snapshot& s);

}  // namespace session
