// Temperatures the panel reports.
#pragma once

#include <string_view>

namespace kr4 {

// The result of ParseTemp; usable as `auto [celsius, ok] = ParseTemp(v);`.
struct Temperature {
  double Celsius = 0;
  bool Ok = false;
};

// The trimmed text read as a floating-point number, independent of the
// locale. Ok only when it reads and lies within -40 to 125 inclusive;
// otherwise (not-a-number and infinities included) Celsius is 0.
Temperature ParseTemp(std::string_view value);

}  // namespace kr4
