// Whole numbers in the panel's replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kr4 {

// The text with surrounding white space removed, read as a decimal integer
// with an optional sign ("+" or "-"). Errors: "invalid number %q" when the
// text is not a number, "number out of range %q" when it does not fit an int
// (the trimmed text quoted).
base::Result<int> Num(std::string_view s);

// Strict readers without trimming, for fields inside records.
// ParseInt: optional sign and decimal digits only, fitting an int (Go's
// strconv.Atoi). ParseUint32: decimal digits only, no sign, fitting 32 bits
// (Go's strconv.ParseUint(s, 10, 32)).
std::optional<int> ParseInt(std::string_view s);
std::optional<std::uint32_t> ParseUint32(std::string_view s);

}  // namespace kr4
