/*
 * Builds the home view's list of device cards by merging three sources: the backend's live port
 * list, the network search results held in net_, and the saved records in known_. Each card is
 * keyed by an id from netCardID or portCardID, so a panel seen with its serial over USB and over
 * Wi-Fi shares one card, and setRoute gathers one route per kind on it. Afterwards preferred picks
 * the route shown, and the list is ordered as present cards, update-mode drives, then absent
 * cards. Registry state is read and written under mu_.
 */
#include "panel/device_list.h"

#include <algorithm>
#include <map>

#include "base/utf8.h"
#include "kr4/caps.h"
#include "base/text.h"
#include "panel/registry.h"
#include "wifi/search.h"

namespace panel {

namespace {

// A route counts as usable only when it is present and its note is empty.
bool Usable(const core::Route& r) { return r.Present && r.Note.empty(); }

}  // namespace

// A serial wins over a MAC, and a MAC over a host. The MAC is upper-cased so the same module
// reported in either case maps to one id.
std::string netCardID(const core::NetDevice& result) {
  if (!result.Serial.empty()) return panelID(result.Serial);
  if (!result.MAC.empty()) return "wifi:" + base::text::ToUpper(result.MAC);
  return "wifi:" + result.Host;
}

std::string portCardID(const std::string& portName, const std::string& usbSerial) {
  return usbSerial.empty() ? "usb:" + portName : panelID(usbSerial);
}

// Example: "ABCDEFGHIJ" is 10 bytes, so start is 2 and the result is "…CDEFGHIJ". If byte 2 were a
// UTF-8 continuation byte (10xxxxxx), start would move forward to the next lead byte, and fewer
// than 8 bytes would be kept.
std::string shortSerial(const std::string& serial) {
  if (serial.size() <= 8) return serial;
  std::size_t start = serial.size() - 8;
  // Move forward past continuation bytes so no character is split.
  while (start < serial.size() && (static_cast<unsigned char>(serial[start]) & 0xC0) == 0x80) ++start;
  return "…" + serial.substr(start);
}

// Choice order: the saved kind, if the user chose it explicitly and it is usable; then a usable
// wifi route; then a usable usb route. If none is usable, it returns a route of the saved kind,
// else the first route, each with false. Example: an absent wifi route and a present usb route,
// with wifi chosen explicitly, give usb and true. A card with no routes gives an empty Route.
std::pair<core::Route, bool> preferred(const core::DeviceCard& card, const std::string& kind, bool isExplicit) {
  const auto& routes = card.Routes;
  if (isExplicit) {
    for (const auto& r : routes) {
      if (r.Kind == kind && Usable(r)) return {r, true};
    }
  }
  for (const char* k : {"wifi", "usb"}) {
    for (const auto& r : routes) {
      if (r.Kind == k && Usable(r)) return {r, true};
    }
  }
  for (const auto& r : routes) {
    if (r.Kind == kind) return {r, false};
  }
  if (!routes.empty()) return {routes.front(), false};
  return {core::Route{}, false};
}

// A card keeps one route per kind. Live routes are added before saved ones, so a saved absent
// route never hides a port seen now. An absent route still replaces an absent one.
void setRoute(core::DeviceCard& card, const core::Route& route) {
  for (auto& r : card.Routes) {
    if (r.Kind == route.Kind) {
      if (!route.Present && r.Present) return;
      r = route;
      return;
    }
  }
  card.Routes.push_back(route);
}

bool hasUsable(const std::vector<core::Route>& routes) { return std::any_of(routes.begin(), routes.end(), Usable); }

// The backend is read outside mu_, and the copy is cached under it. On failure ports_ keeps its
// old value.
base::Result<std::vector<core::PortInfo>> Registry::Ports() {
  auto ports = be_->Ports();
  if (!ports) return ports.error();
  std::lock_guard lock(mu_);
  ports_ = *ports;
  return ports;
}

// The port list is read again on every call, which also refreshes ports_. Ports are matched by
// computed card id, so a "panel:" id still finds its port if the port name changes.
std::optional<core::PortInfo> Registry::portFor(const std::string& id) {
  auto ports = Ports();
  if (!ports) return std::nullopt;
  for (const auto& p : *ports) {
    if (p.Conn == "usb" && (p.KR4 || p.Possible) && portCardID(p.Name, p.Serial) == id) return p;
  }
  return std::nullopt;
}

base::Result<std::vector<core::DeviceCard>> Registry::Devices(const OpenCardQuery& openCard) {
  auto ports = Ports();
  if (!ports) return ports.error();

  std::unique_lock lock(mu_);
  std::map<std::string, core::DeviceCard> cards;
  std::vector<std::string> order;  // first mention
  std::vector<core::DeviceCard> boots;
  // On first mention a card gets default labels. A "panel:" id gets its serial from the text after
  // the 6-character prefix. order records creation order, so present cards keep discovery order.
  auto card = [&](const std::string& id) -> core::DeviceCard& {
    auto [it, created] = cards.try_emplace(id);
    if (created) {
      it->second.ID = id;
      it->second.Label = "New device";
      it->second.Module = "unknown";
      if (id.starts_with("panel:")) {
        it->second.PanelSerial = id.substr(6);
        it->second.Identity = shortSerial(it->second.PanelSerial);
      }
      order.push_back(id);
    }
    return it->second;
  };

  for (const auto& p : *ports) {
    // Update-mode drives are never merged into panel cards. Each one gets its own "boot:" card.
    if (p.Conn == "boot") {
      core::DeviceCard b;
      b.ID = "boot:" + p.Name;
      b.Conn = "boot";
      b.Label = "KR4 in update mode";
      b.Address = p.Name;
      b.Identity = "RPI-RP2 drive";
      b.Present = true;
      boots.push_back(std::move(b));
    } else if (p.KR4 || p.Possible) {
      core::DeviceCard& c = card(portCardID(p.Name, p.Serial));
      c.Present = true;
      c.Possible = p.Possible;
      setRoute(c, core::Route{"usb", p.Name, true, ""});
    }
  }

  bool changed = false;
  for (const auto& r : net_) {
    const std::string id = netCardID(r);
    // When a result carries both a serial and a MAC, a record saved under "wifi:" plus the MAC is
    // moved to the serial-based id, or merged into a record already there. changed makes the
    // records get saved below.
    if (!r.Serial.empty() && !r.MAC.empty()) {
      if (auto old = known_.find("wifi:" + base::text::ToUpper(r.MAC)); old != known_.end() && old->first != id) {
        Known moved = old->second;
        known_.erase(old);
        if (auto dst = known_.find(id); dst == known_.end()) {
          moved.ID = id;
          moved.Serial = r.Serial;
          known_.emplace(id, std::move(moved));
        } else {
          mergeKnown(dst->second, moved);
        }
        changed = true;
      }
    }
    core::DeviceCard& c = card(id);
    c.Present = true;
    // Product, label, name and firmware are each filled only while the card lacks them, so the
    // first result to supply a value keeps it.
    if (r.Product != 0 && c.Product == 0) {
      c.Product = r.Product;
      c.Label = kr4::CapsOf(r.Product).Name;
    }
    if (c.Name.empty()) c.Name = r.Name;
    if (c.Firmware.empty()) c.Firmware = r.Firmware;
    setRoute(c, core::Route{"wifi", r.Host, true, r.Note});
    if (auto k = known_.find(id); k != known_.end()) {
      // A result without a MAC never wipes the module identity we know.
      bool newMac = !r.MAC.empty() && r.MAC != k->second.ModuleID;
      // The module is set to "expected", and the MAC is stored, only on a real change, so
      // unchanged results cause no save.
      if (k->second.Module != "expected" || newMac) {
        k->second.Module = "expected";
        if (!r.MAC.empty()) k->second.ModuleID = r.MAC;
        changed = true;
      }
    }
    c.Module = "expected";
    if (!r.V2 && c.Note.empty()) c.Note = r.Note;
  }

  // Every saved record marks its card Saved, and it creates an absent card if no port or result
  // mentioned the id. A saved name overrides a live one, while a saved label applies only when no
  // result gave a product.
  for (const auto& [id, k] : known_) {
    core::DeviceCard& c = card(id);
    c.Saved = true;
    if (!k.Label.empty() && c.Product == 0) {
      c.Label = k.Label;
      c.Product = k.Product;
    }
    if (c.Firmware.empty()) c.Firmware = k.Firmware;
    if (!k.Name.empty()) c.Name = k.Name;
    if (!k.Module.empty() && c.Module != "expected") c.Module = k.Module;
    if (!k.Port.empty()) setRoute(c, core::Route{"usb", k.Port, false, ""});
    if (!k.Host.empty()) setRoute(c, core::Route{"wifi", k.Host, false, ""});
  }

  std::optional<std::string> warning;
  // The save runs while mu_ is held. Its warning is passed to warnLater only after unlocking.
  if (changed) warning = saveKnownLocked();

  // openCard is the caller's callback, and it runs while mu_ is held.
  const std::optional<OpenCard> open = openCard();
  std::vector<core::DeviceCard> present, others;
  for (const auto& id : order) {
    core::DeviceCard& c = cards.at(id);
    std::string kind;
    bool isExplicit = false;
    if (auto k = known_.find(id); k != known_.end()) {
      kind = k->second.Route;
      isExplicit = k->second.Explicit;
    }
    auto [route, usable] = preferred(c, kind, isExplicit);
    (void)usable;
    // A card without routes falls back to "usb" with an empty address.
    c.Conn = route.Kind.empty() ? "usb" : route.Kind;
    c.Address = route.Address;
    // Routes are sorted by kind only after the preferred route is picked, so sorting never changes
    // that choice.
    std::stable_sort(c.Routes.begin(), c.Routes.end(),
                     [](const core::Route& a, const core::Route& b) { return a.Kind < b.Kind; });
    if (!c.Note.empty() && hasUsable(c.Routes)) c.Note.clear();
    if (open && id == open->id) {
      c.Open = true;
      c.OpenRoute = open->route;
    }
    (c.Present ? present : others).push_back(c);
  }
  lock.unlock();
  warnLater(warning);

  // Present cards keep first-mention order. Absent cards are sorted by id and placed after the
  // update-mode drives.
  std::sort(others.begin(), others.end(),
            [](const core::DeviceCard& a, const core::DeviceCard& b) { return a.ID < b.ID; });
  std::vector<core::DeviceCard> out = std::move(present);
  out.insert(out.end(), boots.begin(), boots.end());
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

}  // namespace panel

namespace panel {

// The factory host comes first, then each saved host, then the extra hosts. Duplicates are not
// removed, and mu_ is not taken here.
std::vector<std::string> Registry::hostsLocked() const {
  std::vector<std::string> out{kFactoryHost};
  for (const auto& [id, k] : known_) {
    if (!k.Host.empty()) out.push_back(k.Host);
  }
  out.insert(out.end(), extraHosts_.begin(), extraHosts_.end());
  return out;
}

// Entries are matched by MAC, so results with empty MACs also match each other. A usable entry is
// never replaced by an unusable result. When both are equally usable and the new host is an
// address literal while the old one is not, the old host is kept and every other field comes from
// the new result.
void Registry::mergeNetLocked(const core::NetDevice& result) {
  auto it = std::find_if(net_.begin(), net_.end(), [&](const core::NetDevice& e) { return e.MAC == result.MAC; });
  if (it == net_.end()) {
    net_.push_back(result);
    return;
  }
  const bool entryUsable = wifi::usable(*it), resultUsable = wifi::usable(result);
  if (entryUsable && !resultUsable) return;
  core::NetDevice merged = result;
  if (entryUsable == resultUsable && wifi::IsAddressLiteral(result.Host) && !wifi::IsAddressLiteral(it->Host)) {
    merged.Host = it->Host;
  }
  *it = std::move(merged);
}

}  // namespace panel
