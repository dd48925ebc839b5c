// One open USB connection to a panel.
//
// The session owns the serial link. One worker thread is the only user of
// the link; callers hand it jobs and wait for their one result. A poller
// thread keeps the live status current. The session identifies the panel
// when it opens, reports through its Emitter, and closes itself when the
// link is lost (three missed replies in a row, or any other link error).
//
// Lock order when more than one is held: moveMu_, then startMu_, then mu_.
// mu_ is never held across a command, a wait for the worker or an emit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/outcome.h"
#include "core/presets.h"
#include "core/settings.h"
#include "core/status.h"
#include "kr4/caps.h"
#include "session/emitter.h"
#include "session/snapshot.h"
#include "transport/transport.h"

namespace session {

// One unit of work for the worker: a plain exchange of `req`, or `fn` run
// with the link when it is set.
struct Job {
  transport::Request req;
  std::function<base::Result<std::string>(transport::Transport&)> fn;
  bool poll = false;  // part of a status poll: logged quietly
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = base::Clock;
  using Progress = std::function<void(int done, int total)>;

  static constexpr auto kCommandTimeout = std::chrono::milliseconds(1500);
  static constexpr auto kConsoleLongTimeout = std::chrono::seconds(90);
  static constexpr int kMissedRepliesForLoss = 3;
  static constexpr std::size_t kLongReplyLogBytes = 400;

  // Opens a session on an open link: identifies the panel, reads its status
  // once and starts polling. On failure the link is closed.
  static base::Result<std::shared_ptr<Session>> Open(std::unique_ptr<transport::Transport> link, std::string id,
                                                     std::string address, std::string usbSerial,
                                                     std::shared_ptr<Emitter> emitter,
                                                     Clock& clock = base::RealClock());

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Idempotent. Any thread; from the worker or poller (an emitter callback)
  // it signals and leaves the joining to whoever ends the session's life.
  void Close();

  core::DeviceInfo Device() const;
  core::Status Status() const;
  kr4::Caps Caps() const;
  // Closed, by its owner or by a lost link; the reason of a loss, if any.
  bool Closed() const;
  std::optional<std::string> LossReason() const;

  // --- command engine ---
  base::Result<std::string> send(const std::string& cmd, bool quiet);
  base::Result<std::string> Cmd(const std::string& cmd);
  base::Result<std::string> Long(const std::string& cmd, Clock::Duration timeout);
  base::Result<int> num(const std::string& cmd);
  base::Result<int> pollNum(const std::string& cmd);
  base::Status ok(const std::string& cmd);
  base::Result<std::string> submit(Job job);
  void info(const std::string& kind, const std::string& text);
  void publish();
  bool isMissing(const std::string& cmd) const;
  void Pause();
  void Resume();

  // The console: one command typed by the user.
  base::Result<std::string> Raw(const std::string& line);

  // --- status polling ---
  void Refresh();
  void poll(bool force);

  // --- cover, light and heater ---
  base::Status OpenCover();
  base::Status CloseCover();
  base::Status Stop();
  base::Status LightOn(int level, bool autoClose);
  base::Status LightOff();
  base::Status SetBrightness(int level);
  base::Status SetHeater(int mode);

  // --- maintenance ---
  base::Status Reboot();
  base::Result<std::string> Debug();
  base::Status SaveBackup();
  base::Result<std::string> ReadBackup();
  base::Result<std::string> Calibrate();
  base::Status CalibrateManual(int open, int closed);
  base::Result<std::string> MotorDebug();
  base::Status Upload(const std::string& image, Progress progress);

  // --- panel settings ---
  base::Result<core::Settings> ReadSettings();
  std::optional<core::Settings> Settings() const;  // the cached record, if any
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& wanted);
  base::Result<core::Settings> ResetDefaults();
  base::Result<session::Snapshot> Snapshot();
  base::Result<std::vector<std::string>> Differences(const session::Snapshot& snapshot);
  core::Outcome<core::SaveResult> Restore(const session::Snapshot* snapshot);

  // --- brightness presets ---
  base::Result<core::Presets> ReadPresets();
  core::Outcome<core::PresetResult> SavePreset(core::PresetEdit edit);

 private:
  struct JobState;

  Session(std::unique_ptr<transport::Transport> link, std::string id, std::string address, std::string usbSerial,
          std::shared_ptr<Emitter> emitter, Clock& clock);

  // engine
  void queue();  // the worker's body
  base::Result<std::string> exchange(const transport::Request& req, bool quiet);
  void lost(const std::string& reason);
  void emitLog(const std::string& kind, const std::string& text, bool poll);
  base::Status identify();

  // polling
  bool paused() const;
  void poller();
  void unhealthy();
  void refreshLater();  // one poll on a short-lived thread
  void startHelper(std::function<void()> fn);  // a short-lived thread that holds the session

  // cover, light and heater
  std::uint64_t gen() const;
  bool justStopped() const;
  void setOperation(const std::string& op);
  base::Status usable() const;
  std::uint64_t supersedeLight();
  std::uint64_t lightGenNow() const;
  base::Status moveTo(int target, bool openTarget, const std::function<bool()>& cancelled);
  base::Status waitClosed(const std::function<bool()>& cancelled, Clock::Duration limit);
  // GMOV, GPOS, GOPS as logged (quiet=false) or quiet reads; errors joined.
  struct CoverReadings {
    int motion = 0, position = -1, openState = -1;
  };
  base::Result<CoverReadings> readCover(bool quiet);
  // Light-on from the moment the cover is closed: checks, SLBR, SLON1.
  base::Status switchOn(int level, const kr4::Caps& caps, const std::function<bool()>& cancelled);

  Clock& clock_;
  std::shared_ptr<Emitter> emit_;
  Clock::TimePoint t0_;

  // worker and job queue
  std::unique_ptr<transport::Transport> link_;  // the worker's only
  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::shared_ptr<JobState>> jobs_;
  bool quit_ = false;  // guarded by qmu_
  std::thread worker_;
  std::thread pollerThread_;

  // state
  mutable std::mutex mu_;
  std::condition_variable quitCv_;  // with mu_: wakes the poller and waiters on Close
  core::DeviceInfo dev_;
  core::Status st_;
  std::set<std::string> missing_;
  bool closed_ = false;
  bool opened_ = false;     // the handshake succeeded
  bool handedOut_ = false;  // Open returned the session: losses are reported
  std::optional<std::string> lossReason_;  // set by the exchange that ends the session
  int timeouts_ = 0;
  int pause_ = 0;
  std::uint64_t opGen_ = 0;
  std::optional<Clock::TimePoint> stopAt_;
  std::uint64_t lightGen_ = 0;
  std::optional<Clock::TimePoint> lastSlow_;
  std::optional<Clock::TimePoint> lastEndpoint_;
  std::optional<Clock::TimePoint> lastWrite_;
  std::optional<core::Settings> settings_;  // the last full read

  std::mutex moveMu_;
  std::mutex startMu_;
};

}  // namespace session
