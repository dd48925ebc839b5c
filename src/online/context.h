// A caller's hold on a request: cancellation and a deadline.
//
// A Context is a cheap handle; copies share one cancellation flag, and a
// child made with WithTimeout shares its parent's flag and ends no later
// than the parent. Cancel may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace online {

// The errors of an ended context.
inline const base::Error ErrCanceled{"request cancelled"};
inline const base::Error ErrDeadline{"time limit reached"};

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Never ends unless cancelled.
  Context() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  // A child that ends at the earlier of the parent's deadline and now + d.
  Context WithTimeout(std::chrono::nanoseconds d) const;

  void Cancel() const { flag_->store(true); }
  bool Cancelled() const { return flag_->load(); }
  const std::optional<TimePoint>& Deadline() const { return deadline_; }

  // ErrCanceled, ErrDeadline, or nullopt while the context lasts.
  std::optional<base::Error> Err() const;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::optional<TimePoint> deadline_;
};

}  // namespace online
