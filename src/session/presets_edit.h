// The rules a preset edit must meet before it is sent to a panel, for
// either kind of connection. Pure, no threads.
#pragma once

#include "base/result.h"
#include "core/presets.h"

namespace session {

// The first rule the edit breaks: slot 0 to 6, brightness 0 to 4096, an
// active preset brighter than 0, a valid name (also when deleting).
base::Status CheckPresetEdit(const core::PresetEdit& edit);

// Whether presets read back after an edit hold it: the entry of the edit's
// slot (found by its slot number) has the same active flag and, when
// active, the same brightness and name.
bool HoldsEdit(const core::Presets& presets, const core::PresetEdit& edit);

}  // namespace session
