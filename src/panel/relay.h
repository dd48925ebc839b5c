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

  // Fills the slot with the device this relay reports for; called by the
  // opener under the controller's mutex when it attaches the device. The
  // slot does not own the device: the device owns its relay.
  void fill(const std::shared_ptr<panel::Device>& dev) {
    slot_ = dev;
    filled_ = true;
  }

 private:
  bool current(const Panel& p) const;  // under the controller's mutex

  std::weak_ptr<Panel> p_;
  std::string id_;
  std::string route_;
  std::weak_ptr<panel::Device> slot_;  // guarded by the controller's mutex
  bool filled_ = false;
};

}  // namespace panel
