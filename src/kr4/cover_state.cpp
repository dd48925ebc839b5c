/*
 * Derives the cover text from one set of readings: an out-of-range position gives Unknown, motion
 * gives a direction text, and a still cover is Closed, Open or Stopped.
 */
#include "kr4/cover_state.h"

namespace kr4 {

std::string CoverState(int position, int motion, int openState, int direction, int endpoint) {
  if (position < 0 || position > 270) return "Unknown";
  if (motion == 1 || openState == 2) {
    if (direction < 0) return "Opening";
    if (direction > 0) return "Closing";
    return "Moving";
  }
  if (position == 270 && openState == 0) return "Closed";
  if (openState == 1 && (position == 0 || (endpoint > 0 && endpoint == position))) return "Open";
  return "Stopped";
}

}  // namespace kr4
