// A USB session on the simulated panel's port for the benchmarks, with an
// emitter that drops everything it is told.
#pragma once

#include <memory>

#include "base/clock.h"
#include "session/session.h"
#include "sim/panel.h"
#include "transport/serial.h"

namespace bench_support {

class Discard : public session::Emitter {
 public:
  void Device(const core::DeviceInfo&) override {}
  void Log(const core::LogLine&) override {}
  void Lost(const std::string&) override {}
  void Status(const core::Status&) override {}
};

inline base::Result<std::shared_ptr<session::Session>> OpenSession(sim::Panel& panel, base::Clock& clock) {
  auto link = transport::OpenSerial(panel.path());
  if (!link) return link.error();
  return session::Session::Open(std::move(*link), "usb:bench", panel.path(), "", std::make_shared<Discard>(), clock);
}

}  // namespace bench_support
