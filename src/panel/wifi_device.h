// A panel reached through its Wi-Fi module, seen as a controller device
// with the settings and maintenance service, the motor report and the
// backup stored in the panel.
#pragma once

#include <memory>

#include "module/caller.h"
#include "panel/device.h"
#include "wifi/device.h"

namespace panel {

// Also a module::Caller, so raw module operations can reach the Wi-Fi module through the same
// object. Every override forwards to the shared Wi-Fi device.
class WifiDevice : public Device, public Service, public Reports, public module::Caller {
 public:
  // Ownership of the Wi-Fi device is shared with whoever created it.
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

  // The operation, arguments and timeout are passed on unchanged, and the reply comes back as the
  // device gave it.
  module::Reply ModuleCall(const std::string& operation, const base::Json& args,
                           std::chrono::nanoseconds timeout) override {
    return d_->ModuleCall(operation, args, timeout);
  }

  // The Wi-Fi device returns an optional text and an error separately. A missing text becomes "",
  // and the error is passed on whatever it is, so text and error can come back together.
  Output Calibrate() override {
    auto out = d_->Calibrate();
    return {out.value.value_or(""), out.error};
  }
  base::Status CalibrateManual(int opened, int closed) override { return d_->CalibrateManual(opened, closed); }
  base::Result<std::string> Debug() override { return d_->Debug(); }
  base::Result<core::Presets> ReadPresets() override { return d_->ReadPresets(); }
  base::Result<core::Settings> ReadSettings() override { return d_->ReadSettings(); }
  base::Status Reboot() override { return d_->Reboot(); }
  base::Result<core::Settings> ResetDefaults() override { return d_->ResetDefaults(); }
  base::Status SaveBackup() override { return d_->SaveBackup(); }
  base::Result<std::string> MotorDebug() override { return d_->MotorDebug(); }
  base::Result<std::string> ReadBackup() override { return d_->ReadBackup(); }
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit) override { return d_->SavePreset(edit); }
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& settings) override {
    return d_->SaveSettings(settings);
  }

 private:
  // Every call goes through this device.
  std::shared_ptr<wifi::Device> d_;
};

}  // namespace panel
