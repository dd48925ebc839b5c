// The seam between the program's logic and the host machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/net_device.h"
#include "esprecover/esprecover.h"
#include "core/port_info.h"
#include "online/client.h"
#include "transport/transport.h"

namespace backend {

class Backend {
 public:
  virtual ~Backend() = default;

  // The program installer of the source's catalogue for linux/amd64, or
  // none; a catalogue that is not published is no installer.
  virtual base::Result<std::optional<online::Artifact>> CheckAppUpdate(const online::Context& ctx,
                                                                        const online::Source& source) = 0;
  // The verified firmware catalogue of the source.
  virtual base::Result<online::Manifest> CheckUpdates(const online::Context& ctx, const online::Source& source) = 0;

  // Writes a recovery image onto an RP2040 boot drive.
  virtual base::Status CopyUF2(const std::string& drive, std::string_view image) = 0;
  // Opens a serial port of the list.
  virtual base::Result<std::unique_ptr<transport::Transport>> Dial(const core::PortInfo& port) = 0;
  // A file of the source's firmware catalogue, at most 8 MiB.
  virtual base::Result<std::string> Download(const online::Context& ctx, const online::Source& source,
                                             const std::string& location, const online::Progress& progress) = 0;
  // Searches the network for Wi-Fi modules, probing `hosts` too. onFound
  // runs for each module as soon as it answers, possibly on several threads
  // at once; the search stops early when ctx ends and returns every module
  // it found, also together with an error.
  virtual core::NetFound Discover(const base::Context& ctx, const std::vector<std::string>& hosts,
                                  const std::function<void(const core::NetDevice&)>& onFound) = 0;
  // Connects to a Wi-Fi module's ROM boot loader on the port, checks the chip and reads its
  // partition table; the log callback gets the flasher's lines for the connection's whole life.
  virtual base::Result<esprecover::Opened> ESPOpen(const std::string& port, bool manual,
                                                   const std::function<void(const std::string&)>& log) = 0;
  // Waits until the restarted module reports the expected version and MAC on its console.
  virtual base::Result<base::Json> ESPReady(const std::string& port, const std::string& serial,
                                            const std::string& version, const std::string& mac) = 0;
  virtual std::string Name() const = 0;
  // Serial ports, then boot drives.
  virtual base::Result<std::vector<core::PortInfo>> Ports() = 0;
  virtual void SetSim(const std::string& key, bool on) = 0;
  virtual std::vector<core::SimControl> SimControls() = 0;
  // Restarts an RP2040 on this port into its USB boot loader.
  virtual base::Status Touch1200(const std::string& port) = 0;
  // The address a Wi-Fi module of this host name is reached at.
  virtual std::string WiFiHost(const std::string& host) = 0;
};

}  // namespace backend
