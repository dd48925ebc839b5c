/*
 * Builds the starting status of a connection and turns a status into the JSON object the page
 * reads, one key per field, with the busy label written as text through BusyText.
 */
#include "core/status.h"

namespace core {

Status InitialStatus() {
  Status s;
  // Only Connected changes; every other reading keeps its not-yet-read default, such as -1
  // positions and an Unknown cover.
  s.Connected = true;
  return s;
}

void to_json(base::Json& j, const Status& s) {
  j = base::Json{
      {"connected", s.Connected},
      {"healthy", s.Healthy},
      {"busy", BusyText(s.Busy)},
      {"operation", s.Operation},
      {"cover", s.Cover},
      {"position", s.Position},
      {"target", s.Target},
      {"moving", s.Moving},
      {"direction", s.Direction},
      {"endpoint", s.Endpoint},
      {"light", s.Light},
      {"brightness", s.Brightness},
      {"selected", s.Selected},
      {"ownership", s.Ownership},
      {"heater", s.Heater},
      {"hasTemp", s.HasTemp},
      {"tempC", s.TempC},
      {"general", s.General},
      {"wifiActive", s.WiFiActive},
      {"sampleMs", s.SampleMs},
  };
}

}  // namespace core
