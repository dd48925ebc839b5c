/*
 * Derives deadline-limited children and reports why a context has ended; cancellation is checked
 * before the deadline, so a cancelled context reports ErrCanceled even after its time runs out.
 */
#include "online/context.h"

namespace online {

Context Context::WithTimeout(std::chrono::nanoseconds d) const {
  Context child = *this;
  TimePoint end = std::chrono::steady_clock::now() + d;
  // Keeps the parent's deadline when it is earlier, so a child never outlives its parent.
  if (!child.deadline_ || end < *child.deadline_) child.deadline_ = end;
  return child;
}

std::optional<base::Error> Context::Err() const {
  if (Cancelled()) return ErrCanceled;
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) return ErrDeadline;
  return std::nullopt;
}

}  // namespace online
