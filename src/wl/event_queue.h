// The events waiting for the page, in the order they were emitted.
//
// Any thread pushes; the window's thread takes them in batches. Until the
// page says it listens, events are held, and past the limit the oldest held
// ones are dropped; a reload makes the page not ready again. While the page
// listens nothing is dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace wl {

class EventQueue {
 public:
  explicit EventQueue(std::size_t limit) : limit_(limit) {}

  // Adds an encoded event. True when the caller must schedule a delivery
  // (the page is ready and none is scheduled yet).
  bool Push(std::string event);

  // The page listens (true) or has gone (false). True when the caller must
  // schedule a delivery.
  bool SetReady(bool ready);

  // The events to deliver now, oldest first; none while the page is not
  // ready. Ends the scheduled delivery.
  std::vector<std::string> Take();

  // Events dropped because the queue was full.
  std::size_t Dropped() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::deque<std::string> queue_;
  bool ready_ = false;
  bool scheduled_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace wl
