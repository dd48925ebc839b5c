#include "panel/panel.h"

#include "base/format.h"
#include "base/text.h"
#include "core/log_line.h"
#include "panel/relay.h"
#include "panel/usb_device.h"
#include "session/errors.h"

namespace panel {

namespace {

// Clears the busy label when the operation that set it ends, on every path.
struct ClearBusy {
  Panel* p;
  std::function<void()> clear;
  ~ClearBusy() { clear(); }
};

}  // namespace

std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir,
                           std::string ua) {
  std::shared_ptr<Panel> p(new Panel(std::move(be), std::move(ev), std::move(dataDir), std::move(ua)));
  p->loadKnown();
  return p;
}

Panel::Panel(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir, std::string ua)
    : be_(std::move(be)), ev_(std::move(ev)), dataDir_(std::move(dataDir)), ua_(std::move(ua)) {}

Panel::~Panel() = default;

// --- state ---

core::Status Panel::Status() const {
  std::shared_ptr<panel::Device> dev;
  std::string busy;
  {
    std::lock_guard lock(mu_);
    dev = dev_;
    busy = busy_;
  }
  if (dev) {
    core::Status st = dev->Status();
    st.Busy = busy;
    return st;
  }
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

void Panel::pushStatus() { ev_->Status(Status()); }

void Panel::info(const std::string& kind, const std::string& text) { ev_->Log(core::NewLogLine(kind, text)); }

std::string Panel::Busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

base::Status Panel::acquire(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    if (!busy_.empty()) return base::Errorf("wait — %s in progress", busy_);
    busy_ = label;
  }
  pushStatus();
  return base::Ok();
}

void Panel::setBusy(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    busy_ = label;
  }
  pushStatus();
}

base::Result<std::shared_ptr<panel::Device>> Panel::device() const {
  std::lock_guard lock(mu_);
  if (!busy_.empty() && busy_ != kReconnecting) return base::Errorf("wait — %s in progress", busy_);
  if (!dev_) return session::ErrNotConnected;
  return dev_;
}

base::Result<std::shared_ptr<session::Session>> Panel::usb() const {
  auto dev = device();
  if (!dev) return dev.error();
  std::shared_ptr<session::Session> sess;
  {
    std::lock_guard lock(mu_);
    if ((*dev) == dev_) sess = sess_;
  }
  if (!sess) return base::Errorf("this needs a USB connection (%s)", (*dev)->Info().Conn);
  return sess;
}

base::Result<Service*> Panel::service(std::shared_ptr<panel::Device>& holder) const {
  auto dev = device();
  if (!dev) return dev.error();
  holder = *dev;
  auto* svc = dynamic_cast<Service*>(holder.get());
  if (svc == nullptr) return base::Error("not available over this connection");
  return svc;
}

base::Status Panel::with(const std::function<base::Status(panel::Device&)>& op) const {
  auto dev = device();
  if (!dev) return dev.error();
  return op(**dev);
}

base::Result<std::vector<core::PortInfo>> Panel::Ports() {
  auto ports = be_->Ports();
  if (!ports) return ports.error();
  std::lock_guard lock(mu_);
  ports_ = *ports;
  return ports;
}

core::DeviceInfo Panel::enrich(core::DeviceInfo info) const {
  info.CardID = cardID_;
  info.Module = "unknown";
  if (auto it = known_.find(cardID_); it != known_.end()) {
    const Known& k = it->second;
    if (info.Conn == "wifi" && !k.Host.empty()) info.Address = k.Host;
    if (!k.Module.empty()) info.Module = k.Module;
    if (info.Name.empty()) info.Name = k.Name;
  }
  return info;
}

std::optional<core::DeviceInfo> Panel::Device() const {
  std::lock_guard lock(mu_);
  if (!dev_) return std::nullopt;
  return enrich(dev_->Info());
}

// --- connection ---

base::Result<core::DeviceInfo> Panel::openUSB(const std::string& id, const core::PortInfo& port) {
  info("info", "Connecting to " + port.Name + "…");
  auto link = be_->Dial(port);
  if (!link) return link.error();
  auto relay = std::make_shared<Relay>(weak_from_this(), id, "usb");
  auto opened = session::Session::Open(std::move(*link), id, port.Name, port.Serial, relay);
  if (!opened) return opened.error();
  std::shared_ptr<session::Session> sess = *opened;
  auto dev = std::make_shared<UsbDevice>(sess);
  {
    std::unique_lock lock(mu_);
    if (!reconnect_.empty() && reconnect_ != id) {
      lock.unlock();
      sess->Close();
      return base::Error("cancelled");
    }
    // A link lost between the opening and here reported to an empty slot,
    // which drops losses: never attach a dead session.
    if (sess->Closed()) {
      lock.unlock();
      return base::Error(sess->LossReason().value_or("not connected"));
    }
    relay->fill(dev);
    dev_ = dev;
    sess_ = sess;
    port_ = port;
  }
  core::DeviceInfo d = sess->Device();
  std::string card = remember(d, "usb", port.Name);
  {
    std::lock_guard lock(mu_);
    cardID_ = card;
    route_ = "usb";
  }
  auto enriched = Device();
  core::DeviceInfo shown = enriched ? *enriched : d;
  info("info", base::Sprintf("Connected: %s on %s, firmware %s", shown.Label, port.Name,
                             shown.Firmware.empty() ? "—" : shown.Firmware));
  if (shown.Accessory == "WIFI") {
    info("info", "The WiFi module is connected to this panel; commands sent over USB take precedence.");
  }
  return shown;
}

