#include "panel/relay.h"

#include "panel/panel.h"

namespace panel {

namespace {

// Whether the slot holds this device. Compares ownership without taking a
// reference, so a relay never ends up releasing the last one of a device.
bool Holds(const std::weak_ptr<panel::Device>& slot, const std::shared_ptr<panel::Device>& dev) {
  return dev && !slot.owner_before(dev) && !dev.owner_before(slot);
}

}  // namespace

bool Relay::current(const Panel& p) const { return !filled_ || Holds(slot_, p.dev_); }

void Relay::Status(const core::Status& status) {
  auto p = p_.lock();
  if (!p) return;
  core::Status st = status;
  {
    std::lock_guard lock(p->mu_);
    if (!current(*p)) return;
    st.Busy = p->busy_;
  }
  p->ev_->Status(st);
}

void Relay::Log(const core::LogLine& line) {
  if (auto p = p_.lock()) p->ev_->Log(line);
}

void Relay::Device(const core::DeviceInfo& info) {
  auto p = p_.lock();
  if (!p) return;
  core::DeviceInfo out = info;
  {
    std::lock_guard lock(p->mu_);
    if (!filled_) {
      out.CardID = id_;
    } else if (Holds(slot_, p->dev_)) {
      out = p->enrich(info);
    } else {
      return;
    }
  }
  p->ev_->Device(out);
}

void Relay::Lost(const std::string& reason) {
  auto p = p_.lock();
  if (!p) return;
  std::string busy;
  std::shared_ptr<panel::Device> lostDevice;  // released after the lock
  std::shared_ptr<session::Session> lostSession;
  {
    std::lock_guard lock(p->mu_);
    if (!filled_ || !Holds(slot_, p->dev_)) return;
    lostDevice = std::move(p->dev_);
    lostSession = std::move(p->sess_);
    p->dev_.reset();
    p->sess_.reset();
    busy = p->busy_;
  }
  if (busy == kFirmwareUpdate || busy == kRecoveryInstall) return;
  // Until the automatic reconnection exists, a lost link of either kind is
  // reported to the page at once.
  p->ev_->Lost(reason);
  p->pushStatus();
}

}  // namespace panel
