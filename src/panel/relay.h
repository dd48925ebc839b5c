// Where an open device reports: forwards to the controller's Events while
// the device is the connected one, and drops what a replaced device says.
#pragma once

#include <memory>
#include <string>

#include "panel/device.h"
#include "session/emitter.h"

namespace panel {

class Panel;

class Relay : public session::Emitter {
 public:
  Relay(std::weak_ptr<Panel> p, std::string id, std::string route)
      : p_(std::move(p)), id_(std::move(id)), route_(std::move(route)) {}

  void Device(const core::DeviceInfo& info) override;
  void Log(const core::LogLine& line) override;
  void Lost(const std::string& reason) override;
  void Status(const core::Status& status) override;

  // The device this relay reports for; filled by the opener under the
  // controller's mutex when it attaches the device.
  std::shared_ptr<panel::Device> slot;

 private:
  bool current(const Panel& p) const;  // under the controller's mutex

  std::weak_ptr<Panel> p_;
  std::string id_;
  std::string route_;
};

}  // namespace panel
