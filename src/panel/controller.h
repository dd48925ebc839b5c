// The connection controller: the one open connection and everything done
// with it. It keeps the busy label (as leases), connects, relays the open
// device's reports, disconnects and forwards the control and service
// operations under the busy rule. The automatic reconnection and the
// install and recovery flows belong here as further parts of it; each
// takes its busy label as a lease.
//
// Threads: every page call runs on a thread of its own; the device's
// threads report through the relay. Lock order: the controller's mutex (one
// for the whole controller, shared with the registry) before a device's own
// state lock. Device input and output run after the mutex is released,
// except the device's cached Info() read under it; events are sent after it
// is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "base/clock.h"
#include "base/result.h"
#include "core/busy_label.h"
#include "core/device_info.h"
#include "core/port_info.h"
#include "core/status.h"
#include "panel/busy.h"
#include "panel/device.h"
#include "panel/registry.h"
#include "session/session.h"

namespace panel {

class RelaySlot;
struct PanelTestAccess;

// The cause of a Wi-Fi open refused because another panel answered.
inline const base::Error ErrOtherPanel{"another panel answered"};

// The status answered while nothing is connected: connected false, the
// busy label, cover "Unknown", position -1, heater -1, every other number 0.
core::Status NoDeviceStatus(core::BusyLabel busy = core::BusyLabel::None);

class Controller {
 public:
  // How long a lost USB link is tried again, and how often.
  static constexpr auto kReconnectFor = std::chrono::seconds(30);
  static constexpr auto kReconnectEvery = std::chrono::milliseconds(700);

  // clock times the reconnection and the Wi-Fi devices' polling.
  Controller(std::mutex& mu, Registry& reg, std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev,
             std::string ua, base::Clock& clock);
  // Joins the reconnections still running (Close ends them first).
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The owner hands the controller a weak reference to itself for the
  // relays it makes (they must not keep it alive).
  void setSelf(std::weak_ptr<Controller> self) { self_ = std::move(self); }

  // --- state ---
  core::Status Status() const;
  core::BusyLabel Busy() const;
  // The same with the mutex held by the caller.
  core::BusyLabel busyLocked() const { return busy_.labelLocked(); }
  // The connected device's information, enriched; nullopt when none.
  std::optional<core::DeviceInfo> Device() const;
  // The same with the mutex held by the caller.
  std::optional<core::DeviceInfo> deviceInfoLocked() const;
  void pushStatus();
  void info(const std::string& kind, const std::string& text);
  Events& events() const { return *ev_; }

  // --- busy rule ---
  base::Result<BusyLease> acquire(core::BusyLabel label) { return busy_.acquire(label); }
  // The connected device's settings service under the busy rule ("not
  // connected", "wait — %s in progress", "not available over this
  // connection").
  base::Result<Service*> checkedService(std::shared_ptr<panel::Device>& holder) const { return service(holder); }
  // The connected USB session: "not connected", the busy refusal, or the
  // sentence that the connection is not a USB one.
  base::Result<std::shared_ptr<session::Session>> usb() const;

  // --- what the update flows capture, under the mutex ---
  struct Connection {
    std::shared_ptr<panel::Device> dev;
    std::shared_ptr<session::Session> sess;  // when dev is a USB session
    std::string cardID;
    std::string expectation;  // the remembered card's module expectation
    core::PortInfo port;      // the port of the last USB open
  };
  // The connected device with its card id; an empty record when none.
  Connection connectionLocked() const;
  // The update snapshot: the settings taken by the last combined install
  // over USB on this connection; cleared when the connection is closed.
  std::optional<session::Snapshot> updateSnapshotLocked() const { return updateSnapshot_; }
  void setUpdateSnapshotLocked(std::optional<session::Snapshot> snapshot) { updateSnapshot_ = std::move(snapshot); }

  // --- connection ---
  base::Result<core::DeviceInfo> ConnectRoute(const std::string& id, const std::string& route);
  void Disconnect();
  // Closes the connected device when it is reached over Wi-Fi (a USB
  // connection stays); for a flow that holds the busy label.
  void closeWiFi();
  // At shutdown: disconnects, and waits for a reconnection to end.
  void Close();
  // The card list as the registry builds it, with the connected card open.
  base::Result<std::vector<core::DeviceCard>> Devices();

