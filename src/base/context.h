// A cancellable context with an optional deadline, handed to operations that
// talk to the outside so that a caller can end them at once.
//
// A Context is a cheap handle; copies share one node. A derived context
// (WithCancel, WithTimeout) is cancelled with its parent, never the other way
// round, and its deadline is never later than its parent's. Deadlines are
// measured on the context's Clock, so a manual clock drives them in tests.
//
// Threads: any thread may cancel or test any context. Callbacks registered
// with OnCancel run on the cancelling thread, outside the node's state lock;
// a Watch that is dropped while its callback runs waits for it to finish.
// Lock order: a parent's callback lock before its children's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"

namespace base {

// Why a context ended: cancelled by its owner, or its deadline passed.
inline const Error ErrContextCancelled{"cancelled"};
inline const Error ErrDeadlineExceeded{"deadline exceeded"};

class Context {
 public:
  using Duration = Clock::Duration;
  using TimePoint = Clock::TimePoint;

  // A context that is never cancelled and has no deadline.
  static Context Background(Clock& clock = RealClock());

  // A child that ends with this context or with its own Cancel.
  Context WithCancel() const;
  // A child whose deadline is the earlier of this context's and now + d.
  Context WithTimeout(Duration d) const;

  // Cancels this context and every context derived from it. Idempotent.
  void Cancel() const;

  // Cancelled, or the deadline has passed.
  bool Done() const;
  // ErrContextCancelled, ErrDeadlineExceeded, or nothing while live.
  std::optional<Error> Err() const;
  std::optional<TimePoint> Deadline() const;
  Clock& clock() const;

  // Waits d (on the context's clock) or until the context ends. True when
  // the whole time passed with the context still live.
  bool Sleep(Duration d) const;

  // Unregisters its callback when destroyed.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept;
    Watch& operator=(Watch&&) noexcept;
    ~Watch();

   private:
    friend class Context;
    Watch(std::shared_ptr<void> node, std::uint64_t id) : node_(std::move(node)), id_(id) {}
    void reset();
    std::shared_ptr<void> node_;
    std::uint64_t id_ = 0;
  };

  // Runs fn once when the context is cancelled (at once, on this thread,
  // when it already is). A passing deadline does not call it: waiters
  // compare the clock with Deadline() themselves.
  [[nodiscard]] Watch OnCancel(std::function<void()> fn) const;

  struct Node;

 private:
  explicit Context(std::shared_ptr<Node> n) : n_(std::move(n)) {}
  Context derive(std::optional<TimePoint> deadline) const;
  std::shared_ptr<Node> n_;
};

}  // namespace base
