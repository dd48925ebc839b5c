// The host side of the module recovery's tests: the real backend with the simulated module's port
// in a fake port list, short serial time-outs, and its waits on a manual clock that the test moves
// while a call runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "real/real.h"
#include "sim/esp_rom.h"
#include "support/clock_pump.h"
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

// Runs fn on a thread of its own and answers its answer. The clock moves only while the wait for
// the module's application (ESPReady) waits on it, each step ending one of its waits: 650 ms while
// it sleeps between attempts (its pause is 600 ms), and 3.25 s once the loader has taken and dealt
// with the status request of an attempt and the wait has read the clock twice since, so it has
// read any answer (its listening window is 3 s). The attempts then ask at 0.65, 4.55, … 31.85 s
// on the clock and the one after would ask at 35.75 s, however loaded the machine; nothing is on
// its way while the clock moves.
template <class F>
auto StepReadyWait(FollowedClock& clock, const sim::EspRom& rom, F fn) {
  using namespace std::chrono_literals;
  auto f = std::async(std::launch::async, [&] {
    clock.Follow();
    return fn();
  });
  bool slept = false;       // from the first pause on, what the loader takes are the wait's requests
  std::uint64_t taken = 0;  // the loader's bytes at the last step
  std::optional<std::uint64_t> readsWhenIdle;
  while (f.wait_for(200us) != std::future_status::ready) {
    if (clock.Sleepers() > 0) {
      const std::uint64_t waits = clock.Waits();
      clock.Advance(650ms);
      slept = true;
      taken = rom.BytesIn();
      readsWhenIdle.reset();
      // Until the pause is seen to end: the wait no longer sleeps, or already sleeps again.
      for (int i = 0; i < 10000 && clock.Sleepers() > 0 && clock.Waits() == waits &&
                      f.wait_for(200us) != std::future_status::ready;
           ++i) {
      }
      continue;
    }
    if (!slept || rom.BytesIn() == taken || !rom.Idle()) {
      readsWhenIdle.reset();
      continue;
    }
    if (!readsWhenIdle) readsWhenIdle = clock.Reads();
    if (clock.Reads() < *readsWhenIdle + 2) continue;
    clock.Advance(3250ms);
    taken = rom.BytesIn();
    readsWhenIdle.reset();
  }
  return f.get();
}

}  // namespace testing_support
