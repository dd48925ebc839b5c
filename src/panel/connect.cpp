// Connecting to a card of the device list.
#include "base/format.h"
#include "panel/device_list.h"
#include "panel/panel.h"

namespace panel {

base::Result<core::DeviceInfo> Panel::ConnectDevice(const std::string& id) { return ConnectRoute(id, ""); }

base::Result<core::DeviceInfo> Panel::ConnectRoute(const std::string& id, const std::string& route) {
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

  if (auto st = acquire(kConnecting); !st) return st.error();
  struct Done {
    Panel* p;
    std::string id, route;
    ~Done() {
      if (!route.empty()) p->markExplicit(id, route);
      p->setBusy("");
    }
  } done{this, id, route};

  {
    std::lock_guard lock(mu_);
    reconnect_.clear();
  }
  closeCurrent();

  if (target.Kind == "wifi") return base::Error("connecting over WiFi is not available in this build");
  auto port = portFor(id);
  if (!port) return base::Error("this panel is not connected by USB now");
  return openUSB(id, *port);
}

std::optional<core::PortInfo> Panel::portFor(const std::string& id) {
  auto ports = Ports();
  if (!ports) return std::nullopt;
  for (const auto& p : *ports) {
    if (p.Conn == "usb" && (p.KR4 || p.Possible) && portCardID(p.Name, p.Serial) == id) return p;
  }
  return std::nullopt;
}

bool Panel::explicitUSB(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = known_.find(id);
  return it != known_.end() && it->second.Explicit && it->second.Route == "usb";
}

std::string Panel::netRoute(const std::string& id) {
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

void Panel::markExplicit(const std::string& /*id*/, const std::string& route) {
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    if (!dev_ || route_ != route) return;
    auto it = known_.find(cardID_);
    if (it == known_.end()) return;
    if (it->second.Explicit && it->second.Route == route) return;
    it->second.Explicit = true;
    it->second.Route = route;
    warning = saveKnownLocked();
  }
  warnLater(warning);
}

}  // namespace panel
