/*
 * Provides the machine's steady clock and the manual clock for tests. ManualClock keeps its time
 * in an atomic count of nanoseconds that only Advance moves. Its waiters poll that count every
 * millisecond of real time, and they count themselves in sleepers_ so that a test can wait for
 * them before advancing.
 */
#include "base/clock.h"

#include <thread>

namespace base {

namespace {

constexpr auto kManualPoll = std::chrono::milliseconds(1);

class SteadyClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void Sleep(Duration d) override {
    // A zero or negative duration returns at once.
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& pred) override {
    return cv.wait_until(lock, deadline, pred);
  }
};

}  // namespace

Clock& RealClock() {
  static SteadyClock clock;
  return clock;
}

// Manual time starts at an arbitrary, non-zero point so that code which
// treats a zero time point as "never" still works.
ManualClock::ManualClock() : nanos_(std::chrono::nanoseconds(std::chrono::hours(1000)).count()) {}

Clock::TimePoint ManualClock::Now() const { return TimePoint(Duration(nanos_.load())); }

void ManualClock::Sleep(Duration d) {
  TimePoint until = Now() + d;
  // A zero or negative d returns without counting as a sleeper.
  if (Now() >= until) return;
  ++sleepers_;
  while (Now() < until) std::this_thread::sleep_for(kManualPoll);
  --sleepers_;
}

bool ManualClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                            const std::function<bool()>& pred) {
  // A wait that is already satisfied or already past its deadline returns without counting as a
  // sleeper, so AwaitSleepers sees only threads that really block.
  if (pred()) return true;
  if (Now() >= deadline) return pred();
  ++sleepers_;
  while (!pred() && Now() < deadline) cv.wait_for(lock, kManualPoll);
  --sleepers_;
  return pred();
}

void ManualClock::Advance(Duration d) { nanos_.fetch_add(d.count()); }

// The limit is measured on the real steady clock and checked every 200 microseconds, because the
// manual time would not move while the test waits here.
bool ManualClock::AwaitSleepers(int n, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (sleepers_.load() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace base
