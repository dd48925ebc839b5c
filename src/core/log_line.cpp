/*
 * Stamps traffic and event lines with the local wall-clock time to the millisecond and writes them
 * as JSON.
 */
#include "core/log_line.h"

#include <ctime>

#include "base/format.h"

namespace core {

std::string ClockTime(std::chrono::system_clock::time_point at) {
  std::time_t secs = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // localtime_r fills the caller's own tm rather than a shared buffer.
  localtime_r(&secs, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  // Before the epoch the remainder is negative; -1500 ms gives -500, lifted here to 500.
  if (ms < 0) ms += 1000;
  return base::Sprintf("%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

LogLine NewLogLine(std::string kind, std::string text, bool poll) {
  return LogLine{ClockTime(std::chrono::system_clock::now()), std::move(kind), std::move(text), poll};
}

void to_json(base::Json& j, const LogLine& l) {
  j = base::Json{{"time", l.Time}, {"kind", l.Kind}, {"text", l.Text}, {"poll", l.Poll}};
}

}  // namespace core
