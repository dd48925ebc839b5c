// The panel's identity in its "GFRM" reply.
#pragma once

#include <string>
#include <string_view>

namespace kr4 {

// The result of ParseIdentity; usable as `auto [board, version, ok] = ...`.
struct Identity {
  std::string Board;
  std::string Version;
  bool Ok = false;  // the board begins with "Orvenic.KR" (exact case)
};

// Reads comma-separated key=value entries; the keys "board" and "version"
// are compared without regard to case, values are trimmed, a later entry
// replaces an earlier one and other keys are ignored.
Identity ParseIdentity(std::string_view value);

}  // namespace kr4
