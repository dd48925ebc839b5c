// A window context that records what the shell asks of the window and
// answers the file dialogs from a script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "wl/wl.h"

namespace testing_support {

// Every field sits behind mu_; recording calls go through change, which wakes WaitForEvents, while
// the dialog calls take scripted answers in the order AnswerDialog queued them.
class FakeContext : public wl::Context {
 public:
  struct Event {
    std::string name;
    base::Json payload;
  };

  void Emit(const std::string& name, const base::Json& payload) override {
    change([&] { events_.push_back({name, payload}); });
  }
  void Quit() override {
    change([&] { ++quits_; });
  }
  void Present() override {
    change([&] { ++presents_; });
  }
  // The request is recorded and the next answer taken under one lock, so concurrent dialogs cannot
  // swap answers.
  base::Result<std::string> OpenFile(const std::string& title, const std::string& filterName,
                                     const std::string& pattern) override {
    std::lock_guard lock(mu_);
    openAsked_.push_back(title + "|" + filterName + "|" + pattern);
    return next();
  }
  base::Result<std::string> SaveFile(const std::string& proposedName) override {
    std::lock_guard lock(mu_);
    saveAsked_.push_back(proposedName);
    return next();
  }
  void OpenURL(const std::string& url) override {
    change([&] { urls_.push_back(url); });
  }

  // The next dialog answers this path ("" is a cancel) or this error.
  void AnswerDialog(base::Result<std::string> answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
  }

  // The open dialogs shown, as "title|filter name|pattern".
  std::vector<std::string> OpenAsked() const {
    std::lock_guard lock(mu_);
    return openAsked_;
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of the events of one name.
  std::vector<base::Json> Payloads(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // The predicate recounts the matching events on each wake-up; only change() notifies, so the
  // result is false if the limit passes with fewer than n.
  bool WaitForEvents(const std::string& name, std::size_t n,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += e.name == name ? 1 : 0;
      return seen >= n;
    });
  }
  int Quits() const {
    std::lock_guard lock(mu_);
    return quits_;
  }
  int Presents() const {
    std::lock_guard lock(mu_);
    return presents_;
  }
  std::vector<std::string> URLs() const {
    std::lock_guard lock(mu_);
    return urls_;
  }
  std::vector<std::string> SaveAsked() const {
    std::lock_guard lock(mu_);
    return saveAsked_;
  }

 private:
  // Notifying after the lock is released lets a woken waiter take mu_ at once.
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(mu_);
      f();
    }
    cv_.notify_all();
  }
  // Runs with mu_ held by its caller; an empty queue answers "", which callers read as a cancelled
  // dialog.
  base::Result<std::string> next() {
    if (answers_.empty()) return std::string();
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  // Mutable so the const readers can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int quits_ = 0;
  int presents_ = 0;
  std::vector<std::string> urls_;
  std::vector<std::string> openAsked_;
  std::vector<std::string> saveAsked_;
  std::deque<base::Result<std::string>> answers_;
};

}  // namespace testing_support
