/*
 * Holds encoded events under one mutex and reports when a delivery must be scheduled. scheduled_
 * keeps at most one delivery pending until Take clears it, and ready_ decides both whether the
 * oldest held events are dropped past limit_ and whether Take hands anything out.
 */
#include "wl/event_queue.h"

#include <iterator>

namespace wl {

bool EventQueue::Push(std::string event) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(event));
  while (!ready_ && queue_.size() > limit_) {
    queue_.pop_front();
    ++dropped_;
  }
  if (!ready_ || scheduled_) return false;
  scheduled_ = true;
  return true;
}

bool EventQueue::SetReady(bool ready) {
  std::lock_guard lock(mu_);
  ready_ = ready;
  if (!ready_ || scheduled_ || queue_.empty()) return false;
  scheduled_ = true;
  return true;
}

std::vector<std::string> EventQueue::Take() {
  std::lock_guard lock(mu_);
  // Cleared even while not ready, so a later SetReady(true) with events waiting schedules a
  // delivery again.
  scheduled_ = false;
  if (!ready_) return {};
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

std::size_t EventQueue::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace wl
