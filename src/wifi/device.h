// A panel reached through its Wi-Fi module: opening it, turning the
// module's state into the shared device and status records, polling, loss
// detection, the cover, light and heater commands, and the settings,
// presets, calibration, restart, diagnostics, backup and module upload
// operations (operation jobs of the module).
//
// The device reports through its session::Emitter like a USB session:
// Device when its identity changes, Log for its lines, Lost when it gives
// the connection up (a swapped panel, or six failed state reads in a row),
// Status after every state read.
//
// Threads: the poller (one per device); short-lived helpers (a loss report,
// a refresh 150 ms after a command or a job) that hold the device while they run and
// are joined by Close; callers of the operations on their own threads.
// Lock order: mu_ alone. mu_ is never held while the client talks to the
// module, while the emitter is called or while a restart waits. Close waits for the poller and the
// helpers, except the thread it is called from (an emitter callback), which
// the destructor joins or, when it is that thread, lets finish.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/features.h"
#include "core/outcome.h"
#include "core/presets.h"
#include "core/settings.h"
#include "core/status.h"
#include "module/caller.h"
#include "session/emitter.h"
#include "wifi/client.h"

namespace wifi {

// The feature switches of a panel reached over the network.
core::Features NetFeatures(const kr4::Caps& caps);

class Device : public std::enable_shared_from_this<Device> {
 public:
  using Clock = base::Clock;

  static constexpr auto kOpenBudget = std::chrono::seconds(6);
  static constexpr auto kReadBudget = std::chrono::seconds(4);
  static constexpr auto kActionBudget = std::chrono::seconds(6);
  static constexpr auto kFastPoll = std::chrono::milliseconds(400);
  static constexpr auto kSlowPoll = std::chrono::milliseconds(1500);
  static constexpr auto kRefreshDelay = std::chrono::milliseconds(150);
  static constexpr int kFailuresForLoss = 6;
  static constexpr int kMaxLevel = 4096;

  // Reads the module's state and schema within kOpenBudget, reports the
  // first status and starts polling. `id` becomes the identity's id.
  static base::Result<std::shared_ptr<Device>> Open(const std::string& host, const std::string& id,
                                                    const std::string& userAgent,
                                                    std::shared_ptr<session::Emitter> emitter,
                                                    Clock& clock = base::RealClock());

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The identity (the controller's "device information") and the status,
  // as last built; no input or output.
  core::DeviceInfo Info() const;
  core::Status Status() const;

  // One state read and its effects; nothing once closed.
  void Refresh();
  // Stops polling; a request already sent (a panel action, a job, a module
  // call, an upload) runs to its own limit, and new ones are refused.
  // Idempotent; any thread.
  void Close();
  bool Closed() const;

  // Panel actions; each answers session::ErrNotConnected once closed.
  base::Status OpenCover();
  base::Status CloseCover();
  base::Status Stop();
  base::Status LightOff();
  // session::ErrCoverOpen, nothing sent, for a positive level on a product
  // with a motor whose cover is not "Closed" unless `confirm` is set.
  base::Status LightOn(int level, bool confirm);
  base::Status SetBrightness(int level);
  base::Status SetHeater(int mode);

  // --- module calls ---
  // One JSON operation of the Wi-Fi module itself, posted to "/api/v2/module"
  // within `timeout`; the answer is checked by module::Decode, also when the
  // module refused it with a status outside 200 to 299.
  module::Reply ModuleCall(const std::string& operation, const base::Json& args, std::chrono::nanoseconds timeout);
  // --- settings, maintenance and module uploads (device_ops.cpp) ---
  // Each runs on its caller's thread; most run one operation job of the
  // module and refresh the status kRefreshDelay after a success. Once
  // closed, each answers session::ErrNotConnected and sends nothing, also a
  // read-back that would follow a write already on its way.
  static constexpr auto kJobTimeout = std::chrono::seconds(20);
  static constexpr auto kCalibrationTimeout = std::chrono::seconds(130);
  static constexpr auto kRestartTimeout = std::chrono::seconds(30);
  static constexpr auto kJobSlack = std::chrono::seconds(10);
  static constexpr auto kPresetsBudget = std::chrono::seconds(6);
  // How long a restart waits after the start of the last write, so the
  // panel has stored it.
  static constexpr auto kRestartAfterWrite = std::chrono::seconds(6);

  base::Result<core::Settings> ReadSettings();
  // Per-key failures are in the result; an error only when the first read
  // or the read-back fails. Stops writing after a change of unknown outcome.
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& wanted);
  base::Result<core::Settings> ResetDefaults();
  // The calibration's output, also when it failed after it started.
  core::Outcome<std::string> Calibrate();
  base::Status CalibrateManual(int open, int closed);
  base::Status Reboot();
  base::Result<std::string> Debug();
  base::Result<std::string> MotorDebug();
  base::Status SaveBackup();
  base::Result<std::string> ReadBackup();
  base::Result<core::Presets> ReadPresets();
  // A conflict or a mismatch is in the result; an error when the edit is
  // refused before sending or the presets cannot be read back.
  core::Outcome<core::PresetResult> SavePreset(const core::PresetEdit& edit);
  // The module firmware upload: format "components-v1" or "components-v2",
  // the reinstall header when not empty, within `timeout`.
  module::Reply Update(std::string_view data, const std::string& format, const std::string& reinstall,
                       base::Context::Duration timeout);

  // The cached settings (from the last settings read; cleared when the
  // panel restarts) and the start of the last write.
  std::optional<core::Settings> cachedSettings() const;
  std::optional<Clock::TimePoint> lastWrite() const;
  // The helper threads (refreshes after a command or a job, a loss report)
  // that have not finished yet.
  std::size_t runningHelpers() const;

  const std::shared_ptr<Client>& client() const { return c_; }

 private:
  Device(std::shared_ptr<Client> c, std::shared_ptr<session::Emitter> emit, Clock& clock);

  void apply(const State& s);
  void poller();
  base::Status act(const std::string& action, const base::Json& extra);
  // Closes the device and reports Lost, on a helper thread.
  void lose(const std::string& reason);
  void startHelper(std::function<void()> fn);
  void log(const std::string& kind, const std::string& text);
  // Runs one operation job: logs it, marks a write, refreshes after success.
  Client::JobOutcome op(const base::Json& members, base::Context::Duration timeout);
  // The text output of a job operation, or its error.
  base::Result<std::string> text(const char* operation);
  void refreshSoon();
  // The limit of one request: its own time, not ended by Close.
  base::Context budget(base::Context::Duration d) const;

  std::shared_ptr<Client> c_;
  std::shared_ptr<session::Emitter> emit_;
  base::Context life_;  // cancelled by Close: ends the poller, its reads and the refreshes

  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mu_;
  core::DeviceInfo dev_;
  core::Status st_;
  int fails_ = 0;
  std::optional<core::Settings> settings_;       // the last settings read
  std::optional<Clock::TimePoint> lastWrite_;    // start of the last writing operation
  bool closed_ = false;
  std::thread pollerThread_;
  std::vector<Helper> helpers_;
};

}  // namespace wifi
