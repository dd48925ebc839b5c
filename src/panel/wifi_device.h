// A panel reached through its Wi-Fi module, seen as a controller device.
#pragma once

#include <memory>

#include "module/caller.h"
#include "panel/device.h"
#include "wifi/device.h"

namespace panel {

class WifiDevice : public Device, public module::Caller {
 public:
  explicit WifiDevice(std::shared_ptr<wifi::Device> d) : d_(std::move(d)) {}

  const std::shared_ptr<wifi::Device>& wifi() const { return d_; }

  void Close() override { d_->Close(); }
  base::Status CloseCover() override { return d_->CloseCover(); }
  core::DeviceInfo Info() const override { return d_->Info(); }
  base::Status LightOff() override { return d_->LightOff(); }
  base::Status LightOn(int level, bool confirm) override { return d_->LightOn(level, confirm); }
  base::Status OpenCover() override { return d_->OpenCover(); }
  void Refresh() override { d_->Refresh(); }
  base::Status SetBrightness(int level) override { return d_->SetBrightness(level); }
  base::Status SetHeater(int mode) override { return d_->SetHeater(mode); }
  core::Status Status() const override { return d_->Status(); }
  base::Status Stop() override { return d_->Stop(); }

  module::Reply ModuleCall(const std::string& operation, const base::Json& args,
                           std::chrono::nanoseconds timeout) override {
    return d_->ModuleCall(operation, args, timeout);
  }

 private:
  std::shared_ptr<wifi::Device> d_;
};

}  // namespace panel
