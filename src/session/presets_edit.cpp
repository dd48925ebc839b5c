/*
 * Checks a preset edit against the slot, brightness and name rules before sending, and tells
 * whether presets read back afterwards hold that edit. Both functions depend only on their
 * arguments.
 */
#include "session/presets_edit.h"

#include "base/format.h"
#include "kr4/presets.h"

namespace session {

base::Status CheckPresetEdit(const core::PresetEdit& edit) {
  if (edit.Slot < 0 || edit.Slot >= core::kPresetSlots) return base::Error("invalid preset slot");
  if (edit.Value < 0 || edit.Value > kr4::kPresetValueMax) {
    return base::Errorf("brightness must be 0–%d", kr4::kPresetValueMax);
  }
  // A brightness of 0 is allowed only for an inactive entry, which is a deletion.
  if (edit.Active && edit.Value == 0) {
    return base::Errorf("an active preset needs a brightness of 1–%d", kr4::kPresetValueMax);
  }
  return kr4::ValidPresetName(edit.Name);
}

bool HoldsEdit(const core::Presets& presets, const core::PresetEdit& edit) {
  if (!presets.Entries) return false;
  for (const auto& got : *presets.Entries) {
    if (got.Slot != edit.Slot) continue;
    // Only the first entry with the edit's slot is compared; for an inactive edit, brightness and
    // name are ignored.
    return got.Active == edit.Active && (!edit.Active || (got.Value == edit.Value && got.Name == edit.Name));
  }
  return false;
}

}  // namespace session
