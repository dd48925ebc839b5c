// The panel's settings and presets, passed to the connected device under
// the busy rule.
#include "panel/controller.h"

namespace panel {

base::Result<core::Settings> Controller::ReadSettings() { return serve(&Service::ReadSettings); }

core::Outcome<core::SaveResult> Controller::SaveSettings(const core::Settings& settings) {
  return serve(&Service::SaveSettings, settings);
}

base::Result<core::Settings> Controller::ResetDefaults() { return serve(&Service::ResetDefaults); }

base::Result<core::Presets> Controller::ReadPresets() { return serve(&Service::ReadPresets); }

core::Outcome<core::PresetResult> Controller::SavePreset(const core::PresetEdit& edit) {
  return serve(&Service::SavePreset, edit);
}

}  // namespace panel
