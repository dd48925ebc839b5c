// The panel's status text ("GSTA") as the page shows it.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace kr4 {

struct Status {
  std::string Text;          // the status text as the panel sent it
  std::string Level;         // "ok", "info" or "warn"
  std::string LightTimer;    // remaining light time, lower case; may be empty
  std::string Message;       // sentence shown to the user
  bool NotCalibrated = false;
  bool NotInitialized = false;
  bool AsiairActive = false;

  bool operator==(const Status&) const = default;
};

// Reads the value of "GSTA" by the rule table a-m. An empty
// text and "100" give a record with an empty Text and Level "ok".
Status ParseStatus(std::string_view value);

// JSON form in field order; lightTimer is left out when empty.
void to_json(base::Json& j, const Status& s);
// Lenient: missing or mistyped members keep their defaults.
void from_json(const base::Json& j, Status& s);

}  // namespace kr4
