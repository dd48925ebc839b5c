// Drives a manual clock for tests whose device waits run on it, without
// ever racing it against something real.
//
// FollowedClock counts the reads of one thread, the one that runs the
// operation under test. Lockstep moves it on only once that thread has read
// it since the last step: time never runs ahead of an operation that is busy
// elsewhere (working, or waiting for a reply a thread of its own carries),
// so a limit it has just set loses at most one step before the operation
// looks at the clock again. Whatever else a test knows to be on its way (a
// request to a simulated module) it adds as a condition of each step.
//
// PumpUntil / Pump: while the operation runs, the clock moves on one step
// at a time, each once the operation has read it, at least `sleepers`
// threads wait on it (for example a device's poller and a job waiting
// between its reads) and `quiet()` holds (nothing real on its way). An
// operation still running after kPumpLimit of real time fails the test,
// saying what the pump was waiting for; the clock then moves an hour at a
// time so that the operation's own limits end it.
//
// ClockPump: moves the clock on in the background while the thread that
// made it talks to a simulated device whose waits run on it (mailbox status
// polls, pollers): 20 ms at a time, each once that thread has read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/clock.h"

namespace testing_support {

class FollowedClock : public base::ManualClock {
 public:
  TimePoint Now() const override {
    if (followed()) ++reads_;
    return ManualClock::Now();
  }
  void Sleep(Duration d) override {
    if (followed()) ++waits_;
    ++allWaits_;
    ManualClock::Sleep(d);
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                 const std::function<bool()>& pred) override {
    if (followed()) ++waits_;
    ++allWaits_;
    return ManualClock::WaitUntil(lock, cv, deadline, pred);
  }

  // From now on the calling thread's reads and waits are counted.
  void Follow() { followed_ = std::this_thread::get_id(); }
  std::uint64_t Reads() const { return reads_.load(); }
  std::uint64_t Waits() const { return waits_.load(); }  // calls of Sleep and WaitUntil
  std::uint64_t AllWaits() const { return allWaits_.load(); }  // the same, by any thread

 private:
  bool followed() const { return std::this_thread::get_id() == followed_.load(); }

  std::atomic<std::thread::id> followed_{};
  mutable std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<std::uint64_t> allWaits_{0};
};

class Lockstep {
 public:
  explicit Lockstep(FollowedClock& clock) : clock_(clock), seen_(clock.Reads()) {}
  // The followed thread has read the clock since the last step.
  bool Due() const { return clock_.Reads() != seen_; }
  // Moves the clock on by `step` when due; whether it did.
  bool Step(base::Clock::Duration step) {
    if (!Due()) return false;
    clock_.Advance(step);
    seen_ = clock_.Reads();  // counted after the step: the next read sees the new time
    return true;
  }

 private:
  FollowedClock& clock_;
  std::uint64_t seen_;
};

inline constexpr auto kPumpLimit = std::chrono::seconds(120);

template <class T>
T PumpUntil(FollowedClock& clock, int sleepers, std::future<T> fut, std::function<bool()> quiet = nullptr,
            std::chrono::nanoseconds step = std::chrono::milliseconds(250)) {
  Lockstep lockstep(clock);
  const auto limit = std::chrono::steady_clock::now() + kPumpLimit;
  bool late = false;
  while (fut.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (!late && std::chrono::steady_clock::now() > limit) {
      late = true;
      ADD_FAILURE() << "the operation did not end within " << kPumpLimit.count() << " s of real time; last seen: "
                    << (!lockstep.Due() ? "it had not read the clock since the last step"
                        : clock.Sleepers() < sleepers
                            ? std::to_string(clock.Sleepers()) + " of " + std::to_string(sleepers) + " threads waited on the clock"
                            : "something real was still on its way");
    }
    if (late) {
      clock.Advance(std::chrono::hours(1));
    } else if (lockstep.Due() && clock.Sleepers() >= sleepers && (!quiet || quiet())) {
      lockstep.Step(step);
    }
  }
  return fut.get();
}

// Runs f on a thread of its own, the followed one.
template <class F>
auto Pump(FollowedClock& clock, int sleepers, F&& f, std::function<bool()> quiet = nullptr,
          std::chrono::nanoseconds step = std::chrono::milliseconds(250)) {
  return PumpUntil(clock, sleepers, std::async(std::launch::async, [&clock, f = std::forward<F>(f)]() mutable {
                     clock.Follow();
                     return f();
                   }),
                   std::move(quiet), step);
}

class ClockPump {
 public:
  explicit ClockPump(FollowedClock& clock) : lockstep_(clock) {
    clock.Follow();
    thread_ = std::thread([this] {
      while (!stop_) {
        lockstep_.Step(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ClockPump() {
    stop_ = true;
    thread_.join();
  }
  ClockPump(const ClockPump&) = delete;
  ClockPump& operator=(const ClockPump&) = delete;

 private:
  Lockstep lockstep_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
