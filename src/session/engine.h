// The command engine of a USB session: the only way to the panel.
//
// The engine owns the serial link, the job queue and its worker thread, one
// exchange with its logging, the count of missed replies and the loss report,
// the set of commands the panel does not know, and the connection's state
// (device information and live status). The feature parts of a session
// (polling, cover/light/heater, maintenance, ...) each keep their own fields
// and talk to the panel only through the engine's command operations.
//
// Threads: the worker (the only user of the link), the resident threads the
// parts register (the poller), callers of the command operations (each waits
// for its job), short-lived helper threads (loss reports, status reads after
// some operations), which hold the session while they run.
//
// Lock order: a part's own operation locks (moveMu, then startMu), then the
// state mutex (withState), then the queue mutex. The state mutex guards the
// state and the fields the parts declare as guarded by it; it is never held
// across a command, a wait for the worker or an emit.
#pragma once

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
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/device_info.h"
#include "core/status.h"
#include "kr4/caps.h"
#include "session/emitter.h"
#include "transport/transport.h"

namespace session {

// One unit of work for the worker: a plain exchange of `req`, or `fn` run
// with the link when it is set.
struct Job {
  transport::Request req;
  std::function<base::Result<std::string>(transport::Transport&)> fn;
  bool poll = false;  // part of a status poll: logged quietly
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using Clock = base::Clock;

  static constexpr auto kCommandTimeout = std::chrono::milliseconds(1500);
  static constexpr int kMissedRepliesForLoss = 3;

  // What the state mutex guards for everyone: the device information and the
  // live status.
  struct State {
    core::DeviceInfo dev;
    core::Status st;
  };

  Engine(std::unique_ptr<transport::Transport> link, std::shared_ptr<Emitter> emitter, Clock& clock);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- queries (a copy under the state mutex) ---
  core::DeviceInfo Device() const;  // with Missing filled from the unknown commands
  core::Status Status() const;
  kr4::Caps Caps() const;
  bool Closed() const;
  // The reason of a loss, once a loss has ended the session.
  std::optional<std::string> LossReason() const;

  // --- command operations; each blocks until the worker has answered ---
  base::Result<std::string> send(const std::string& cmd, bool quiet);
  base::Result<std::string> Cmd(const std::string& cmd);
  base::Result<std::string> Long(const std::string& cmd, Clock::Duration timeout);
  base::Result<int> num(const std::string& cmd);
  base::Result<int> pollNum(const std::string& cmd);
  // num and pollNum for the values kept as 64-bit numbers (0 to 4294967295).
  base::Result<std::int64_t> num64(const std::string& cmd);
  base::Result<std::int64_t> pollNum64(const std::string& cmd);
  base::Status ok(const std::string& cmd);
  base::Result<std::string> submit(Job job);

  // --- reports ---
  void info(const std::string& kind, const std::string& text);
  void publish();
  void emitDevice();
  // Sets the status's Operation text and publishes.
  void setOperation(const std::string& op);
  bool isMissing(const std::string& cmd) const;

  // Runs f(State&) under the state mutex and returns its result. f may also
  // touch the parts' fields guarded by the state mutex; it must not block.
  template <class F>
  auto withState(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }
  template <class F>
  auto withState(F&& f) const {
    std::lock_guard lock(mu_);
    return f(std::as_const(state_));
  }

  // Waits for `d` on the clock; false when the session closed meanwhile (at
  // once when it is closed already).
  bool sleepOpen(Clock::Duration d);
  // When the last storing command went out (redact.h: isStoringCommand).
  std::optional<Clock::TimePoint> lastWrite() const;
  Clock& clock() const { return clock_; }
  Clock::TimePoint t0() const { return t0_; }

  // Runs fn on a short-lived thread that holds the session until fn ends.
  // A session already on its way out (its last owner gone) starts nothing.
  void startHelper(std::function<void()> fn);
  // Runs fn on a thread that lives until the session closes; Close joins it.
  void startResident(std::function<void()> fn);

  // Idempotent. Signals quit (waking the worker, the resident threads and
  // every waiting caller), joins the worker and the resident threads (all
  // but the calling thread) and closes the link.
  void Close();

 protected:
  // Starts the worker; the opener calls it first.
  void startWorker();
  // The handshake is over: from now on a loss closes the session.
  void markOpened();
  // The session was handed out: from now on a loss is reported.
  bool markHandedOut();
  // Joins or, on themselves, detaches the threads; for the owner's destructor
  // once Close has run.
  void joinThreads();

 private:
  struct JobState;

  void queue();  // the worker's body
  base::Result<std::string> exchange(const transport::Request& req, bool quiet);
  void lost(const std::string& reason);
  void emitLog(const std::string& kind, const std::string& text, bool poll);
  // The number-parse failure of a quiet read, logged as a poll line.
  base::Error pollParseError(const std::string& cmd, const base::Error& err);

  Clock& clock_;
  const std::shared_ptr<Emitter> emit_;
  const Clock::TimePoint t0_;

  // worker and job queue
  const std::unique_ptr<transport::Transport> link_;  // the worker's only
  std::mutex qmu_;
  std::condition_variable qcv_;
  std::deque<std::shared_ptr<JobState>> jobs_;
  bool quit_ = false;  // guarded by qmu_

  // guarded by mu_
  mutable std::mutex mu_;
  std::condition_variable quitCv_;  // with mu_: wakes sleepers on Close
  State state_;
  std::set<std::string> missing_;
  bool closed_ = false;
  bool opened_ = false;     // the handshake succeeded
  bool handedOut_ = false;  // Open returned the session: losses are reported
  std::optional<std::string> lossReason_;
  int timeouts_ = 0;
  std::optional<Clock::TimePoint> lastWrite_;
  std::thread worker_;
  std::vector<std::thread> residents_;
};

}  // namespace session
