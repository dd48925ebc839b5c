// The live state of the connected panel, as the page shows it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "core/busy_label.h"
#include "kr4/status_text.h"

namespace core {

struct Status {
  bool Connected = false;
  bool Healthy = false;
  BusyLabel Busy = BusyLabel::None;  // the controller's busy label
  std::string Operation;  // a running operation shown to the user
  std::string Cover = "Unknown";
  int Position = -1;
  int Target = -1;
  bool Moving = false;
  int Direction = 0;  // 1 closing (position rises), -1 opening, 0 still
  int Endpoint = -1;  // custom open position; 0 when none is set
  bool Light = false;
  int Brightness = 0;
  int Selected = -1;
  std::int64_t Ownership = -1;
  int Heater = -1;
  bool HasTemp = false;
  double TempC = 0;
  kr4::Status General;
  bool WiFiActive = false;
  std::int64_t SampleMs = 0;

  friend bool operator==(const Status&, const Status&) = default;
};

// The status of a connection before anything has been read.
Status InitialStatus();

void to_json(base::Json& j, const Status& s);

}  // namespace core
