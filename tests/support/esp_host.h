// The host side of the module recovery's tests: the real backend with the simulated module's port
// in a fake port list, short serial time-outs, and its waits on a manual clock that the test keeps
// moving while a call runs.
#pragma once

#include <chrono>
#include <future>
#include <utility>

#include "base/clock.h"
#include "real/real.h"
#include "support/fake_sysfs.h"
#include "support/temp_dir.h"

namespace testing_support {

// Options for a real::Real that lists the ports of `sys` under the names in `dev` and waits on `clock`.
inline real::Real::Options EspHostOptions(const FakeSysfs& sys, const TempDir& dev, base::ManualClock& clock) {
  using namespace std::chrono_literals;
  real::Real::Options opts;
  opts.sysfsRoot = sys.root().string();
  opts.devRoot = dev.str();
  opts.clock = &clock;
  opts.espTimes.sync = 20ms;
  opts.espTimes.syncTries = 2;
  opts.espTimes.resetPulse = 1ms;
  opts.statusReadWait = 5ms;
  return opts;
}

// Runs fn on a thread of its own while the clock moves 100 ms for each real millisecond; answers fn's answer.
template <class F>
auto WithRunningClock(base::ManualClock& clock, F fn) {
  using namespace std::chrono_literals;
  auto f = std::async(std::launch::async, std::move(fn));
  while (f.wait_for(1ms) != std::future_status::ready) clock.Advance(100ms);
  return f.get();
}

}  // namespace testing_support
