// The command console's rules for one line typed by the user.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace session {

// What a console line sends.
struct ConsoleCommand {
  std::string cmd;    // without brackets; its first four letters upper-cased
  bool isLong = false;  // a long command (dumps, calibration, backup read)
};

// Checks a console line: trimmed, one leading "[" and one trailing "]"
// removed; at least four characters; no "[", "]" or control characters left
// inside (they would frame further commands on the wire); not one of the
// commands the console refuses (PAUS, RBOT, TMOT, UFRM).
base::Result<ConsoleCommand> consoleCommand(std::string_view line);

}  // namespace session
