// The automatic reconnection of a lost USB link, and what else follows the
// loss of the connected device.
#include "base/format.h"
#include "panel/controller.h"

namespace panel {

void Controller::lost(const std::string& id, const std::string& route, Detached detached, const std::string& reason) {
  const core::BusyLabel label = detached.label;
  // An update flow that holds the connection handles the loss itself.
  if (label == core::BusyLabel::FirmwareUpdate || label == core::BusyLabel::RecoveryInstall) return;
  // A Wi-Fi link is not tried again.
  if (route != "usb") {
    reportLost(reason);
    return;
  }
  // The network is tried first only at rest: no label, the cover still;
  // under another operation's label the attempts go over USB only.
  const bool network = label == core::BusyLabel::None && !detached.dev->Status().Moving;
  startReconnect(id, reason, network);
}

void Controller::startReconnect(const std::string& id, const std::string& reason, bool network) {
  auto self = self_.lock();
  if (!self) return;
  std::vector<Reconnector> finished;
  {
    std::lock_guard lock(mu_);
    std::vector<Reconnector> running;
    for (auto& r : reconnectors_) (r.done->load() ? finished : running).push_back(std::move(r));
    reconnectors_ = std::move(running);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread holds the controller until it has finished.
    reconnectors_.push_back(Reconnector{std::thread([self, id, reason, network, done] {
                                          self->autoReconnect(id, reason, network);
                                          done->store(true);
                                        }),
                                        done});
  }
  for (auto& r : finished) r.thread.join();
}

bool Controller::endReconnect(const std::string& id) {
  std::lock_guard lock(mu_);
  if (reconnect_ != id) return false;
  reconnect_.clear();
  return true;
}

base::Result<core::DeviceInfo> Controller::reopen(const std::string& id, const core::PortInfo& port) {
  auto opened = openUSB(id, port);
  if (!opened) return opened.error();
  bool gone;
  {
    std::lock_guard lock(mu_);
    gone = reconnect_ != id;
  }
  if (gone) {
    closeCurrent();
    return base::Error("disconnected by the user");
  }
  return opened;
}

void Controller::autoReconnect(const std::string& id, std::string reason, bool network) {
  {
    std::lock_guard lock(mu_);
    reconnect_ = id;
  }
  // The label "reconnecting" is taken only when no other is set: a label
  // held by another operation stays its owner's, and the attempts then go
  // over USB only.
  BusyLease lease;
  if (auto got = busy_.acquire(core::BusyLabel::Reconnecting)) {
    lease = std::move(*got);
  } else {
    network = false;
  }
  info("warn", "Connection lost (" + reason + ") — reconnecting…");
  pushStatus();

  const auto deadline = clock_.Now() + kReconnectFor;
  while (clock_.Now() < deadline) {
    {
      std::unique_lock lock(mu_);
      clock_.WaitUntil(lock, markerCv_, clock_.Now() + kReconnectEvery, [&] { return reconnect_ != id; });
      if (reconnect_ != id) {  // the user disconnected: no "lost"
        lock.unlock();
        lease.Release();
        pushStatus();
        return;
      }
    }
    if (network && !reg_.explicitUSB(id)) {
      if (std::string host = netRoute(id); !host.empty() && openWiFi(id, host)) {
        if (endReconnect(id)) {
          lease.Release();
          info("info", "Reconnected over the network");
          if (auto d = Device()) ev_->Device(*d);
        } else {  // disconnected while the network attempt opened
          closeCurrent();
          lease.Release();
        }
        pushStatus();
        return;
      }
    }
    auto port = reg_.portFor(id);
    if (!port || !reopen(id, *port)) continue;
    endReconnect(id);
    lease.Release();
    info("info", "Reconnected");
    if (auto d = Device()) ev_->Device(*d);
    pushStatus();
    return;
  }
  endReconnect(id);
  lease.Release();
  ev_->Lost(reason);
  pushStatus();
}

void Controller::Close() {
  Disconnect();
  std::vector<Reconnector> running;
  {
    std::lock_guard lock(mu_);
    reconnect_.clear();  // also under a label that keeps the connection
    const auto self = std::this_thread::get_id();
    std::vector<Reconnector> kept;
    for (auto& r : reconnectors_) (r.thread.get_id() == self ? kept : running).push_back(std::move(r));
    reconnectors_ = std::move(kept);
  }
  markerCv_.notify_all();
  for (auto& r : running) r.thread.join();
}

}  // namespace panel
