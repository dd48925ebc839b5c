// The busy label as leases: the operation lock of the whole program.
//
// Acquiring a label gives a BusyLease; releasing the lease (or dropping it)
// clears the label only while it is still the lease's own, so an operation
// that ends after someone else overwrote the label (the automatic
// reconnection does) never clears the newer label. Each label written gets
// a new generation number; a lease remembers the generation it set.
//
// Threads: any. The label lives under the controller's mutex, which the
// board shares; the status push after a change runs after the mutex is
// released. A lease never outlives its board (the operations holding one
// run on a controller kept alive by their caller).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "base/result.h"
#include "core/busy_label.h"

namespace panel {

struct PanelTestAccess;
class BusyBoard;

class BusyLease {
 public:
  BusyLease() = default;
  BusyLease(BusyLease&& other) noexcept;
  BusyLease& operator=(BusyLease&& other) noexcept;
  BusyLease(const BusyLease&) = delete;
  BusyLease& operator=(const BusyLease&) = delete;
  ~BusyLease() { Release(); }

  // Clears the label when it is still this lease's own; then holds nothing.
  void Release();
  bool held() const { return board_ != nullptr; }

 private:
  friend class BusyBoard;
  BusyLease(BusyBoard* board, std::uint64_t gen) : board_(board), gen_(gen) {}

  BusyBoard* board_ = nullptr;
  std::uint64_t gen_ = 0;
};

class BusyBoard {
 public:
  // mu is the controller's mutex; changed runs after every change of the
  // label, without the mutex (it pushes the status to the page).
  BusyBoard(std::mutex& mu, std::function<void()> changed) : mu_(mu), changed_(std::move(changed)) {}

  // The label; the caller holds the mutex.
  core::BusyLabel labelLocked() const { return label_; }

  // Sets the label when none is set; else fails with
  // "wait — <label> in progress" naming the label that is set.
  base::Result<BusyLease> acquire(core::BusyLabel label);

  // Sets the label whatever was there (the automatic reconnection).
  BusyLease take(core::BusyLabel label);

 private:
  friend class BusyLease;
  friend struct PanelTestAccess;

  BusyLease setLocked(core::BusyLabel label);
  void release(std::uint64_t gen);
  void overwrite(core::BusyLabel label);  // tests: a label without an owner

  std::mutex& mu_;
  std::function<void()> changed_;
  core::BusyLabel label_ = core::BusyLabel::None;
  std::uint64_t gen_ = 0;  // generation of the label that is set
};

// "wait — <label> in progress".
base::Error BusyError(core::BusyLabel label);

}  // namespace panel
