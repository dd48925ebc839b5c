// The cover text the page shows, from the cover readings.
#pragma once

#include <string>

namespace kr4 {

// position: 0 (open) to 270 (closed); motion: 1 while the motor runs;
// openState: 0 closed, 1 open, 2 in motion; direction: 1 closing, -1
// opening, 0 still; endpoint: the custom open position (0 when none).
std::string CoverState(int position, int motion, int openState, int direction, int endpoint);

}  // namespace kr4
