/*
 * Implements Context on shared nodes. Each derived node registers a callback on its parent that
 * cancels it, and removes that callback when the node is destroyed. Cancel marks the node under
 * mu, swaps out its callbacks, wakes the sleepers on cv and runs the callbacks while holding cbMu.
 * Deadlines are plain times compared with the node's clock on every check.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

struct Context::Node {
  Clock* clock = nullptr;
  std::shared_ptr<Node> parent;
  std::uint64_t parentWatch = 0;  // this node's callback on its parent
  std::optional<TimePoint> deadline;

  // The mutex is recursive so that a callback can remove a watch on the same node from the
  // cancelling thread without deadlocking.
  std::recursive_mutex cbMu;  // held while callbacks run, and to remove one
  std::mutex mu;              // guards the fields below
  std::condition_variable cv;
  bool cancelled = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;

  ~Node() {
    // This removal keeps the parent's map from holding callbacks of children that no longer exist.
    if (parent) Remove(*parent, parentWatch);
  }

  static void Cancel(Node& n) {
    std::lock_guard running(n.cbMu);
    std::map<std::uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lock(n.mu);
      // A second Cancel returns here, and the callbacks run only once.
      if (n.cancelled) return;
      n.cancelled = true;
      cbs.swap(n.callbacks);
    }
    n.cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }

  // Adds fn; returns 0 (and does not keep fn) when already cancelled.
  static std::uint64_t Add(Node& n, std::function<void()> fn) {
    std::lock_guard lock(n.mu);
    if (n.cancelled) return 0;
    std::uint64_t id = n.nextId++;
    n.callbacks.emplace(id, std::move(fn));
    return id;
  }

  static void Remove(Node& n, std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard running(n.cbMu);
    std::lock_guard lock(n.mu);
    n.callbacks.erase(id);
  }
};

Context Context::Background(Clock& clock) {
  auto n = std::make_shared<Node>();
  n->clock = &clock;
  return Context(std::move(n));
}

Context Context::derive(std::optional<TimePoint> deadline) const {
  auto child = std::make_shared<Node>();
  child->clock = n_->clock;
  child->deadline = n_->deadline;
  // For example, a parent deadline of now+5s with WithTimeout(10s) keeps now+5s.
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  child->parent = n_;
  std::weak_ptr<Node> weak = child;
  // The callback holds only a weak_ptr, so the parent never keeps a child alive.
  child->parentWatch = Node::Add(*n_, [weak] {
    if (auto c = weak.lock()) Node::Cancel(*c);
  });
  // If the parent is already cancelled, Add keeps nothing, so the child starts cancelled.
  if (child->parentWatch == 0) Node::Cancel(*child);
  return Context(std::move(child));
}

Context Context::WithCancel() const { return derive(std::nullopt); }

Context Context::WithTimeout(Duration d) const { return derive(n_->clock->Now() + d); }

void Context::Cancel() const { Node::Cancel(*n_); }

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  {
    std::lock_guard lock(n_->mu);
    // Cancellation is checked before the deadline, so a context that is both cancelled and past
    // its deadline reports ErrContextCancelled.
    if (n_->cancelled) return ErrContextCancelled;
  }
  if (n_->deadline && n_->clock->Now() >= *n_->deadline) return ErrDeadlineExceeded;
  return std::nullopt;
}

std::optional<Context::TimePoint> Context::Deadline() const { return n_->deadline; }

Clock& Context::clock() const { return *n_->clock; }

bool Context::Sleep(Duration d) const {
  TimePoint until = n_->clock->Now() + d;
  bool byDeadline = n_->deadline && *n_->deadline < until;
  // With d = 10s and a deadline 3s away, the wait lasts 3s and returns false.
  if (byDeadline) until = *n_->deadline;
  std::unique_lock lock(n_->mu);
  bool cancelled = n_->clock->WaitUntil(lock, n_->cv, until, [this] { return n_->cancelled; });
  return !cancelled && !byDeadline;
}

Context::Watch Context::OnCancel(std::function<void()> fn) const {
  std::uint64_t id = Node::Add(*n_, fn);
  if (id == 0) {
    // The watch is empty here, so dropping it removes nothing.
    fn();
    return Watch();
  }
  return Watch(n_, id);
}

Context::Watch::Watch(Watch&& o) noexcept : node_(std::move(o.node_)), id_(o.id_) { o.id_ = 0; }

Context::Watch& Context::Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    reset();
    node_ = std::move(o.node_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Context::Watch::~Watch() { reset(); }

void Context::Watch::reset() {
  // node_ keeps the node alive until removal. An id of 0, from an empty or moved-from watch,
  // removes nothing.
  if (node_) Context::Node::Remove(*static_cast<Context::Node*>(node_.get()), id_);
  node_.reset();
  id_ = 0;
}

}  // namespace base
