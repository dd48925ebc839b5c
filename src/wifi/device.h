// A panel reached through its Wi-Fi module: opening it, turning the
// module's state into the shared device and status records, polling, loss
// detection, and the cover, light and heater commands.
//
// The device reports through its session::Emitter like a USB session:
// Device when its identity changes, Log for its lines, Lost when it gives
// the connection up (a swapped panel, or six failed state reads in a row),
// Status after every state read.
//
// Threads: the poller (one per device); short-lived helpers (a loss report,
// a refresh 150 ms after a command) that hold the device while they run and
// are joined by Close; callers of the operations on their own threads.
// Lock order: mu_ alone. mu_ is never held while the client talks to the
// module or while the emitter is called. Close waits for the poller and the
// helpers, except the thread it is called from (an emitter callback), which
// the destructor joins or, when it is that thread, lets finish.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/features.h"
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
  // Stops polling and ends every request in flight. Idempotent; any thread.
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

  std::shared_ptr<Client> c_;
  std::shared_ptr<session::Emitter> emit_;
  base::Context life_;  // cancelled by Close: ends the poller and requests in flight

  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  mutable std::mutex mu_;
  core::DeviceInfo dev_;
  core::Status st_;
  int fails_ = 0;
  bool closed_ = false;
  std::thread pollerThread_;
  std::vector<Helper> helpers_;
};

}  // namespace wifi
