// One open USB connection to a panel.
//
// A Session is the command engine (session/engine.h: the serial link, the
// worker thread and job queue, the exchange, the loss rule, the reports and
// the connection's state) with its feature parts, each of which owns its
// own state and talks to the panel only through the engine:
//   polling      session/poll.h         the poller and the status polls
//   control      session/control.h      cover, light and heater
//   maintenance  session/maintenance.h  restart, dumps, backup, calibration, upload
// A further feature is one more part: a class that takes the Engine (and the
// parts it builds on), a member here, and the operations forwarded below.
//
// The session identifies the panel when it opens, reports through its
// Emitter, and closes itself when the link is lost (three missed replies in
// a row, or any other link error).
//
// Threads: see engine.h; the poller belongs to the polling part.
// Lock order when more than one is held: moveMu, then startMu (both of the
// control part), then the engine's state mutex. The state mutex is never
// held across a command, a wait for the worker or an emit.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "session/control.h"
#include "session/emitter.h"
#include "session/engine.h"
#include "session/maintenance.h"
#include "session/poll.h"
#include "transport/transport.h"

namespace session {

class Session : public Engine {
 public:
  using Progress = Maintenance::Progress;

  static constexpr auto kConsoleLongTimeout = std::chrono::seconds(90);

  // Opens a session on an open link: identifies the panel, reads its status
  // once and starts polling. On failure the link is closed.
  static base::Result<std::shared_ptr<Session>> Open(std::unique_ptr<transport::Transport> link, std::string id,
                                                     std::string address, std::string usbSerial,
                                                     std::shared_ptr<Emitter> emitter,
                                                     Clock& clock = base::RealClock());

  ~Session() override;

  // The console: one command typed by the user (session/console.h).
  base::Result<std::string> Raw(const std::string& line);

  // --- status polling ---
  void Pause() { polling_.Pause(); }
  void Resume() { polling_.Resume(); }
  void Refresh() { polling_.Refresh(); }

  // --- cover, light and heater ---
  base::Status OpenCover() { return control_.OpenCover(); }
  base::Status CloseCover() { return control_.CloseCover(); }
  base::Status Stop() { return control_.Stop(); }
  base::Status LightOn(int level, bool autoClose) { return control_.LightOn(level, autoClose); }
  base::Status LightOff() { return control_.LightOff(); }
  base::Status SetBrightness(int level) { return control_.SetBrightness(level); }
  base::Status SetHeater(int mode) { return control_.SetHeater(mode); }

  // --- maintenance ---
  base::Status Reboot() { return maintenance_.Reboot(); }
  base::Result<std::string> Debug() { return maintenance_.Debug(); }
  base::Status SaveBackup() { return maintenance_.SaveBackup(); }
  base::Result<std::string> ReadBackup() { return maintenance_.ReadBackup(); }
  base::Result<std::string> Calibrate() { return maintenance_.Calibrate(); }
  base::Status CalibrateManual(int open, int closed) { return maintenance_.CalibrateManual(open, closed); }
  base::Result<std::string> MotorDebug() { return maintenance_.MotorDebug(); }
  base::Status Upload(const std::string& image, Progress progress) {
    return maintenance_.Upload(image, std::move(progress));
  }

 private:
  Session(std::unique_ptr<transport::Transport> link, std::string id, std::string address, std::string usbSerial,
          std::shared_ptr<Emitter> emitter, Clock& clock);

  // The handshake (session/handshake.cpp).
  base::Status identify();

  Polling polling_{*this};
  Control control_{*this, polling_};
  Maintenance maintenance_{*this, polling_};
};

}  // namespace session