  // --- control pass-throughs ---
  base::Status OpenCover();
  base::Status CloseCover();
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

  // --- module access (module_access.cpp) ---
  // The connected device and its card id, read together under the mutex;
  // both empty when nothing is connected.
  struct Current {
    std::shared_ptr<panel::Device> dev;
    std::string cardID;
  };
  Current current() const;
  // cardID_ outlives the connection (it names the card last opened), so it
  // is only given out with a device.
  Current currentLocked() const { return dev_ ? Current{dev_, cardID_} : Current{}; }
  // The connected device under the busy rule.
  base::Result<std::shared_ptr<panel::Device>> connected() const { return device(); }
  base::Clock& clock() const { return clock_; }

  // --- what the relay asks, each one step under the mutex ---
  // Whether the relay's device is the connected one (an empty slot counts
  // as current); when it is, stamps the busy label into the status.
  bool stampIfCurrent(const RelaySlot& slot, core::Status& st) const;
  // The device report to forward: enriched for the connected device, with
  // the requested card id from an empty slot, nothing from another device.
  std::optional<core::DeviceInfo> describe(const RelaySlot& slot, const std::string& id, core::DeviceInfo info) const;
  // A loss of the connected device detaches it; nothing for any other.
  struct Detached {
    std::shared_ptr<panel::Device> dev;
    std::shared_ptr<session::Session> sess;
    core::BusyLabel label;
  };
  std::optional<Detached> detachIfCurrent(const RelaySlot& slot);
  // Tells the page the connection was lost, then pushes the status.
  void reportLost(const std::string& reason);
  // What follows the loss of the connected device, detached by
  // detachIfCurrent: nothing while an update flow holds it, the event
  // "lost" for a Wi-Fi link, else the automatic reconnection of the card.
  void lost(const std::string& id, const std::string& route, Detached detached, const std::string& reason);

  // --- opening and closing, also for the install flows ---
  base::Result<core::DeviceInfo> openUSB(const std::string& id, const core::PortInfo& port);
  // Opens the panel behind the Wi-Fi module at host; refused with an error
  // that wraps ErrOtherPanel when the module reports a panel other than
  // the one a "panel:" card id names (a module that reports no serial is
  // refused without it).
  base::Result<core::DeviceInfo> openWiFi(const std::string& id, const std::string& host);
  void closeCurrent();

 private:
  friend struct PanelTestAccess;

  // The busy rule's checks.
  base::Result<std::shared_ptr<panel::Device>> device() const;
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
  std::optional<OpenCard> openCardLocked() const;

  // The automatic reconnection of a lost USB link, on a thread of its own.
  void startReconnect(const std::string& id, const std::string& reason, bool network);
  void autoReconnect(const std::string& id, std::string reason, bool network);
  // One USB attempt of the reconnection of id.
  base::Result<core::DeviceInfo> reopen(const std::string& id, const core::PortInfo& port);
  // Clears the marker when it still names id; answers whether it did.
  bool endReconnect(const std::string& id);
  std::string netRoute(const std::string& id);
  void markExplicit(const std::string& route);

  std::mutex& mu_;
  Registry& reg_;
  std::shared_ptr<backend::Backend> be_;
  std::shared_ptr<Events> ev_;
  const std::string ua_;  // handed to every Wi-Fi device
  base::Clock& clock_;
  std::weak_ptr<Controller> self_;

  BusyBoard busy_;  // the label, under mu_
  // Under mu_: the connection.
  std::shared_ptr<panel::Device> dev_;
  std::shared_ptr<session::Session> sess_;  // dev_ when it is a USB session
  core::PortInfo port_;                     // the port of the last USB open
  std::string reconnect_;                   // card id being reconnected; empty when none
  std::string cardID_;                      // card id of the last successful open
  std::string route_;                       // "usb" or "wifi" of the last successful open
  std::condition_variable markerCv_;        // with mu_: the marker changed
  std::optional<session::Snapshot> updateSnapshot_;  // under mu_

  struct Reconnector {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Reconnector> reconnectors_;  // under mu_
};

}  // namespace panel
