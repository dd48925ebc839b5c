// What the controller sees of an open connection, and how it reports.
#pragma once

#include <string>

#include "base/result.h"
#include "core/device_info.h"
#include "core/flash.h"
#include "core/log_line.h"
#include "core/outcome.h"
#include "core/presets.h"
#include "core/settings.h"
#include "core/status.h"

namespace panel {

// An open connection to a panel. Info() (the device information; C++ keeps
// the name Device for the class) and Status() return cached values without
// input or output: the controller calls Info() under its mutex.
class Device {
 public:
  virtual ~Device() = default;
  virtual void Close() = 0;
  virtual base::Status CloseCover() = 0;
  virtual core::DeviceInfo Info() const = 0;
  virtual base::Status LightOff() = 0;
  virtual base::Status LightOn(int level, bool autoClose) = 0;
  virtual base::Status OpenCover() = 0;
  virtual void Refresh() = 0;
  virtual base::Status SetBrightness(int level) = 0;
  virtual base::Status SetHeater(int mode) = 0;
  virtual core::Status Status() const = 0;
  virtual base::Status Stop() = 0;
};

// The text an operation produced and how it ended: a failed operation may
// still have produced text.
struct Output {
  std::string text;
  base::Status status;
};

// Settings and maintenance operations a connection may also offer; asked
// for at run time.
class Service {
 public:
  virtual ~Service() = default;
  virtual Output Calibrate() = 0;
  virtual base::Status CalibrateManual(int opened, int closed) = 0;
  virtual base::Result<std::string> Debug() = 0;
  virtual base::Result<core::Presets> ReadPresets() = 0;
  virtual base::Result<core::Settings> ReadSettings() = 0;
  virtual base::Status Reboot() = 0;
  virtual base::Result<core::Settings> ResetDefaults() = 0;
  virtual base::Status SaveBackup() = 0;
  // A result may come with an error: a save that wrote part of the change.
  virtual core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit) = 0;
  virtual core::Outcome<core::SaveResult> SaveSettings(const core::Settings& settings) = 0;
};

// How the controller reports to the shell. Called from several threads.
class Events {
 public:
  virtual ~Events() = default;
  virtual void Device(const core::DeviceInfo& info) = 0;
  virtual void Flash(const core::FlashEvent& event) = 0;
  virtual void Log(const core::LogLine& line) = 0;
  virtual void Lost(const std::string& reason) = 0;
  virtual void Status(const core::Status& status) = 0;
};

}  // namespace panel
