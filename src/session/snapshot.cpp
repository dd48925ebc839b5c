/*
 * Converts a Snapshot to and from JSON with each field under its own key. Absent settings are
 * written as null, and settings are read back only when the stored value is an object.
 */
#include "session/snapshot.h"

#include "kr4/json_read.h"

namespace session {

using kr4::json_read::Member;

void to_json(base::Json& j, const Snapshot& s) {
  j = base::Json{
      {"time", s.Time},
      {"id", s.ID},
      {"serial", s.Serial},
      {"product", s.Product},
      {"firmware", s.Firmware},
      {"settings", s.Settings ? base::Json(*s.Settings) : base::Json(nullptr)},
      {"brightness", s.Brightness},
      {"heater", s.Heater},
  };
}

void from_json(const base::Json& j, Snapshot& s) {
  Member(j, "time", s.Time);
  Member(j, "id", s.ID);
  Member(j, "serial", s.Serial);
  Member(j, "product", s.Product);
  Member(j, "firmware", s.Firmware);
  if (j.is_object()) {
    // A missing, null or non-object "settings" value leaves s.Settings as it was.
    if (auto it = j.find("settings"); it != j.end() && it->is_object()) s.Settings = it->get<core::Settings>();
  }
  Member(j, "brightness", s.Brightness);
  Member(j, "heater", s.Heater);
}

}  // namespace session
