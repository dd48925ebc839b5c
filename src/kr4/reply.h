// The meaning of one complete reply of the panel's serial protocol (the
// framing that cuts the reply is the transport's).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace kr4 {

// Reads one complete reply. Trailing CR/LF are removed, then the first
// matching rule decides:
//   1. ends with "(OK)", does not begin with "(": long reply; the value is
//      the text before the final "(OK)", trimmed.
//   2. "(" ... ")": the value between them ("(OK)" gives "OK").
//   3. "!(" ... ")": kr4::Refused with the text between as its reason.
//   4. "!" ... ")": kr4::DeviceError with the text between as its code.
//   5. ends with "!" + three digits + ")": kr4::DeviceError with those digits.
//   6. otherwise the error "malformed reply %q" (at most the first 200
//      bytes quoted, then "…").
base::Result<std::string> ParseReply(std::string_view reply);

}  // namespace kr4
