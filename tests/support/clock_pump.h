// Drives a manual clock while a call that waits on it runs: the clock moves
// on one step whenever at least `sleepers` threads wait on it (for example a
// device's poller and a job waiting between its reads), until the call ends.
#pragma once

#include <chrono>
#include <future>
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

}  // namespace testing_support
