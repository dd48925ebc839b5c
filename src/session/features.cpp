/*
 * Works out which feature groups a session offers from the connection kind, the product's fixed
 * caps and the caps the panel reported. Five groups are always on. Each of the other five is
 * switched on only when its condition holds; otherwise a reason is stored under that group's key.
 * When dev is absent (legacy firmware), every group that depends on it gets the shared protocol-v2
 * reason.
 */
#include "session/features.h"

namespace session {

namespace {
constexpr const char* kNeedsV2 = "needs panel firmware with protocol v2 (newer than 1.0.14.2)";
}

core::Features Features(core::ConnKind conn, const kr4::Caps& caps, const std::optional<kr4::DeviceCaps>& dev) {
  core::Features f;
  f.Control = f.Settings = f.Asiair = f.Firmware = f.Console = true;

  f.Calibration = caps.Motor;
  if (!f.Calibration) f.Reasons["calibration"] = caps.Name + " has no motor";

  f.Recovery = conn == core::ConnKind::USB;
  if (!f.Recovery) f.Reasons["recovery"] = "recovery needs a USB connection";

  f.NamedPresets = dev && dev->Presets;
  if (!f.NamedPresets) {
    f.Reasons["namedPresets"] = dev ? "the panel's named-preset record is unavailable (presets=0)" : kNeedsV2;
  }

  f.Staging = dev && dev->Staging;
  if (!f.Staging) f.Reasons["staging"] = dev ? "this firmware does not stage updates" : kNeedsV2;

  // The reason names the first missing condition: no dev gives the v2 text, a bridge that is
  // present means the connection is not USB, and otherwise the firmware lacks the bridge.
  f.ModuleBridge = dev && dev->Bridge && conn == core::ConnKind::USB;
  if (!f.ModuleBridge) {
    if (!dev) {
      f.Reasons["moduleBridge"] = kNeedsV2;
    } else if (dev->Bridge) {
      f.Reasons["moduleBridge"] = "the module mailbox is used over USB only";
    } else {
      f.Reasons["moduleBridge"] = "this firmware has no module mailbox";
    }
  }
  return f;
}

}  // namespace session
