// Panel settings of a USB session: the full read with its cached copy, the
// save with read-back and verification, the reset to defaults, and the
// snapshot a firmware update takes and compares (the restore, which also
// calibrates and switches the heater, is the session's: session.h).
//
// Every operation runs on its caller's thread and sends its commands through
// the engine; they interleave with the poller's commands on the worker. The
// cached record is guarded by the engine's state mutex; no locks of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/outcome.h"
#include "core/settings.h"
#include "session/engine.h"
#include "session/poll.h"
#include "session/snapshot.h"

namespace session {

class StoredSettings {
 public:
  StoredSettings(Engine& e, Polling& polling) : e_(e), polling_(polling) {}

  base::Result<core::Settings> ReadSettings();
  std::optional<core::Settings> Settings() const;  // the last full read, if any
  core::Outcome<core::SaveResult> SaveSettings(const core::Settings& wanted);
  base::Result<core::Settings> ResetDefaults();
  base::Result<session::Snapshot> Snapshot();
  base::Result<std::vector<std::string>> Differences(const session::Snapshot& snapshot);

  // The panel took new end positions: the cached copy follows.
  void endPositionsSet(int open, int closed);
  // The cache, or a fresh full read when there is none.
  base::Result<core::Settings> current();

 private:
  void forget();

  Engine& e_;
  Polling& polling_;
  std::optional<core::Settings> cache_;  // guarded by the engine's state mutex
};

}  // namespace session
