#include "panel/relay.h"

#include "panel/panel.h"

namespace panel {

bool Relay::current(const Panel& p) const { return !slot || slot == p.dev_; }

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
    if (!slot) {
      out.CardID = id_;
    } else if (slot == p->dev_) {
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
  {
    std::lock_guard lock(p->mu_);
    if (!p->dev_ || !slot || slot != p->dev_) return;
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
