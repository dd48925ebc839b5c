/*
 * Turns reply text into integers. ReadInt, built on std::from_chars, serves both the trimming Num
 * and the strict ParseInt. Num64 and ParseUint32 handle their own signs before calling from_chars.
 */
#include "kr4/number.h"

#include <charconv>
#include <system_error>

#include "base/format.h"
#include "kr4/text.h"

namespace kr4 {
namespace {

// 0: ok, 1: syntax, 2: range.
int ReadInt(std::string_view s, int* out) {
  // from_chars takes a leading "-" but not "+", so a "+" is dropped here; "+-5" is refused so that
  // the dropped sign cannot hide a second one.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return 1;
  }
  if (s.empty()) return 1;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, *out, 10);
  if (ec == std::errc::result_out_of_range) {
    // from_chars stops at the first non-digit even when out of range.
    return ptr == end ? 2 : 1;
  }
  if (ec != std::errc() || ptr != end) return 1;
  return 0;
}

}  // namespace

base::Result<int> Num(std::string_view s) {
  std::string_view t = text::TrimSpace(s);
  int v = 0;
  switch (ReadInt(t, &v)) {
    case 0: return v;
    case 2: return base::Errorf("number out of range %s", base::QuoteExcerpt(t));
    default: return base::Errorf("invalid number %s", base::QuoteExcerpt(t));
  }
}

base::Result<std::int64_t> Num64(std::string_view s) {
  constexpr std::int64_t kMax = 4294967295;
  std::string_view t = text::TrimSpace(s);
  std::string_view digits = t;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  const bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  std::int64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, v, 10);
  // from_chars would read a second "-" after the one already stripped, so the first character must
  // be a digit; "--5" and a lone "+" fail here.
  const bool whole = !digits.empty() && ptr == end && digits.front() >= '0' && digits.front() <= '9';
  if (!whole || (negative && t.starts_with("+"))) return base::Errorf("invalid number %s", base::QuoteExcerpt(t));
  // Any negative value other than zero is out of range, so "-0" gives 0 and "-7" gives the range
  // error.
  if (ec == std::errc::result_out_of_range || v > kMax || (negative && v != 0)) {
    return base::Errorf("number out of range %s", base::QuoteExcerpt(t));
  }
  return v;
}

std::optional<int> ParseInt(std::string_view s) {
  int v = 0;
  if (ReadInt(s, &v) != 0) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> ParseUint32(std::string_view s) {
  // Requiring a digit first refuses any sign, "+" included.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint32_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace kr4
