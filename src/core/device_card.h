// The cards of the home view's device list and their routes.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace core {

// One way to reach a card.
struct Route {
  std::string Kind;  // "usb" or "wifi"
  std::string Address;
  bool Present = false;
  std::string Note;  // why it cannot be used; empty when usable

  friend bool operator==(const Route&, const Route&) = default;
};

struct DeviceCard {
  std::string ID;
  std::string Conn;
  std::string Label;
  int Product = 0;
  std::string Address;
  std::string Identity;
  std::string PanelSerial;
  std::string Firmware;
  std::string Name;
  std::vector<Route> Routes;
  std::string Module;
  std::string Note;
  bool Present = false;
  bool Saved = false;
  bool Open = false;
  std::string OpenRoute;
  bool Possible = false;
  bool WiFiToo = false;

  friend bool operator==(const DeviceCard&, const DeviceCard&) = default;
};

void to_json(base::Json& j, const Route& r);
void to_json(base::Json& j, const DeviceCard& c);

}  // namespace core
