// Building the home view's device list.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/device_card.h"
#include "core/net_device.h"

namespace panel {

// The card id of a network result: "panel:" + serial, else "wifi:" + MAC
// in upper case, else "wifi:" + host.
std::string netCardID(const core::NetDevice& result);

// The card id of a USB port: "panel:" + serial, else "usb:" + port name.
std::string portCardID(const std::string& portName, const std::string& usbSerial);

// A serial shown short: itself up to 8 bytes, else "…" and its last 8
// bytes (fewer when a character would be split).
std::string shortSerial(const std::string& serial);

// The route that connecting uses without a choice, and whether it is usable.
std::pair<core::Route, bool> preferred(const core::DeviceCard& card, const std::string& kind, bool isExplicit);

// Adds the route, or replaces the card's route of the same kind (an absent
// route never replaces a present one).
void setRoute(core::DeviceCard& card, const core::Route& route);

bool hasUsable(const std::vector<core::Route>& routes);

}  // namespace panel