void Panel::closeCurrent() {
  std::shared_ptr<panel::Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = std::move(dev_);
    dev_.reset();
    sess_.reset();
  }
  if (dev) dev->Close();
}

void Panel::Disconnect() {
  bool had;
  {
    std::unique_lock lock(mu_);
    if (busy_ == kFirmwareUpdate || busy_ == kRecoveryInstall || busy_ == kModuleRecovery) {
      std::string label = busy_;
      lock.unlock();
      info("warn", "Disconnect ignored: " + label + " in progress");
      return;
    }
    reconnect_.clear();
    had = dev_ != nullptr;
  }
  closeCurrent();
  if (had) info("info", "Disconnected");
  pushStatus();
}

void Panel::Close() { Disconnect(); }

// --- control pass-throughs ---

base::Status Panel::OpenCover() {
  auto st = with([](panel::Device& d) { return d.OpenCover(); });
  if (!st && base::Is(st.error(), session::ErrCancelled)) return base::Ok();
  return st;
}

base::Status Panel::CloseCover() {
  auto st = with([](panel::Device& d) { return d.CloseCover(); });
  if (!st && base::Is(st.error(), session::ErrCancelled)) return base::Ok();
  return st;
}

base::Result<bool> Panel::LightOn(int level, bool autoClose) {
  auto st = with([&](panel::Device& d) { return d.LightOn(level, autoClose); });
  if (st) return false;
  if (base::Is(st.error(), session::ErrCoverOpen)) return true;
  if (base::Is(st.error(), session::ErrCancelled)) return false;
  return st.error();
}

base::Status Panel::LightOff() {
  return with([](panel::Device& d) { return d.LightOff(); });
}

base::Status Panel::SetBrightness(int level) {
  return with([&](panel::Device& d) { return d.SetBrightness(level); });
}

base::Status Panel::SetHeater(int mode) {
  return with([&](panel::Device& d) { return d.SetHeater(mode); });
}

base::Status Panel::Stop() {
  std::shared_ptr<panel::Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = dev_;
  }
  if (!dev) return session::ErrNotConnected;
  return dev->Stop();
}

void Panel::Refresh() {
  if (auto dev = device()) (*dev)->Refresh();
}

// --- service pass-throughs ---

base::Result<std::string> Panel::Calibrate() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  if (auto st = acquire(kCalibration); !st) return st.error();
  ClearBusy clear{this, [this] { setBusy(""); }};
  auto out = (*svc)->Calibrate();
  if (out) {
    std::string text = *out;
    std::erase(text, '\r');
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string piece(base::text::TrimSpace(std::string_view(text).substr(start, end - start)));
      if (!piece.empty()) info("info", "CAL " + piece);
      start = end + 1;
    }
  }
  return out;
}

base::Status Panel::CalibrateManual(int opened, int closed) {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->CalibrateManual(opened, closed);
}

base::Status Panel::Reboot() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->Reboot();
}

base::Result<std::string> Panel::Debug() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->Debug();
}

base::Status Panel::SaveBackup() {
  std::shared_ptr<panel::Device> holder;
  auto svc = service(holder);
  if (!svc) return svc.error();
  return (*svc)->SaveBackup();
}

base::Result<core::Settings> Panel::ReadSettings() { return serve(&Service::ReadSettings); }

core::Outcome<core::SaveResult> Panel::SaveSettings(const core::Settings& settings) {
  return serve(&Service::SaveSettings, settings);
}

base::Result<core::Settings> Panel::ResetDefaults() { return serve(&Service::ResetDefaults); }

base::Result<core::Presets> Panel::ReadPresets() { return serve(&Service::ReadPresets); }

core::Outcome<core::PresetResult> Panel::SavePreset(const core::PresetEdit& edit) {
  return serve(&Service::SavePreset, edit);
}

base::Result<std::string> Panel::Command(const std::string& cmd) {
  auto sess = usb();
  if (!sess) return sess.error();
  return (*sess)->Raw(cmd);
}

}  // namespace panel
