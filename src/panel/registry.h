// The device registry: what the controller knows about panels apart from
// the open connection. It keeps the remembered devices and their file
// "devices.json", the last port list, the network search results, and
// builds the home view's device list from them.
//
// Threads: any. Everything here is guarded by the controller's mutex, which
// the registry shares with the connection controller (one lock for the
// whole controller); methods ending in Locked expect it held, the others
// take it. The save of "devices.json" is the only file output done while
// the mutex is held. Warnings are logged after it is released.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "base/result.h"
#include "core/device_card.h"
#include "core/device_info.h"
#include "core/net_device.h"
#include "core/port_info.h"
#include "panel/device.h"
#include "panel/known.h"

namespace panel {

struct PanelTestAccess;

// The Wi-Fi module's host name when it leaves the factory.
inline constexpr const char* kFactoryHost = "kr4-wifi";

// The connected card: its id and the route it was opened by.
struct OpenCard {
  std::string id;
  std::string route;
};

class Registry {
 public:
  Registry(std::mutex& mu, std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir);

  // Reads "devices.json" into memory; at start, before other threads exist.
  void load();

  // The host's serial ports and boot drives; the list is kept.
  base::Result<std::vector<core::PortInfo>> Ports();
  // The first panel port (or possible panel) whose card id is id.
  std::optional<core::PortInfo> portFor(const std::string& id);

  // The device list. openCard is asked under the mutex for the connected
  // card (nullopt when nothing is connected).
  using OpenCardQuery = std::function<std::optional<OpenCard>()>;
  base::Result<std::vector<core::DeviceCard>> Devices(const OpenCardQuery& openCard);

  // --- remembered devices ---
  void Forget(const std::string& id);
  base::Status SetModuleExpectation(const std::string& id, const std::string& value);
  // Marks the record of cardID as having the module `identity` fitted,
  // unless it already says so; answers the warning to log once the mutex
  // is released. Nothing for an unknown card.
  std::optional<std::string> moduleSeenLocked(const std::string& cardID, const std::string& identity);
  // Records a successful connection; answers the card id.
  std::string remember(const core::DeviceInfo& info, const std::string& route, const std::string& address);
  // Whether the record says the user chose USB explicitly.
  bool explicitUSB(const std::string& id) const;
  // Marks the record of cardID as explicitly reached by route (when it is
  // not already); answers the warning to log once the mutex is released.
  std::optional<std::string> markExplicitLocked(const std::string& cardID, const std::string& route);
  // The device's information with what the record of cardID adds: the
  // card id, the module expectation, the Wi-Fi host and the name.
  core::DeviceInfo enrichLocked(core::DeviceInfo info, const std::string& cardID) const;

  // --- network results ---
  // The hosts a search probes: the module's factory host name, the host of
  // every remembered record that has one, then the hosts the user added in
  // the order added. Duplicates are kept.
  std::vector<std::string> hostsLocked() const;
  // Merges one found module into the results by its MAC: a usable module
  // replaces an unusable one, never the reverse, and a host name is kept
  // over an address.
  void mergeNetLocked(const core::NetDevice& result);
  void setNetLocked(std::vector<core::NetDevice> net) { net_ = std::move(net); }
  void addHostLocked(const std::string& host) { extraHosts_.push_back(host); }

  // Logs a warning answered by a Locked method; the mutex is released.
  void warnLater(const std::optional<std::string>& warning);

 private:
  friend struct PanelTestAccess;

  // Writes "devices.json"; answers the warning to log.
  std::optional<std::string> saveKnownLocked();

  std::mutex& mu_;
  std::shared_ptr<backend::Backend> be_;
  std::shared_ptr<Events> ev_;
  const std::string dataDir_;

  std::vector<core::PortInfo> ports_;
  std::vector<core::NetDevice> net_;  // the network search results
  std::vector<std::string> extraHosts_;  // added by the user this run; not saved
  std::map<std::string, Known> known_;
};

}  // namespace panel
