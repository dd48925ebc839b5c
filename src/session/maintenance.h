// Maintenance of a USB session: restart, diagnostic and register dumps, the
// panel's configuration backup, calibration and the full firmware upload.
//
// Every operation runs on its caller's thread and sends its commands through
// the engine; calibration and the upload hold the status poll paused while
// they run. Long commands block only their caller; other callers' commands
// queue behind them on the worker. No locks of its own.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "session/engine.h"
#include "session/poll.h"

namespace session {

// The end positions a manual calibration may set, for either connection:
// open 300–700 and closed 2300–2700.
base::Status CheckManualPositions(int open, int closed);

class Maintenance {
 public:
  using Progress = std::function<void(int done, int total)>;

  Maintenance(Engine& e, Polling& polling) : e_(e), polling_(polling) {}

  base::Status Reboot();
  base::Result<std::string> Debug();
  base::Status SaveBackup();
  base::Result<std::string> ReadBackup();
  base::Result<std::string> Calibrate();
  base::Status CalibrateManual(int open, int closed);
  base::Result<std::string> MotorDebug();
  base::Status Upload(const std::string& image, Progress progress);

 private:
  Engine& e_;
  Polling& polling_;
};

}  // namespace session
