/*
 * Formats a time_t as local RFC 3339 text with localtime_r and strftime, and appends the zone
 * offset taken from tm_gmtoff.
 */
#include "base/local_time.h"

#include "base/format.h"

namespace base {

std::string LocalRFC3339(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long off = local.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  const char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  // An offset of 19800 seconds prints "+05:30", and one of -3600 prints "-01:00".
  return Sprintf("%s%c%02d:%02d", buf, sign, off / 3600, (off % 3600) / 60);
}

std::string NowRFC3339() { return LocalRFC3339(std::time(nullptr)); }

}  // namespace base
