// Brightness presets of a USB session: the seven presets read (values only
// on older firmware, named records with one shared revision on newer) and
// one edit saved with read-back and conflict detection.
//
// Every operation runs on its caller's thread and sends its commands through
// the engine. The revision guards against other writers; no locks of its own.
#pragma once

#include "base/result.h"
#include "core/outcome.h"
#include "core/presets.h"
#include "session/engine.h"

namespace session {

class PresetRecords {
 public:
  explicit PresetRecords(Engine& e) : e_(e) {}

  base::Result<core::Presets> ReadPresets();
  core::Outcome<core::PresetResult> SavePreset(core::PresetEdit edit);

 private:
  Engine& e_;
};

}  // namespace session
