// Brightness presets on the USB session.

#include "session/presets_usb.h"

#include "base/format.h"
#include "base/text.h"
#include "kr4/errors.h"
#include "kr4/presets.h"
#include "session/presets_edit.h"

namespace session {
namespace {

// Up to three full reads are tried before giving up on getting a stable set.
constexpr int kNamedReadPasses = 3;

core::Presets Unavailable(std::string reason) {
  core::Presets p;
  p.Reason = std::move(reason);
  return p;
}

}  // namespace

// Legacy firmware yields one active entry per slot, named Preset 1, Preset 2 and so on, with
// revision 0. Newer firmware reads every slot's named record and accepts the set only when all
// records share slot 0's revision.
base::Result<core::Presets> PresetRecords::ReadPresets() {
  const core::DeviceInfo dev = e_.Device();
  if (!dev.Caps.Light) return Unavailable(dev.Caps.Name + " has no flat light");

  if (!dev.DevCaps) {  // older firmware: one brightness per slot
    std::vector<core::Preset> entries;
    for (int slot = 0; slot < core::kPresetSlots; ++slot) {
      auto v = e_.num(base::Sprintf("GLPV%d", slot));
      if (!v) {
        // An unknown command means legacy firmware without presets, which is reported as
        // unavailable rather than as an error; any other failure is returned.
        if (kr4::IsUnknown(v.error())) return Unavailable("this firmware has no brightness presets");
        return v.error();
      }
      entries.push_back({slot, true, base::Sprintf("Preset %d", slot + 1), *v});
    }
    return core::Presets{true, false, 0, std::move(entries), ""};
  }
  if (!dev.DevCaps->Presets) return Unavailable("the panel's preset record is unavailable");

  for (int pass = 0; pass < kNamedReadPasses; ++pass) {
    std::vector<core::Preset> entries;
    std::uint32_t revision = 0;
    bool changed = false;
    // A record whose revision differs from slot 0's ends the pass at once and starts a new one.
    // For example, revisions 5, 5, 6 stop the pass at slot 2.
    for (int slot = 0; slot < core::kPresetSlots && !changed; ++slot) {
      auto reply = e_.Cmd(base::Sprintf("GNPR%d", slot));
      if (!reply) return reply.error();
      auto record = kr4::ParseNamedPreset(*reply);
      if (!record) return record.error();
      if (slot == 0) revision = record->Revision;
      changed = record->Revision != revision;
      entries.push_back({slot, record->Active, record->Name, record->Value});
    }
    if (!changed) return core::Presets{true, true, revision, std::move(entries), ""};
  }
  return base::Error("the presets kept changing while being read — try again");
}

core::Outcome<core::PresetResult> PresetRecords::SavePreset(core::PresetEdit edit) {
  // The name is trimmed before checking, writing and the read-back comparison, so surrounding
  // spaces never count as a difference.
  edit.Name = std::string(base::text::TrimSpace(edit.Name));
  const core::DeviceInfo dev = e_.Device();
  if (!dev.Caps.Light) return base::Error(dev.Caps.Name + " has no flat light");

  // Legacy firmware stores values only, so only slot and brightness are checked and deletion is
  // refused. A failed read-back returns an empty result together with its error.
  if (!dev.DevCaps) {
    if (edit.Slot < 0 || edit.Slot >= core::kPresetSlots) return base::Error("invalid preset slot");
    if (edit.Value < 0 || edit.Value > kr4::kPresetValueMax) {
      return base::Errorf("brightness must be 0–%d", kr4::kPresetValueMax);
    }
    if (!edit.Active) return base::Error("this firmware cannot delete presets");
    if (auto st = e_.ok(base::Sprintf("SLPV|%d|%d", edit.Slot, edit.Value)); !st) return st.error();
    auto back = ReadPresets();
    core::PresetResult result;
    if (!back) return {result, back.error()};
    result.Presets = std::move(*back);
    return result;
  }
  // Without the named record nothing could be written or checked.
  if (!dev.DevCaps->Presets) return base::Error("the panel's preset record is unavailable");

  if (auto st = CheckPresetEdit(edit); !st) return st.error();
  // The write's status is kept and the presets are read back either way, so even a rejected or
  // conflicting write returns the panel's current presets.
  const base::Status written = e_.ok(base::Sprintf("SNPR%d|%d|%d|%d|%s", edit.Revision, edit.Slot, edit.Active ? 1 : 0,
                                                edit.Value, edit.Name));
  auto back = ReadPresets();
  if (!back) return back.error();
  core::PresetResult result;
  result.Presets = std::move(*back);
  if (!written) {
    // A conflict sets Conflict along with its message, while other write errors carry only their
    // text; both still return the read-back presets.
    if (kr4::IsConflict(written.error())) {
      result.Conflict = true;
      result.Error = "the presets were changed elsewhere — review them and edit again";
    } else {
      result.Error = written.error().text();
    }
    return result;
  }
  // Even a successful write is checked against the read-back, which catches a panel that stored
  // something else.
  if (!HoldsEdit(*result.Presets, edit)) result.Error = "the panel stored a different preset";
  return result;
}

}  // namespace session
