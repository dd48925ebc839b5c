/*
 * Holds the state side of the connection controller: the status the page sees, the busy rule that
 * operations pass through, and the checks the relay makes before it forwards a device's reports.
 * dev_, sess_, cardID_ and the label are read under mu_, and the device is then used through a
 * copied shared_ptr after the lock is released. device() is the gate for every pass-through except
 * Stop, reached directly or through usb(), service() and with(), so any busy label other than
 * Reconnecting refuses them. Calibrate is the one operation here that takes a lease of its own.
 */
#include "panel/controller.h"

#include "base/format.h"
#include "base/text.h"
#include "core/log_line.h"
#include "panel/relay.h"
#include "panel/usb_device.h"
#include "session/errors.h"

namespace panel {

core::Status NoDeviceStatus(core::BusyLabel busy) {
  core::Status st;
  st.Connected = false;
  st.Busy = busy;
  st.Cover = "Unknown";
  st.Position = -1;
  st.Heater = -1;
  st.Target = 0;
  st.Endpoint = 0;
  st.Selected = 0;
  st.Ownership = 0;
  return st;
}

// busy_ shares the same mutex and calls pushStatus after a label change, so the page sees the new
// label.
Controller::Controller(std::mutex& mu, Registry& reg, std::shared_ptr<backend::Backend> be,
                       std::shared_ptr<Events> ev, std::string ua, base::Clock& clock)
    : mu_(mu),
      reg_(reg),
      be_(std::move(be)),
      ev_(std::move(ev)),
      ua_(std::move(ua)),
      clock_(clock),
      busy_(mu, [this] { pushStatus(); }) {}

Controller::~Controller() {
  const auto self = std::this_thread::get_id();
  for (auto& r : reconnectors_) {
    if (!r.thread.joinable()) continue;
    if (r.thread.get_id() == self) {
      // A thread cannot join itself, so when the destructor runs on a reconnection thread, that
      // thread is detached instead.
      r.thread.detach();  // the controller ends on this thread, which only returns afterwards
    } else {
      r.thread.join();
    }
  }
}

// --- state ---

core::Status Controller::Status() const {
  std::shared_ptr<panel::Device> dev;
  core::BusyLabel busy;
  {
    std::lock_guard lock(mu_);
    dev = dev_;
    busy = busy_.labelLocked();
  }
  // dev->Status() runs after the lock is released, which keeps a device's state lock after mu_ in
  // the lock order. The busy label written over the device's own value is the one read together
  // with dev.
  if (!dev) return NoDeviceStatus(busy);
  core::Status st = dev->Status();
  st.Busy = busy;
  return st;
}

void Controller::pushStatus() { ev_->Status(Status()); }

void Controller::info(const std::string& kind, const std::string& text) { ev_->Log(core::NewLogLine(kind, text)); }

core::BusyLabel Controller::Busy() const {
  std::lock_guard lock(mu_);
  return busy_.labelLocked();
}

std::optional<core::DeviceInfo> Controller::Device() const {
  std::lock_guard lock(mu_);
  return deviceInfoLocked();
}

std::optional<core::DeviceInfo> Controller::deviceInfoLocked() const {
  if (!dev_) return std::nullopt;
  return reg_.enrichLocked(dev_->Info(), cardID_);
}

// --- busy rule ---

base::Result<std::shared_ptr<panel::Device>> Controller::device() const {
  std::lock_guard lock(mu_);
  core::BusyLabel busy = busy_.labelLocked();
  // During a reconnection nothing is connected: the answer is "not connected".
  if (busy != core::BusyLabel::None && busy != core::BusyLabel::Reconnecting) return BusyError(busy);
  if (!dev_) return session::ErrNotConnected;
  return dev_;
}

base::Result<std::shared_ptr<session::Session>> Controller::usb() const {
  auto dev = device();
  if (!dev) return dev.error();
  std::shared_ptr<session::Session> sess;
  {
    std::lock_guard lock(mu_);
    // The connection may have changed after device() released the lock. sess_ is taken only if
    // dev_ is still that same device; otherwise the USB error is returned.
    if ((*dev) == dev_) sess = sess_;
  }
  if (!sess) return base::Errorf("this needs a USB connection (%s)", core::ConnText((*dev)->Info().Conn));
  return sess;
}

base::Result<Service*> Controller::service(std::shared_ptr<panel::Device>& holder) const {
  auto dev = device();
  if (!dev) return dev.error();
  // holder keeps the device alive while the caller uses the raw Service pointer, which points into
  // it.
  holder = *dev;
  auto* svc = dynamic_cast<Service*>(holder.get());
  if (svc == nullptr) return base::Error("not available over this connection");
  return svc;
}

base::Status Controller::with(const std::function<base::Status(panel::Device&)>& op) const {
  auto dev = device();
  if (!dev) return dev.error();
  return op(**dev);
}

Controller::Connection Controller::connectionLocked() const {
  if (!dev_) return {};
  return Connection{dev_, sess_, cardID_, reg_.enrichLocked(dev_->Info(), cardID_).Module};
}

std::optional<OpenCard> Controller::openCardLocked() const {
  if (!dev_) return std::nullopt;
  return OpenCard{cardID_, route_};
}

base::Result<std::vector<core::DeviceCard>> Controller::Devices() {
  return reg_.Devices([this] { return openCardLocked(); });
}

// --- relay ---

bool Controller::stampIfCurrent(const RelaySlot& slot, core::Status& st) const {
  std::lock_guard lock(mu_);
  // An empty slot, whose device is not attached yet, counts as current; a filled slot must hold
  // dev_.
  if (!slot.empty() && !slot.holds(dev_)) return false;
  st.Busy = busy_.labelLocked();
  return true;
}

std::optional<core::DeviceInfo> Controller::describe(const RelaySlot& slot, const std::string& id,
                                                     core::DeviceInfo info) const {
  std::lock_guard lock(mu_);
  if (slot.empty()) {
    // The device is not attached yet, so it gets no enrichment, only the card id the open asked
    // for.
    info.CardID = id;
    return info;
  }
  if (!slot.holds(dev_)) return std::nullopt;
  return reg_.enrichLocked(std::move(info), cardID_);
}

std::optional<Controller::Detached> Controller::detachIfCurrent(const RelaySlot& slot) {
  std::lock_guard lock(mu_);
  if (!slot.holds(dev_)) return std::nullopt;
  // The device, session and label are taken in one locked step, so the label reflects the moment
  // of detachment. dev_ and sess_ are reset after the move so they end up empty whatever the move
  // leaves in them.
  Detached out{std::move(dev_), std::move(sess_), busy_.labelLocked()};
  dev_.reset();
  sess_.reset();
  return out;
}

void Controller::reportLost(const std::string& reason) {
  ev_->Lost(reason);
  pushStatus();
}

// --- control pass-throughs ---

base::Status Controller::OpenCover() {
  auto st = with([](panel::Device& d) { return d.OpenCover(); });
  // A cancelled cover move counts as success.
  if (!st && base::Is(st.error(), session::ErrCancelled)) return base::Ok();
  return st;
}

base::Status Controller::CloseCover() {
  auto st = with([](panel::Device& d) { return d.CloseCover(); });
  if (!st && base::Is(st.error(), session::ErrCancelled)) return base::Ok();
  return st;
}

base::Result<bool> Controller::LightOn(int level, bool autoClose) {
  auto st = with([&](panel::Device& d) { return d.LightOn(level, autoClose); });
  // The result says whether the cover was open: it is true only when the device refused with
  // ErrCoverOpen, and both success and cancellation give false.
  if (st) return false;
  if (base::Is(st.error(), session::ErrCoverOpen)) return true;
  if (base::Is(st.error(), session::ErrCancelled)) return false;
  return st.error();
}

base::Status Controller::LightOff() {
  return with([](panel::Device& d) { return d.LightOff(); });
}

base::Status Controller::SetBrightness(int level) {
  return with([&](panel::Device& d) { return d.SetBrightness(level); });
}

base::Status Controller::SetHeater(int mode) {
  return with([&](panel::Device& d) { return d.SetHeater(mode); });
}

base::Status Controller::Stop() {
  std::shared_ptr<panel::Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = dev_;
  }
  if (!dev) return session::ErrNotConnected;
  return dev->Stop();  // the busy label does not hold back a Stop
}

