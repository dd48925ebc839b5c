// The controller's update state: the user's update source, the last
// checks' findings, and the update lock that keeps a source change apart
// from running downloads.
//
// Threads: any. Lock order: the update lock (updateMu) before the
// controller's mutex. The update lock prefers writers, so a stream of
// downloads cannot keep a source change waiting for ever. The fields below
// updateMu are guarded by the controller's mutex.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/update_check.h"
#include "online/client.h"
#include "online/source.h"

namespace panel {

// A reader/writer lock that lets a waiting writer in before new readers.
// Meets the shared-mutex requirements of std::shared_lock / unique_lock.
class UpdateLock {
 public:
  UpdateLock();
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rw_;
};

struct UpdateState {
  UpdateLock updateMu;
  // Under the controller's mutex:
  online::Source source = online::DefaultSource();
  std::uint64_t checkID = 0;
  std::string appPage;  // the installer address the last program check offered
  std::optional<core::UpdateManifest> manifest;
  online::Transport http;  // the shell's HTTPS settings, for the installer's client
};

// "update-source.json" in the data folder.
inline constexpr const char* kUpdateSourceFile = "update-source.json";

// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha(std::string_view bytes);

}  // namespace panel
