// The host backend of a real machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "base/clock.h"
#include "online/client.h"
#include "real/esp_loader.h"
#include "real/boot_drives.h"
#include "real/user_agent.h"

namespace real {

class Real : public backend::Backend {
 public:
  struct Options {
    std::string sysfsRoot = "/sys";
    std::string driveRoot;  // prefix of the boot-drive folders; "" on a real machine
    EnvLookup env = Getenv;
    std::string devRoot = "/dev";  // where the listed port names live
    // The shell's release-catalogue client; every update-server call
    // derives a fresh one from it for the source and component.
    online::Client updates = online::New(kDefaultUserAgent);
    // The network search; empty: the real one (broadcasts and name look-ups
    // on the machine's networks).
    std::function<core::NetFound(const base::Context&, const std::vector<std::string>&,
                                 const std::function<void(const core::NetDevice&)>&)>
        discover;
    // Waits of the module recovery: the status report's deadline and pauses run on this clock; the
    // flasher's own serial time-outs and each read of the status port stay in real time.
    base::Clock* clock = &base::RealClock();
    esp::Times espTimes;
    std::chrono::milliseconds statusReadWait{300};
  };

  Real() : Real(Options{}) {}
  explicit Real(Options opts) : opts_(std::move(opts)) {}

  base::Result<std::optional<online::Artifact>> CheckAppUpdate(const online::Context& ctx,
                                                                const online::Source& source) override;
  base::Result<online::Manifest> CheckUpdates(const online::Context& ctx, const online::Source& source) override;
  base::Result<std::string> Download(const online::Context& ctx, const online::Source& source,
                                     const std::string& location, const online::Progress& progress) override;
  base::Status CopyUF2(const std::string& drive, std::string_view image) override;
  base::Result<std::unique_ptr<transport::Transport>> Dial(const core::PortInfo& port) override;
  core::NetFound Discover(const base::Context& ctx, const std::vector<std::string>& hosts,
                          const std::function<void(const core::NetDevice&)>& onFound) override;
  base::Result<esprecover::Opened> ESPOpen(const std::string& port, bool manual,
                                           const std::function<void(const std::string&)>& log) override;
  base::Result<base::Json> ESPReady(const std::string& port, const std::string& serial, const std::string& version,
                                    const std::string& mac) override;
  std::string Name() const override { return "real"; }
  base::Result<std::vector<core::PortInfo>> Ports() override;
  void SetSim(const std::string&, bool) override {}
  std::vector<core::SimControl> SimControls() override { return {}; }
  base::Status Touch1200(const std::string& port) override;
  std::string WiFiHost(const std::string& host) override { return host; }

 private:
  // The serial ports of the list, with their names under devRoot.
  base::Result<std::vector<core::PortInfo>> serialPorts();

  Options opts_;
};

}  // namespace real
