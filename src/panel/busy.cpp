/*
 * Hands out the busy label as leases stamped with a generation. Each time the label is set, gen_
 * goes up, and a lease clears the label only while gen_ still equals its own. So after take
 * overwrites a label held by the lease of generation 1 (gen_ becomes 2), that lease's release
 * leaves the newer label alone. The changed_ callback runs after the mutex is released.
 */
#include "panel/busy.h"

#include "base/format.h"

namespace panel {

BusyLease::BusyLease(BusyLease&& other) noexcept : board_(other.board_), gen_(other.gen_) { other.board_ = nullptr; }

BusyLease& BusyLease::operator=(BusyLease&& other) noexcept {
  if (this != &other) {
    Release();
    board_ = other.board_;
    gen_ = other.gen_;
    other.board_ = nullptr;
  }
  return *this;
}

void BusyLease::Release() {
  BusyBoard* board = board_;
  // Nulling board_ first makes a second Release, or the destructor after it, do nothing.
  board_ = nullptr;
  if (board != nullptr) board->release(gen_);
}

base::Error BusyError(core::BusyLabel label) { return base::Errorf("wait — %s in progress", core::BusyText(label)); }

BusyLease BusyBoard::setLocked(core::BusyLabel label) {
  label_ = label;
  return BusyLease(this, ++gen_);
}

base::Result<BusyLease> BusyBoard::acquire(core::BusyLabel label) {
  BusyLease lease;
  {
    std::lock_guard lock(mu_);
    if (label_ != core::BusyLabel::None) return BusyError(label_);
    lease = setLocked(label);
  }
  changed_();
  return lease;
}

BusyLease BusyBoard::take(core::BusyLabel label) {
  BusyLease lease;
  {
    std::lock_guard lock(mu_);
    lease = setLocked(label);
  }
  changed_();
  return lease;
}

void BusyBoard::release(std::uint64_t gen) {
  {
    std::lock_guard lock(mu_);
    if (gen != gen_ || label_ == core::BusyLabel::None) return;
    label_ = core::BusyLabel::None;
  }
  changed_();
}

void BusyBoard::overwrite(core::BusyLabel label) {
  {
    std::lock_guard lock(mu_);
    label_ = label;
    ++gen_;
  }
  changed_();
}

}  // namespace panel
