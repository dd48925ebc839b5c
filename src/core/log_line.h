// One line of a connection's traffic or events.
#pragma once

#include <chrono>
#include <string>

#include "base/json.h"

namespace core {

struct LogLine {
  std::string Time;  // local time, "09:05:03.042"
  std::string Kind;  // "tx", "rx", "info", "warn" or "error"
  std::string Text;
  bool Poll = false;  // part of a status poll: shown on the page only

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The local time of `at` as hours:minutes:seconds.milliseconds.
std::string ClockTime(std::chrono::system_clock::time_point at);

// A line stamped with the current local time.
LogLine NewLogLine(std::string kind, std::string text, bool poll = false);

void to_json(base::Json& j, const LogLine& l);

}  // namespace core
