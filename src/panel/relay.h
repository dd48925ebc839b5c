// Where an open device reports: forwards to the controller while the device
// is the connected one, and drops what a replaced device says.
//
// Threads: the device's worker, poller and opening threads call it at any
// time. The slot is read and filled only under the controller's mutex,
// inside the controller's methods that the relay calls.
#pragma once

#include <memory>
#include <string>

#include "panel/device.h"
#include "session/emitter.h"

namespace panel {

class Controller;

// The device a relay reports for, once the opener attached it. It does not
// own the device (the device owns its relay); it compares ownership without
// taking a reference, so a relay never releases the last one of a device.
class RelaySlot {
 public:
  void fill(const std::shared_ptr<panel::Device>& dev) {
    dev_ = dev;
    filled_ = true;
  }
  bool empty() const { return !filled_; }
  // Whether dev is the device in the slot; false while the slot is empty.
  bool holds(const std::shared_ptr<panel::Device>& dev) const {
    return filled_ && dev && !dev_.owner_before(dev) && !dev.owner_before(dev_);
  }

 private:
  std::weak_ptr<panel::Device> dev_;
  bool filled_ = false;
};

class Relay : public session::Emitter {
 public:
  Relay(std::weak_ptr<Controller> c, std::string id, std::string route)
      : c_(std::move(c)), id_(std::move(id)), route_(std::move(route)) {}

  void Device(const core::DeviceInfo& info) override;
  void Log(const core::LogLine& line) override;
  void Lost(const std::string& reason) override;
  void Status(const core::Status& status) override;

  // Guarded by the controller's mutex: the opener fills it in the critical
  // section that attaches the device.
  RelaySlot& slot() { return slot_; }

 private:
  std::weak_ptr<Controller> c_;
  const std::string id_;     // the card id being opened, as the caller gave it
  const std::string route_;  // "usb" or "wifi"
  RelaySlot slot_;
};

}  // namespace panel
