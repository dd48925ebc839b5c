// The one orchestrator between the page's operations and the device layers.
//
// It owns at most one open connection, keeps the busy label (the operation
// lock of the whole program) and forwards control and service operations to
// the connected device under the busy rule. mu_ guards the connection, the
// label and the lists; device input and output always run after it is
// released, except the device's cached Device() read by Device().
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <map>

#include "backend/backend.h"
#include "base/result.h"
#include "core/device_card.h"
#include "core/net_device.h"
#include "core/port_info.h"
#include "panel/device.h"
#include "panel/known.h"
#include "session/session.h"

namespace panel {

// The busy labels.
inline constexpr const char* kConnecting = "connecting";
inline constexpr const char* kCalibration = "calibration";
inline constexpr const char* kReconnecting = "reconnecting";
inline constexpr const char* kFirmwareUpdate = "firmware update";
inline constexpr const char* kRestoringSettings = "restoring settings";
inline constexpr const char* kRecoveryInstall = "recovery install";
inline constexpr const char* kModuleRecovery = "module recovery";
inline constexpr const char* kDownloadingInstaller = "downloading Control Panel installer";

class Relay;

class Panel : public std::enable_shared_from_this<Panel> {
 public:
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // --- state ---
  core::Status Status() const;
  std::string Busy() const;
  base::Result<std::vector<core::PortInfo>> Ports();
  // The connected device's information, enriched; nullopt when none.
  std::optional<core::DeviceInfo> Device() const;

  // --- device list and remembered devices ---
  base::Result<std::vector<core::DeviceCard>> Devices();
  void Forget(const std::string& id);
  base::Status SetModuleExpectation(const std::string& id, const std::string& value);

  // --- connection ---
  base::Result<core::DeviceInfo> ConnectDevice(const std::string& id);
  base::Result<core::DeviceInfo> ConnectRoute(const std::string& id, const std::string& route);
  void Disconnect();
  void Close();

  // --- control pass-throughs ---
  base::Status OpenCover();
  base::Status CloseCover();
  // True when the cover must be closed first (the page asks the user).
  base::Result<bool> LightOn(int level, bool autoClose);
  base::Status LightOff();
  base::Status SetBrightness(int level);
  base::Status SetHeater(int mode);
  base::Status Stop();
  void Refresh();

  // --- service pass-throughs ---
  base::Result<std::string> Calibrate();
  base::Status CalibrateManual(int opened, int closed);
  base::Status Reboot();
  base::Result<std::string> Debug();
  base::Status SaveBackup();
  base::Result<std::string> Command(const std::string& cmd);
  base::Result<core::Settings> ReadSettings();
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& settings);
  base::Result<core::Settings> ResetDefaults();
  base::Result<core::Presets> ReadPresets();
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit);

 private:
  friend std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend>, std::shared_ptr<Events>, std::string,
                                    std::string);
  friend class Relay;
  friend struct PanelTestAccess;

  Panel(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir, std::string ua);

  void pushStatus();
  void info(const std::string& kind, const std::string& text);
  base::Status acquire(const std::string& label);
  void setBusy(const std::string& label);
  base::Result<std::shared_ptr<panel::Device>> device() const;
  base::Result<std::shared_ptr<session::Session>> usb() const;
  base::Result<Service*> service(std::shared_ptr<panel::Device>& holder) const;
  // Runs a service operation of the connected device; the service check's error as it comes.
  template <class R, class... P, class... A>
  R serve(R (Service::*op)(P...), A&&... args) const {
    std::shared_ptr<panel::Device> holder;
    auto svc = service(holder);
    if (!svc) return svc.error();
    return ((**svc).*op)(std::forward<A>(args)...);
  }
  base::Status with(const std::function<base::Status(panel::Device&)>& op) const;
  core::DeviceInfo enrich(core::DeviceInfo info) const;  // under mu_

  // remembered devices (mu_ held where the name ends in Locked)
  void loadKnown();
  // Writes devices.json; answers the warning to log once mu_ is released.
  std::optional<std::string> saveKnownLocked();
  void warnLater(const std::optional<std::string>& warning);
  std::string remember(const core::DeviceInfo& info, const std::string& route, const std::string& address);

  // connecting
  std::optional<core::PortInfo> portFor(const std::string& id);
  // Opens a USB session on a port and attaches it as the connected device.
  base::Result<core::DeviceInfo> openUSB(const std::string& id, const core::PortInfo& port);
  void closeCurrent();
  bool explicitUSB(const std::string& id) const;
  std::string netRoute(const std::string& id);
  void markExplicit(const std::string& id, const std::string& route);

  std::shared_ptr<backend::Backend> be_;
  std::shared_ptr<Events> ev_;
  std::string dataDir_;
  std::string ua_;

  mutable std::mutex mu_;
  std::shared_ptr<panel::Device> dev_;
  std::shared_ptr<session::Session> sess_;
  core::PortInfo port_;
  std::vector<core::PortInfo> ports_;
  std::vector<core::NetDevice> net_;
  std::map<std::string, Known> known_;
  std::string busy_;
  std::string reconnect_;
  std::string cardID_;
  std::string route_;
};

// Makes the controller. Cannot fail.
std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir,
                           std::string ua);

}  // namespace panel
