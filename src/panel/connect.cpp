// Connecting to a card of the device list, opening and closing connections.
#include "base/format.h"
#include "panel/controller.h"
#include "panel/relay.h"
#include "base/text.h"
#include "panel/usb_device.h"
#include "panel/wifi_device.h"
#include "session/errors.h"
#include "wifi/device.h"

namespace panel {

base::Result<core::DeviceInfo> Controller::ConnectRoute(const std::string& id, const std::string& route) {
  if (id.starts_with("boot:")) {
    return base::Error("this KR4 is in update mode — install a firmware with Recovery on the Device tab");
  }
  auto list = Devices();
  if (!list) return list.error();
  const core::DeviceCard* card = nullptr;
  for (const auto& c : *list) {
    if (c.ID == id) card = &c;
  }
  if (card == nullptr) return base::Error("this panel is no longer listed — search again");

  const std::string wanted = route.empty() ? card->Conn : route;
  const core::Route* chosen = nullptr;
  for (const auto& r : card->Routes) {
    if (r.Kind == wanted) chosen = &r;
  }
  bool usable = chosen != nullptr && chosen->Present && (route.empty() ? chosen->Note.empty() : true);
  if (chosen != nullptr && !chosen->Note.empty()) return base::Error(chosen->Note);
  if (!usable) {
    if (route == "usb") return base::Error("this panel is not connected by USB now");
    if (route == "wifi") return base::Error("this panel's WiFi module was not found on the network");
    return base::Error("this panel is not reachable now (USB or network)");
  }
  const core::Route target = *chosen;

  auto lease = acquire(core::BusyLabel::Connecting);
  if (!lease) return lease.error();
  {
    std::lock_guard lock(mu_);
    reconnect_.clear();  // a reconnection still trying gives up
  }
  markerCv_.notify_all();
  closeCurrent();

  auto opened = [&]() -> base::Result<core::DeviceInfo> {
    if (target.Kind == "wifi") return openWiFi(id, target.Address);
    auto port = reg_.portFor(id);
    if (!port) return base::Error("this panel is not connected by USB now");
    return openUSB(id, *port);
  }();
  // A chosen route is remembered as the user's choice; the label is cleared
  // after that, when the lease goes.
  if (!route.empty()) markExplicit(route);
  return opened;
}

base::Result<core::DeviceInfo> Controller::openUSB(const std::string& id, const core::PortInfo& port) {
  info("info", "Connecting to " + port.Name + "…");
  auto link = be_->Dial(port);
  if (!link) return link.error();
  auto relay = std::make_shared<Relay>(self_, id, "usb");
  auto opened = session::Session::Open(std::move(*link), id, port.Name, port.Serial, relay);
  if (!opened) return opened.error();
  std::shared_ptr<session::Session> sess = *opened;
  auto dev = std::make_shared<UsbDevice>(sess);
  {
    std::unique_lock lock(mu_);
    if (!reconnect_.empty() && reconnect_ != id) {
      // Another card is being reconnected: this open gives way to it.
      lock.unlock();
      sess->Close();
      return session::ErrCancelled;
    }
    // A link lost between the opening and here reported to an empty slot,
    // which drops losses: never attach a dead session.
    if (sess->Closed()) {
      lock.unlock();
      return base::Error(sess->LossReason().value_or("not connected"));
    }
    relay->slot().fill(dev);
    dev_ = dev;
    sess_ = sess;
    port_ = port;
  }
  core::DeviceInfo d = sess->Device();
  std::string card = reg_.remember(d, "usb", port.Name);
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

base::Result<core::DeviceInfo> Controller::openWiFi(const std::string& id, const std::string& host) {
  info("info", "Connecting to " + host + " over WiFi…");
  auto relay = std::make_shared<Relay>(self_, id, "wifi");
  auto opened = wifi::Device::Open(be_->WiFiHost(host), id, ua_, relay, clock_);
  if (!opened) return opened.error();
  std::shared_ptr<wifi::Device> wdev = *opened;
  if (id.starts_with("panel:")) {
    const std::string want = id.substr(6);
    const std::string got = wdev->Info().PanelSerial;
    if (!base::text::EqualFold(want, got)) {
      wdev->Close();
      const std::string text =
          base::Sprintf("the WiFi module at %s reports panel %s, not %s", host, got.empty() ? "—" : got, want);
      // A module that reports no serial has not found its panel (yet): that
      // is no other panel.
      if (got.empty()) return base::Error(text);
      return base::Error::Wrap(text, ErrOtherPanel);
    }
  }
  auto dev = std::make_shared<WifiDevice>(wdev);
  {
    std::unique_lock lock(mu_);
    // A device lost before it is attached reported to an empty slot, which
    // drops losses: never attach a closed one.
    if (wdev->Closed()) return session::ErrNotConnected;
    relay->slot().fill(dev);
    dev_ = dev;
    sess_.reset();
  }
  core::DeviceInfo d = wdev->Info();
  std::string card = reg_.remember(d, "wifi", host);
  {
    std::lock_guard lock(mu_);
    cardID_ = card;
    route_ = "wifi";
  }
  auto enriched = Device();
  core::DeviceInfo shown = enriched ? *enriched : d;
  info("info", base::Sprintf("Connected over WiFi: %s at %s, KR4 firmware %s", shown.Label, host,
                             shown.Firmware.empty() ? "—" : shown.Firmware));
  return shown;
}

void Controller::closeCurrent() {
  std::shared_ptr<panel::Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = std::move(dev_);
    dev_.reset();
    sess_.reset();
    updateSnapshot_.reset();
  }
  if (dev) dev->Close();
}

void Controller::closeWiFi() {
  bool wifi;
  {
    std::lock_guard lock(mu_);
    wifi = dev_ != nullptr && route_ == "wifi";
  }
  if (!wifi) return;
  closeCurrent();
  info("info", "Disconnected from the Wi-Fi connection for the module recovery");
  pushStatus();
}

void Controller::Disconnect() {
  bool had;
  {
    std::unique_lock lock(mu_);
    core::BusyLabel busy = busy_.labelLocked();
    // These flows keep their connection until they end.
    if (busy == core::BusyLabel::FirmwareUpdate || busy == core::BusyLabel::RecoveryInstall ||
        busy == core::BusyLabel::ModuleRecovery) {
      lock.unlock();
      info("warn", base::Sprintf("Disconnect ignored: %s in progress", core::BusyText(busy)));
      return;
    }
    reconnect_.clear();  // ends a running reconnection
    had = dev_ != nullptr;
  }
  markerCv_.notify_all();
  closeCurrent();
  if (had) info("info", "Disconnected");
  pushStatus();
}

std::string Controller::netRoute(const std::string& id) {
  auto list = Devices();
  if (!list) return "";
  for (const auto& c : *list) {
    if (c.ID != id) continue;
    for (const auto& r : c.Routes) {
      if (r.Kind == "wifi" && r.Present && r.Note.empty()) return r.Address;
    }
  }
  return "";
}

void Controller::markExplicit(const std::string& route) {
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    // The record of the card the open produced, not of the id asked for.
    if (!dev_ || route_ != route) return;
    warning = reg_.markExplicitLocked(cardID_, route);
  }
  reg_.warnLater(warning);
}

}  // namespace panel
