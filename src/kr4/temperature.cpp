/*
 * Parses a reported temperature with std::from_chars, which ignores the locale and refuses
 * anything left over.
 */
#include "kr4/temperature.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "kr4/text.h"

namespace kr4 {

Temperature ParseTemp(std::string_view value) {
  std::string_view s = text::TrimSpace(value);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars accepts a leading "-" but not "+", so one "+" is dropped and a second sign after
    // it is refused.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return {};
  }
  if (s.empty()) return {};
  double d = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, d, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return {};
  if (!std::isfinite(d) || d < -40.0 || d > 125.0) return {};
  return {d, true};
}

}  // namespace kr4
