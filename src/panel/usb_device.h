// A USB session seen as a controller device.
#pragma once

#include <memory>

#include "panel/device.h"
#include "session/session.h"

namespace panel {

// Presents a shared USB session as a Device, Service and Reports. It keeps no state of its own
// beyond the session, and each override forwards to the matching session call.
class UsbDevice : public Device, public Service, public Reports {
 public:
  // Ownership is shared, so the session lives as long as any holder, this device included.
  explicit UsbDevice(std::shared_ptr<session::Session> s) : s_(std::move(s)) {}

  const std::shared_ptr<session::Session>& session() const { return s_; }

  void Close() override { s_->Close(); }
  base::Status CloseCover() override { return s_->CloseCover(); }
  // Info comes from the session's Device().
  core::DeviceInfo Info() const override { return s_->Device(); }
  base::Status LightOff() override { return s_->LightOff(); }
  base::Status LightOn(int level, bool autoClose) override { return s_->LightOn(level, autoClose); }
  base::Status OpenCover() override { return s_->OpenCover(); }
  void Refresh() override { s_->Refresh(); }
  base::Status SetBrightness(int level) override { return s_->SetBrightness(level); }
  base::Status SetHeater(int mode) override { return s_->SetHeater(mode); }
  core::Status Status() const override { return s_->Status(); }
  base::Status Stop() override { return s_->Stop(); }

  // The session's Result is turned into an Output: on failure the text is empty and the error is
  // kept; on success the text comes with an Ok status.
  Output Calibrate() override {
    auto out = s_->Calibrate();
    if (!out) return {"", out.error()};
    return {*out, base::Ok()};
  }
  base::Status CalibrateManual(int opened, int closed) override { return s_->CalibrateManual(opened, closed); }
  base::Result<std::string> Debug() override { return s_->Debug(); }
  base::Result<core::Presets> ReadPresets() override { return s_->ReadPresets(); }
  base::Result<core::Settings> ReadSettings() override { return s_->ReadSettings(); }
  base::Status Reboot() override { return s_->Reboot(); }
  base::Result<core::Settings> ResetDefaults() override { return s_->ResetDefaults(); }
  base::Status SaveBackup() override { return s_->SaveBackup(); }
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit) override { return s_->SavePreset(edit); }
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& settings) override {
    return s_->SaveSettings(settings);
  }

  base::Result<std::string> MotorDebug() override { return s_->MotorDebug(); }
  base::Result<std::string> ReadBackup() override { return s_->ReadBackup(); }

 private:
  // Every call goes through this session.
  std::shared_ptr<session::Session> s_;
};

}  // namespace panel
