// Drives a manual clock for tests whose device waits run on it.
//
// PumpUntil / Pump: while a call that waits on the clock runs, the clock
// moves on one step whenever at least `sleepers` threads wait on it (for
// example a device's poller and a job waiting between its reads), until the
// call ends.
//
// ClockPump: moves the clock on in the background while a test talks to a
// simulated device whose waits run on it (mailbox status polls, pollers):
// 20 ms of clock time per millisecond of real time until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "base/clock.h"

namespace testing_support {

template <class T>
T PumpUntil(base::ManualClock& clock, int sleepers, std::future<T> fut,
            std::chrono::nanoseconds step = std::chrono::milliseconds(250)) {
  while (fut.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (clock.Sleepers() >= sleepers) clock.Advance(step);
  }
  return fut.get();
}

template <class F>
auto Pump(base::ManualClock& clock, int sleepers, F&& f) {
  return PumpUntil(clock, sleepers, std::async(std::launch::async, std::forward<F>(f)));
}

class ClockPump {
 public:
  explicit ClockPump(base::ManualClock& clock)
      : thread_([this, &clock] {
          while (!stop_) {
            clock.Advance(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ClockPump() {
    stop_ = true;
    thread_.join();
  }
  ClockPump(const ClockPump&) = delete;
  ClockPump& operator=(const ClockPump&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support
