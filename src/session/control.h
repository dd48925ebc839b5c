// Cover, light and heater of a USB session.
//
// Every operation runs on its caller's thread and sends its commands through
// the engine. Interleaving: opGen is raised by Stop only, lightGen by every
// cover request and every light request that changes the light. A request
// remembers the generations it started with and gives up with ErrCancelled
// when they change. moveMu lets one move or light-on sequence run its
// commands at a time; startMu makes "check for cancellation, then start"
// one step against Stop.
//
// Lock order: moveMu, then startMu, then the engine's state mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "session/engine.h"
#include "session/poll.h"

namespace session {

class Control {
 public:
  Control(Engine& e, Polling& polling) : e_(e), polling_(polling) {}

  base::Status OpenCover();
  base::Status CloseCover();
  base::Status Stop();
  base::Status LightOn(int level, bool autoClose);
  base::Status LightOff();
  base::Status SetBrightness(int level);
  base::Status SetHeater(int mode);

 private:
  using Clock = Engine::Clock;

  std::uint64_t gen() const;
  bool justStopped() const;
  base::Status usable() const;
  std::uint64_t supersedeLight();
  std::uint64_t lightGenNow() const;
  // Raises lightGen under startMu and takes down the closing text; the
  // caller holds startMu. True when the status changed.
  bool raiseLightGen();
  base::Status moveTo(int target, bool openTarget, const std::function<bool()>& cancelled);
  base::Status waitClosed(const std::function<bool()>& cancelled, Clock::Duration limit);
  // GMOV, GPOS, GOPS as logged (quiet=false) or quiet reads; errors joined.
  struct CoverReadings {
    int motion = 0, position = -1, openState = -1;
  };
  base::Result<CoverReadings> readCover(bool quiet);
  // Light-on from the moment the cover is closed: checks, SLBR, SLON1.
  base::Status switchOn(int level, const kr4::Caps& caps, const std::function<bool()>& cancelled);

  Engine& e_;
  Polling& polling_;
  std::mutex moveMu_;
  std::mutex startMu_;
  // guarded by the engine's state mutex
  std::uint64_t opGen_ = 0;
  std::optional<Clock::TimePoint> stopAt_;
  std::uint64_t lightGen_ = 0;
};

}  // namespace session
