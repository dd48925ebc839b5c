// Moves a manual clock on in the background while a test talks to a
// simulated device whose waits run on it (mailbox status polls, pollers):
// 20 ms of clock time per millisecond of real time until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"

namespace testing_support {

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
