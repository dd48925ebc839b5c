// The state of the network search as the page reads it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace core {

struct NetSearch {
  std::int64_t Seq = 0;          // one higher for each finished or cancelled search
  std::string State = "idle";    // "idle", "ok", "failed" or "cancelled"
  std::string Running;           // "", "background" or "manual"
  int Found = 0;                 // modules of the last search that ended "ok"
  int Unusable = 0;              // how many of them without protocol 2
  std::string Error;
  std::string Finished;          // UTC, RFC 3339, ending in "Z"
  bool Manual = false;

  friend bool operator==(const NetSearch&, const NetSearch&) = default;
};

void to_json(base::Json& j, const NetSearch& s);

}  // namespace core
