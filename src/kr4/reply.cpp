/*
 * Classifies one reply by its shape into a value, a Refused or a DeviceError, using the
 * constructors from errors.h.
 */
#include "kr4/reply.h"

#include "base/format.h"
#include "kr4/errors.h"
#include "kr4/text.h"

namespace kr4 {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

base::Result<std::string> ParseReply(std::string_view reply) {
  std::string_view s = reply;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  const std::size_t n = s.size();

  // The "(" test passes "(OK)" itself on to the next rule, so it gives "OK" rather than an empty
  // value.
  if (s.ends_with("(OK)") && !s.starts_with("(")) {
    return std::string(text::TrimSpace(s.substr(0, n - 4)));
  }
  if (s.starts_with("(") && s.ends_with(")")) {  // n >= 2
    return std::string(s.substr(1, n - 2));
  }
  if (s.starts_with("!(") && s.ends_with(")")) {  // n >= 3
    return NewRefused(std::string(s.substr(2, n - 3)));
  }
  if (s.starts_with("!") && s.ends_with(")")) {  // n >= 2
    return NewDeviceError(std::string(s.substr(1, n - 2)));
  }
  // Catches a code at the end of other text, e.g. "GSTA!100)" gives code "100".
  if (n >= 5 && s[n - 5] == '!' && IsDigit(s[n - 4]) && IsDigit(s[n - 3]) && IsDigit(s[n - 2]) && s[n - 1] == ')') {
    return NewDeviceError(std::string(s.substr(n - 4, 3)));
  }
  return base::Errorf("malformed reply %s", base::QuoteExcerpt(s));
}

}  // namespace kr4
