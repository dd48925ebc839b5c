// An Emitter that records every report, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "session/emitter.h"

namespace testing_support {

// Each Emitter callback appends to its own list under one mutex and wakes waiters. The getters
// return copies, so tests can compare and iterate without holding the lock while the poller keeps
// reporting.
class Recorder : public session::Emitter {
 public:
  void Device(const core::DeviceInfo& info) override { add([&] { devices_.push_back(info); }); }
  void Log(const core::LogLine& line) override { add([&] { logs_.push_back(line); }); }
  void Lost(const std::string& reason) override { add([&] { losses_.push_back(reason); }); }
  void Status(const core::Status& status) override { add([&] { statuses_.push_back(status); }); }

  std::vector<core::DeviceInfo> Devices() const { return get(devices_); }
  std::vector<core::LogLine> Logs() const { return get(logs_); }
  std::vector<std::string> Losses() const { return get(losses_); }
  std::vector<core::Status> Statuses() const { return get(statuses_); }

  // Log lines as "kind text" (with " [poll]" for poll lines), in order.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    // Kind and text are joined by one space, and " [poll]" is added only for lines marked as
    // coming from a poll.
    for (const auto& l : Logs()) out.push_back(l.Kind + " " + l.Text + (l.Poll ? " [poll]" : ""));
    return out;
  }

  void ClearLogs() {
    std::lock_guard lock(mu_);
    logs_.clear();
  }

  // Waits (real time) until pred() holds; pred runs under the recorder's lock.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, pred);
  }
  bool WaitLosses(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Counts every loss recorded so far, not only those since the call.
    return WaitUntil([&] { return losses_.size() >= n; }, limit);
  }
  bool WaitStatus(const std::function<bool(const core::Status&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Only the newest status is tested, and an empty list never matches.
    return WaitUntil([&] { return !statuses_.empty() && pred(statuses_.back()); }, limit);
  }

 private:
  // Notifies after the lock is released, so a woken waiter can take the lock at once.
  template <class F>
  void add(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  template <class T>
  std::vector<T> get(const std::vector<T>& v) const {
    std::lock_guard lock(mu_);
    return v;
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<core::DeviceInfo> devices_;
  std::vector<core::LogLine> logs_;
  std::vector<std::string> losses_;
  std::vector<core::Status> statuses_;
};

}  // namespace testing_support
