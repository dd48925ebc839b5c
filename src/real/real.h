// The host backend of a real machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "online/client.h"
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
  std::string Name() const override { return "real"; }
  base::Result<std::vector<core::PortInfo>> Ports() override;
  void SetSim(const std::string&, bool) override {}
  std::vector<core::SimControl> SimControls() override { return {}; }
  base::Status Touch1200(const std::string& port) override;
  std::string WiFiHost(const std::string& host) override { return host; }

 private:
  Options opts_;
};

}  // namespace real
