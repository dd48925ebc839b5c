// The wall-clock time of the machine as text. No threads of its own.
#pragma once

#include <ctime>
#include <string>

namespace base {

// Local time in RFC 3339 form with the zone offset, e.g.
// "2025-01-31T21:04:05+01:00"; "Z" in place of a zero offset.
std::string LocalRFC3339(std::time_t t);
std::string NowRFC3339();

}  // namespace base