void Controller::Refresh() {
  // Refresh returns nothing, so a busy or absent device is simply skipped.
  if (auto dev = device()) (*dev)->Refresh();
}

// --- service pass-throughs ---

base::Result<std::string> Controller::Calibrate() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  // The service is checked before the label is taken, so a call with nothing connected fails with
  // "not connected" without holding the label. The lease then keeps Calibration set until the
  // method returns.
  auto lease = acquire(core::BusyLabel::Calibration);
  if (!lease) return lease.error();
  Output out = (*svc)->Calibrate();
  // The output is logged line by line, also when the calibration failed.
  std::string text = out.text;
  // Carriage returns are removed so CRLF output splits on newlines only, and blank lines are not
  // logged.
  std::erase(text, '\r');
  for (std::string_view line : base::text::Split(text, '\n')) {
    std::string piece(base::text::TrimSpace(line));
    if (!piece.empty()) info("info", "CAL " + piece);
  }
  if (!out.status) return out.status.error();
  return std::move(out.text);
}

base::Status Controller::CalibrateManual(int opened, int closed) {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->CalibrateManual(opened, closed);
}

base::Status Controller::Reboot() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->Reboot();
}

base::Result<std::string> Controller::Debug() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->Debug();
}

base::Status Controller::SaveBackup() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->SaveBackup();
}

base::Result<std::string> Controller::Command(const std::string& cmd) {
  // Raw commands need the USB session, so a Wi-Fi connection gets the "needs a USB connection"
  // error.
  auto sess = usb();
  if (!sess) return sess.error();
  return (*sess)->Raw(cmd);
}

}  // namespace panel
