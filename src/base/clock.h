// The one source of time for waits, deadlines and intervals.
//
// Production code takes a Clock& (RealClock() by default). Tests pass a
// ManualClock, whose time moves only when the test advances it, so a 30 s
// timer costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  virtual ~Clock() = default;

  virtual TimePoint Now() const = 0;
  virtual void Sleep(Duration d) = 0;

  // With `lock` held on entry: waits on `cv` until pred() is true or the
  // deadline has passed. Returns pred() at the end. Spurious wake-ups and
  // notifications are handled; `lock` is held again on return.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                         const std::function<bool()>& pred) = 0;

  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
               const std::function<bool()>& pred) {
    return WaitUntil(lock, cv, Now() + d, pred);
  }
};

// The steady clock of the machine.
Clock& RealClock();

// A clock for tests: time stands still until Advance(). Waiters notice a new
// time within about a millisecond of real time; notifications of the waited
// condition variable wake them at once as usual.
class ManualClock : public Clock {
 public:
  ManualClock();

  TimePoint Now() const override;
  void Sleep(Duration d) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& pred) override;

  void Advance(Duration d);

  // Threads currently blocked in Sleep or WaitUntil with a deadline ahead.
  int Sleepers() const { return sleepers_.load(); }

  // Blocks (in real time, up to `limit`) until at least n threads sleep on
  // this clock. Returns whether they do.
  bool AwaitSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::atomic<std::int64_t> nanos_;
  std::atomic<int> sleepers_{0};
};

}  // namespace base
