// The module recovery's side of the host: the boot-loader connection as an esprecover::Target,
// and the wait for the restarted module's status report.
//
// Threads: a target belongs to the thread that runs the recovery; no locks.
#pragma once

#include <memory>
#include <string>

#include "esprecover/esprecover.h"
#include "real/esp_loader.h"

namespace real {

// The only target: an open flasher connection and the MAC read when it was made.
class espTarget : public esprecover::Target {
 public:
  espTarget(std::unique_ptr<esp::Loader> f, std::string mac) : f_(std::move(f)), mac_(std::move(mac)) {}
  ~espTarget() override { Close(); }

  std::string Chip() override;
  void Close() override;
  base::Status Flash(std::string_view data, std::uint32_t offset, const Progress& progress) override;
  base::Result<std::string> FlashMD5(std::uint32_t offset, std::uint32_t size) override;
  std::string MAC() override { return mac_; }
  base::Result<std::string> ReadFlash(std::uint32_t offset, std::uint32_t size) override;
  void Reset() override;

 private:
  std::unique_ptr<esp::Loader> f_;
  std::string mac_;
};

}  // namespace real
