// The panel controller: the one orchestrator between the page's operations
// and the device layers.
//
// Panel is the face the shell calls, with the operations' own names. Behind
// it are two rooms: the device registry (remembered devices, the port list,
// network results, the device list; registry.h) and the connection
// controller (busy label, connecting, relay, disconnecting, pass-through
// operations; controller.h). The network search scheduling, update source
// and firmware package state join the registry and the controller as their
// own parts.
//
// Threads: any; each page call runs on a thread of its own. Lock order: the
// update lock (update_state.h) before the controller's one mutex (shared by
// both rooms) before a device's own state lock; see controller.h.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "core/busy_label.h"
#include "core/device_card.h"
#include "core/firmware_target.h"
#include "core/flash.h"
#include "core/net_device.h"
#include "core/net_search.h"
#include "core/package_view.h"
#include "fwpkg/package.h"
#include "core/port_info.h"
#include "core/status.h"
#include "core/update_check.h"
#include "online/client.h"
#include "panel/backup_file.h"
#include "panel/controller.h"
#include "panel/device.h"
#include "panel/module_access.h"
#include "panel/registry.h"
#include "panel/update_state.h"
#include "panel/search.h"
#include "panel/system_file.h"
#include "module/caller.h"
#include "session/snapshot.h"

namespace panel {

// What a combined install captures about the connection at its start.
struct flashContext {
  std::shared_ptr<const fwpkg::Package> package;
  std::shared_ptr<panel::Device> device;
  std::shared_ptr<session::Session> session;  // none over Wi-Fi
  std::string cardID;                          // the device card of the connection
  // The card id of the port itself (its USB serial, else its name): the
  // port is looked for by this across the panel's restart, since the
  // panel's own serial may differ from the port's.
  std::string portCardID;
  core::PortInfo port;
  core::DeviceInfo before;
  std::string moduleBootID;
  std::string host;  // the module's host when the panel is reached over Wi-Fi
};

// The panel's result after an install: what `after` proves about the
// offered `version`, compared with `before`.
std::string panelVerdict(const core::DeviceInfo& after, const std::string& version, const core::DeviceInfo& before);
// A file made for the user to save, with the name proposed for it.
struct ExportedFile {
  std::string text;
  std::string name;
};

// The hooks of an ordered write of a settings file.
struct applyOptions {
  std::shared_ptr<panel::Device> dev;     // receives brightness and heater; default: the connected device
  std::function<base::Status()> before;   // run before every write; an error ends the writes
  bool force = false;                     // write the end positions even when the panel has them
  std::function<base::Status()> after;    // run after every successful write; an error ends the writes
};

// One reading of the Wi-Fi module for configuration work.
struct moduleView {
  std::shared_ptr<module::Caller> caller;
  std::string identity;
  base::Json settings;
  bool stationPasswordRequired = false;
  std::optional<base::Json> panel;  // the state's "panel" section
  bool maintenance = false;

  // The module's binding to the panel with this serial: {"serial",
  // "boot_id", "ownership_epoch"}.
  base::Result<base::Json> expectedPanel(const std::string& serial) const;
};

class Panel {
 public:
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // --- state ---
  core::Status Status() const { return ctl_.Status(); }
  core::BusyLabel Busy() const { return ctl_.Busy(); }
  base::Result<std::vector<core::PortInfo>> Ports() { return reg_.Ports(); }
  // The connected device's information, enriched; nullopt when none.
  std::optional<core::DeviceInfo> Device() const { return ctl_.Device(); }

  // --- device list and remembered devices ---
  base::Result<std::vector<core::DeviceCard>> Devices() { return ctl_.Devices(); }
  void Forget(const std::string& id) { reg_.Forget(id); }
  base::Status SetModuleExpectation(const std::string& id, const std::string& value) {
    return reg_.SetModuleExpectation(id, value);
  }

  // --- connection ---
  base::Result<core::DeviceInfo> ConnectDevice(const std::string& id) { return ctl_.ConnectRoute(id, ""); }
  base::Result<core::DeviceInfo> ConnectRoute(const std::string& id, const std::string& route) {
    return ctl_.ConnectRoute(id, route);
  }
  void Disconnect() { ctl_.Disconnect(); }
  // At shutdown, after the close guard: stops the network search and its
  // loop, then disconnects (a running firmware update or recovery keeps its
  // connection).
  void Close();

