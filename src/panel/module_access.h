// Reaching the Wi-Fi module fitted to the connected panel: the choice of the
// way (the Wi-Fi device's own HTTP calls, or the USB session's mailbox when
// the panel's firmware has the module bridge) and the check of a state
// read's section list. The operations the page calls on top of it belong
// to Panel (panel.h, module_access.cpp).
//
// Threads: any; nothing here keeps state. A module call runs on its
// caller's thread without the controller's mutex; over USB the mailbox lock
// serialises the calls of the whole process (session/mailbox.h).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "module/caller.h"
#include "panel/device.h"
#include "session/session.h"

namespace panel {

// Every module call made for the page, the configuration file and the
// update flows is bounded by this.
inline constexpr auto kModuleCallTimeout = std::chrono::seconds(20);

// The state sections a state read may name.
extern const std::set<std::string> stateSections;

// A caller of the module's operations, with the USB session that carries
// them when they go through the panel's mailbox (null over the network).
struct ModuleRoute {
  std::shared_ptr<module::Caller> caller;
  std::shared_ptr<session::Session> usb;
};

// The way to the module of an open device: the device itself when it makes
// module calls (the Wi-Fi device); the session's mailbox when the panel's
// firmware has the module bridge; else "this panel firmware cannot reach
// the Wi-Fi module over USB (needs protocol v2)" for a USB session and "not
// available over this connection" for anything else, no device included.
base::Result<ModuleRoute> callerOf(const std::shared_ptr<panel::Device>& device);

// The arguments of a state read: null for no section list (the full state),
// else {"sections": [...]} in the given order (null for an empty list).
// A name outside stateSections, or given twice, fails with "unknown or
// repeated state section %q".
base::Result<base::Json> stateArgs(const std::optional<std::vector<std::string>>& sections);

}  // namespace panel
