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
// (the trimmed text quoted, at most its first 200 bytes).
base::Result<int> Num(std::string_view s);

// A reply value the program keeps as a 64-bit number (the ownership epoch):
// the text with surrounding white space removed, decimal digits with an
// optional "+", from 0 to 4294967295. A negative number, or one above that,
// gives "number out of range %q"; anything else that is not a number
// "invalid number %q".
base::Result<std::int64_t> Num64(std::string_view s);

// Strict readers without trimming, for fields inside records.
// ParseInt: an optional sign ("+" or "-") and at least one decimal digit,
// nothing else, fitting an int. ParseUint32: decimal digits only (at least
// one, no sign), fitting 32 bits.
std::optional<int> ParseInt(std::string_view s);
std::optional<std::uint32_t> ParseUint32(std::string_view s);

}  // namespace kr4