  // --- network search (search.h) ---
  core::NetSearch SearchNetwork() { return search_.SearchNetwork(); }
  void CancelSearch() { search_.CancelSearch(); }
  core::NetSearch NetSearchState() const { return search_.NetSearchState(); }
  base::Result<core::NetDevice> AddHost(const std::string& host) { return search_.AddHost(host); }

  // --- control pass-throughs ---
  base::Status OpenCover() { return ctl_.OpenCover(); }
  base::Status CloseCover() { return ctl_.CloseCover(); }
  // True when the cover must be closed first (the page asks the user).
  base::Result<bool> LightOn(int level, bool autoClose) { return ctl_.LightOn(level, autoClose); }
  base::Status LightOff() { return ctl_.LightOff(); }
  base::Status SetBrightness(int level) { return ctl_.SetBrightness(level); }
  base::Status SetHeater(int mode) { return ctl_.SetHeater(mode); }
  base::Status Stop() { return ctl_.Stop(); }
  void Refresh() { ctl_.Refresh(); }

  // --- service pass-throughs ---
  base::Result<std::string> Calibrate() { return ctl_.Calibrate(); }
  base::Status CalibrateManual(int opened, int closed) { return ctl_.CalibrateManual(opened, closed); }
  base::Status Reboot() { return ctl_.Reboot(); }
  base::Result<std::string> Debug() { return ctl_.Debug(); }
  base::Status SaveBackup() { return ctl_.SaveBackup(); }
  base::Result<std::string> Command(const std::string& cmd) { return ctl_.Command(cmd); }
  base::Result<core::Settings> ReadSettings() { return ctl_.ReadSettings(); }
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& s) { return ctl_.SaveSettings(s); }
  base::Result<core::Settings> ResetDefaults() { return ctl_.ResetDefaults(); }
  base::Result<core::Presets> ReadPresets() { return ctl_.ReadPresets(); }
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit) { return ctl_.SavePreset(edit); }

  // --- panel settings file and panel reports (backup.cpp) ---
  // The settings file of the connected panel and its proposed file name;
  // nothing is written here.
  base::Result<ExportedFile> ExportBackup(const std::string& appVersion);
  // Writes a settings file back to the panel it came from.
  core::Outcome<core::SaveResult> RestoreBackup(const std::string& text);
  base::Result<std::string> MotorDebug();
  base::Result<std::string> ReadPanelBackup();
  // The checked, ordered write of a settings file: every value is checked
  // before the first write; then settings, presets, calibration, brightness
  // and heater, each guarded by the options' hooks.
  core::Outcome<core::SaveResult> applyPanelBackup(Service& svc, const core::DeviceInfo& info, const backupFile& b,
                                                   bool withCal, bool checkOnly, const applyOptions& opts = {});

  // --- system configuration (system.cpp) ---
  // The configuration of the connected panel and its Wi-Fi module, checked
  // against the panel, with its proposed file name; nothing is written here.
  base::Result<ExportedFile> ExportSystem();
  // Reads and checks a configuration file against the connected panel and
  // module without writing anything.
  base::Result<RestorePlan> PreflightRestore(const std::string& text);
  // Restores a configuration file in stages with read-backs; the passwords
  // are used for this restore only.
  core::Outcome<core::SaveResult> RestoreSystem(const std::string& text, const std::string& apPassword,
                                                const std::string& wifiPassword);
  base::Result<moduleView> readModuleView();
  base::Result<SystemConfig> captureSystem();
  // The panel part of a configuration as a settings file record; validate
  // runs the ordered write's checks against the panel.
  base::Result<backupFile> panelRecord(const SystemConfig& c, bool validate);
  // --- Wi-Fi module access (module_access.cpp) ---
  // The way to the connected panel's module, under the busy rule.
  base::Result<ModuleRoute> moduleCaller() const;
  // The connected device and its card id, read together; compare two
  // readings to see whether the connection changed meanwhile.
  Controller::Current current() const { return ctl_.current(); }
  // Logs "timing: module <operation> <full|[sections]> <usb|http> <ms> ms <bytes> B".
  void timing(const std::string& operation, const std::optional<std::vector<std::string>>& sections, bool usb,
              std::chrono::nanoseconds elapsed, const base::Json& answer);
  // Books the module a state read saw: over USB the session learns its
  // identity, version and boot id; the remembered card, when the same
  // device is still connected under it, expects the module with this id.
  void moduleSeen(const base::Json& answer, const std::shared_ptr<session::Session>& usb,
                  const std::shared_ptr<panel::Device>& device, const std::string& cardID);
  // The named state sections (all of them without a list), without secrets.
  base::Result<base::Json> ModuleState(const std::optional<std::vector<std::string>>& sections);
  // One of the maintenance operations the page may run, without secrets in
  // the answer; the resetting ones need "confirm": true.
  base::Result<base::Json> ModuleOp(const std::string& operation, const base::Json& args);
  base::Status ModuleSettings(const base::Json& patch);
  // The direct-access password; "" when the module gives none. Kept nowhere.
  base::Result<std::string> RevealAPPassword();
  // The module's debug recording, redacted.
  base::Result<base::Json> ModuleRecording();

  // --- firmware package (package.cpp) ---
  // Opens the bytes and makes them the loaded package; refused while an
  // install holds the package.
  base::Result<core::PackageView> LoadPackage(const std::string& name, std::string data);
  std::optional<core::PackageView> Package() const;
  // The loaded package for a plan or an install; null when none.
  std::shared_ptr<const fwpkg::Package> LoadedPackage() const;

  // --- update source, checks and firmware download (update_source.cpp) ---
  online::Source UpdateSource() const;
  // Validates, stores and answers the cleaned source; waits for running
  // downloads.
  base::Result<online::Source> SetUpdateSource(online::Source source);
  base::Result<core::UpdateCheck> CheckUpdates(std::string appVersion);
  base::Result<core::UpdateCheck> CheckAppUpdate(std::string appVersion);
  // True for the installer address the last program check offered.
  bool IsOfferedInstaller(const std::string& address) const;
  // Downloads (or takes from the cache), proves and loads the offered
  // firmware package.
  base::Result<core::PackageView> DownloadUpdate(const online::Progress& progress);
  // The HTTPS settings of the installer's catalogue client (the shell's).
  void SetUpdateTransport(online::Transport http);

  // --- module recovery over the ESP32 boot loader (module_recovery.cpp) ---
  // The ports of Wi-Fi modules connected by their own USB port.
  base::Result<std::vector<core::PortInfo>> ModulePorts();
  // Reinstalls the loaded package's module firmware through the module's
  // ROM boot loader on the port. Errors only for the refusals before the
  // run; every later failure is inside the result.
  base::Result<std::optional<core::FlashResult>> RecoverModule(const std::string& port, bool manual);

  // --- program installer (installer.cpp) ---
  // Receives the verified installer's path; its answer is the operation's.
  using Restart = std::function<base::Status(const std::string& path)>;
  base::Status OpenAppInstaller(const std::string& appVersion, const std::string& address, const Restart& restart);

  // --- update plan (plan.cpp) ---
  // What an install of the loaded package would do; never fails: every
  // refusal is the target's blocked sentence.
  core::FirmwareTarget Plan(bool reinstallPanel, bool reinstallModule);
  // The update target: the plan with both reinstall choices off when a
  // package is loaded, else the panel-only stage list and its refusals.
  core::FirmwareTarget Target();
  // The planner proper, on values the caller captured under the mutex.
  // expectation is the remembered card's module expectation.
  core::FirmwareTarget planFor(const std::shared_ptr<const fwpkg::Package>& pkg,
                               const std::shared_ptr<panel::Device>& dev, const std::string& expectation,
                               bool reinstallPanel, bool reinstallModule);
  // The installed module version, from the device information or, over
  // USB with the module bridge, from the module's own state; empty when
  // unknown.
  std::string moduleVersion(const std::shared_ptr<panel::Device>& dev, const core::DeviceInfo& info);

  // --- install records, snapshots and the update entry (flash.cpp) ---
  // The page's update entry: runs the combined install of the loaded
  // package under the busy label "firmware update".
  base::Result<std::optional<core::FlashResult>> Flash(bool withoutBackup);
  // Writes the settings snapshot into the data folder's "backups"; answers
  // the file's path, or the error with no path when nothing was written.
  base::Result<std::string> saveSnapshot(const session::Snapshot& snapshot);
  // Waits until the port of cardID is back (after it has vanished, when
  // vanishFirst); false when limit passes first.
  bool waitPort(const std::string& cardID, base::Clock::Duration limit, bool vanishFirst);
  // Writes the last update's settings snapshot back to the panel.
  core::Outcome<core::SaveResult> RestoreSettings();
  // The combined install with the busy label already held (flash_system.cpp).
  base::Result<std::optional<core::FlashResult>> flashSystemOwned(const core::FlashOptions& options);

  // --- panel recovery through the boot drive (recover.cpp) ---
  // The loaded package's recovery image as "version (file name)"; empty
  // when there is none.
  std::string RecoveryImage() const;
  // Reinstalls the panel through its RP2040 boot drive with the loaded
  // package's recovery image, under the busy label "recovery install".
  base::Result<std::optional<core::FlashResult>> Recover();
  // --- the combined install over USB (flash_system.cpp) ---
  // The page's combined install: takes the busy label "firmware update"
  // for the whole install.
  base::Result<std::optional<core::FlashResult>> FlashSystem(const core::FlashOptions& options);
  bool stillPinned(const flashContext& ctx) const;
  base::Result<core::FlashResult> flashUSB(const flashContext& ctx, const core::FirmwareTarget& target,
                                           const core::FlashOptions& options);
  base::Result<core::DeviceInfo> reopenUSB(const flashContext& ctx);
  // The verdict when the activation was not confirmed, with the device
  // information read meanwhile (none when nothing answered).
  std::pair<std::string, std::optional<core::DeviceInfo>> reconcilePanel(const flashContext& ctx,
                                                                         const std::string& version,
                                                                         const base::Error& cause);
  base::Result<core::DeviceInfo> sessDevice();
  // The module part over the panel's bridge; the module's result.
  std::string moduleUSB(const std::shared_ptr<session::Session>& sess, const flashContext& ctx, bool reinstall);

  // --- the combined install over Wi-Fi (flash_network.cpp) ---
  // How long the panel is reopened over the network after the upload.
  static constexpr auto networkReconnectTimeout = std::chrono::seconds(120);
  // The combined install through the Wi-Fi module: backup, one upload of
  // the component envelope, the reopen loop and both boards' verdicts.
  // Errors only when the panel is no longer the one connected over Wi-Fi;
  // every later failure is inside the result.
  base::Result<core::FlashResult> flashNetwork(const flashContext& ctx, const core::FirmwareTarget& target,
                                               const core::FlashOptions& options);
  // The module's full state read through the connected device, when that
  // is still the module `after` describes; "not connected" otherwise.
  base::Result<base::Json> moduleStateOf(const core::DeviceInfo& after);

 private:
  friend std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend>, std::shared_ptr<Events>, std::string,
                                    std::string, base::Clock&);
  friend struct PanelTestAccess;

  Panel(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir, std::string ua,
        base::Clock& clock);

  // The controller's mutex: guards the registry and the connection alike.
  mutable std::mutex mu_;
  Registry reg_;
  Controller ctl_;
  NetSearcher search_;
  std::shared_ptr<const fwpkg::Package> pkg_;  // the loaded package; guarded by mu_

  // Reads "update-source.json" at start.
  void loadUpdateSource();
  const std::string dataDir_;
  const std::string ua_;
  std::shared_ptr<backend::Backend> be_;
  UpdateState upd_;
  base::Clock& clock_;  // times the install flows' waits
  // Runs once the recovery holds its busy label, before it reads the package; set before any
  // recovery starts (tests hold the recovery there).
  std::function<void()> recoverLabelled_;
};

// Makes the controller, loads the remembered devices and starts the
// background network search. Cannot fail. clock times the controller's
// waits (tests pass a manual one).
std::shared_ptr<Panel> New(std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev, std::string dataDir,
                           std::string ua, base::Clock& clock = base::RealClock());

}  // namespace panel
