// Where a connection reports its device information, log lines, loss and
// status. Called from the session's worker, its poller, callers' threads and
// short-lived threads; never while the session holds its mutex.
#pragma once

#include <string>

#include "core/device_info.h"
#include "core/log_line.h"
#include "core/status.h"

namespace session {

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void Device(const core::DeviceInfo& info) = 0;
  virtual void Log(const core::LogLine& line) = 0;
  virtual void Lost(const std::string& reason) = 0;
  virtual void Status(const core::Status& status) = 0;
};

}  // namespace session
