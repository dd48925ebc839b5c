// The host backend of a real machine.
#pragma once

#include <string>

#include "backend/backend.h"
#include "real/boot_drives.h"

namespace real {

class Real : public backend::Backend {
 public:
  struct Options {
    std::string sysfsRoot = "/sys";
    std::string driveRoot;  // prefix of the boot-drive folders; "" on a real machine
    EnvLookup env = Getenv;
    std::string devRoot = "/dev";  // where the listed port names live
  };

  Real() : Real(Options{}) {}
  explicit Real(Options opts) : opts_(std::move(opts)) {}

  base::Status CopyUF2(const std::string& drive, std::string_view image) override;
  base::Result<std::unique_ptr<transport::Transport>> Dial(const core::PortInfo& port) override;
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
