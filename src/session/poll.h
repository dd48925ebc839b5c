// Status polling of a USB session: the readings of one poll (a sample), how
// a sample changes the status, and the poller that keeps reading.
//
// A poll reads its commands through the engine into a PollSample, then
// applies it under the state mutex with applySample and applyAccessory,
// which are pure. Threads: the poller (a resident thread of the engine),
// callers of Refresh, short-lived helpers (refreshLater). Polls may overlap;
// each applies its sample when it has it, so the last to finish wins.
// Locks: the state mutex only, never across a command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/device_info.h"
#include "core/status.h"
#include "session/engine.h"

namespace session {

// What one poll read. -1 (or empty, or nullopt) means "not read".
struct PollSample {
  bool motor = false;   // the product has a motor: the cover values were read
  bool heater = false;  // the product has a heater
  // Cover readings; without a motor they stay as they are here.
  int motion = 0, position = -1, openState = -1, target = -1;
  // The cover was moving at the last poll and still is: only the cover
  // readings are new (the poll skipped the rest).
  bool skipped = false;
  std::string statusText;  // GSTA; empty: unknown to the firmware or not read
  int light = -1, brightness = -1, selected = -1;
  std::int64_t ownership = -1;
  bool slowRan = false;  // the slow reads ran (heater, temperature, accessory mode)
  int heaterMode = -1;
  std::optional<double> tempC;
  std::string mode;               // accessory mode; empty when it could not be read
  std::optional<int> customOpen;  // GCEP, when read
  std::int64_t sampleMs = 0;      // milliseconds since the session was created

  bool moving() const { return motion == 1 || openState == 2; }
};

// The status after a successful poll: the previous status with the sample's
// readings applied.
core::Status applySample(const PollSample& s, core::Status prev);

// Applies a sample's accessory mode to the device information; true when it
// changed (a mode other than "WIFI" also forgets the module's identity).
bool applyAccessory(const PollSample& s, core::DeviceInfo& dev);

class Polling {
 public:
  explicit Polling(Engine& e) : e_(e) {}

  // Raise and lower the pause counter; while it is above zero every poll
  // returns at once. Each Pause is paired with one Resume by its caller.
  void Pause();
  void Resume();
  // One poll, not forced, on the calling thread.
  void Refresh();
  // One poll; a forced poll does every read regardless of the timers.
  void poll(bool force);
  // One poll on a short-lived thread.
  void refreshLater();
  // Starts the poller thread.
  void start();

 private:
  bool paused() const;
  void poller();
  void unhealthy();

  Engine& e_;
  // guarded by the engine's state mutex
  int pause_ = 0;
  std::optional<Engine::Clock::TimePoint> lastSlow_;
  std::optional<Engine::Clock::TimePoint> lastEndpoint_;
};

}  // namespace session
