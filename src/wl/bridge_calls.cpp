/*
 * Runs submitted functions on detached threads that share one State block guarded by its mutex:
 * Submit queues a call and decides whether a new worker is needed, Work pops and runs calls with
 * the lock released, and Close empties the queue and wakes every worker so each ends after its
 * current call.
 */
#include "wl/bridge_calls.h"

#include <thread>
#include <utility>

namespace wl {

CallPool::CallPool() : state_(std::make_shared<State>()) {}

CallPool::~CallPool() { Close(); }

bool CallPool::Submit(std::function<void()> fn) {
  bool start = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    state_->queue.push_back(std::move(fn));
    // Every waiting call needs a worker of its own: count the idle ones
    // that are not yet spoken for.
    if (state_->queue.size() > state_->idle && state_->workers < kMaxWorkers) {
      ++state_->workers;
      ++state_->started;
      start = true;
    }
  }
  // The counters were raised under the lock, so a Submit racing this one already counts the new
  // worker; the thread itself starts after the lock is released. E.g. 2 idle workers and 3 queued
  // calls start a third worker.
  if (start) {
    std::thread([state = state_] { Work(state); }).detach();
  } else {
    state_->cv.notify_one();
  }
  return true;
}

void CallPool::Work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->queue.empty()) {
      // At most kKeepIdle workers sleep; a worker that finds the queue empty while that many are
      // already idle ends.
      if (state->closed || state->idle >= kKeepIdle) break;
      ++state->idle;
      state->cv.wait(lock, [&] { return state->closed || !state->queue.empty(); });
      --state->idle;
      continue;
    }
    std::function<void()> fn = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    fn();
    fn = nullptr;  // what the call held goes before the worker waits again
    lock.lock();
  }
  --state->workers;
}

void CallPool::Close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    // The dropped calls are destroyed when Close returns, outside the lock, so whatever they hold
    // is released without the mutex held.
    dropped.swap(state_->queue);
  }
  state_->cv.notify_all();
}

std::size_t CallPool::Workers() const {
  std::lock_guard lock(state_->mu);
  return state_->workers;
}

std::size_t CallPool::Idle() const {
  std::lock_guard lock(state_->mu);
  return state_->idle;
}

std::size_t CallPool::Started() const {
  std::lock_guard lock(state_->mu);
  return state_->started;
}

}  // namespace wl
