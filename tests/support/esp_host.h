// The host side of the module recovery's tests: the real backend with the simulated module's port
// in a fake port list, short serial time-outs, and its waits on a manual clock that the test moves
// while a call runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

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
// its way while the clock moves. A wait that goes kStepLimit of real time without a step (it
// neither sleeps nor asks the loader, or the loader never takes what it sent) fails the test with
// what it last did, and the clock then jumps an hour so that the wait ends.
template <class F>
auto StepReadyWait(FollowedClock& clock, const sim::EspRom& rom, F fn) {
  using namespace std::chrono_literals;
  auto f = std::async(std::launch::async, [&] {
    clock.Follow();
    return fn();
  });
  constexpr auto kStepLimit = 10s;
  bool slept = false;       // from the first pause on, what the loader takes are the wait's requests
  std::uint64_t taken = 0;  // the loader's bytes at the last step
  std::optional<std::uint64_t> readsWhenIdle;
  const auto begun = clock.Now();
  auto lastStep = std::chrono::steady_clock::now();
  while (f.wait_for(200us) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() - lastStep > kStepLimit) {
      ADD_FAILURE() << "the wait for the module's application made no step in " << kStepLimit.count()
                    << " s: " << (!slept               ? "it never slept before its first attempt"
                                  : rom.BytesIn() == taken ? "it sent the loader nothing since the clock last moved"
                                                           : "it asked, but the loader did not finish with the request or the wait stopped reading the clock")
                    << " (" << std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - begun).count()
                    << " ms on the clock)";
      clock.Advance(1h);
      lastStep = std::chrono::steady_clock::now();
      continue;
    }
    if (clock.Sleepers() > 0) {
      const std::uint64_t waits = clock.Waits();
      clock.Advance(650ms);
      lastStep = std::chrono::steady_clock::now();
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
    lastStep = std::chrono::steady_clock::now();
    taken = rom.BytesIn();
    readsWhenIdle.reset();
  }
  return f.get();
}

}  // namespace testing_support
