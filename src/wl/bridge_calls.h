// The threads that run the page's calls.
//
// Each call runs on a worker of a small pool: a call that finds no idle
// worker gets a new one at once (up to kMaxWorkers, past that it waits in
// order), so a long call such as an install never holds up the others, and
// a call at rest costs no new thread. Workers beyond kKeepIdle end when they
// run out of work; the others wait, asleep, for the next call.
//
// Threads: Submit from any thread. Workers hold the pool's shared state, not
// the pool, and are detached: a call that is still running when the window
// ends must not hold up the program's end (the caller waits for its calls
// with a limit of its own). Lock order: the pool's mutex only, never held
// while a call runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace wl {

class CallPool {
 public:
  static constexpr std::size_t kMaxWorkers = 32;
  static constexpr std::size_t kKeepIdle = 4;

  CallPool();
  ~CallPool();  // Close()
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Runs fn on a worker; false (and fn is dropped) once the pool is closed.
  bool Submit(std::function<void()> fn);
  // Takes no more calls; idle workers end, busy ones after their call. Calls
  // still waiting for a worker are dropped.
  void Close();

  // Workers alive now, and how many of them wait for work.
  std::size_t Workers() const;
  std::size_t Idle() const;
  // Threads started so far.
  std::size_t Started() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::size_t started = 0;
    bool closed = false;
  };
  static void Work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace wl
