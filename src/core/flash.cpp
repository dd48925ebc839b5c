#include "core/flash.h"

namespace core {

void to_json(base::Json& j, const FlashEvent& e) {
  j = base::Json{{"stage", e.Stage}, {"state", e.State}, {"percent", e.Percent}, {"message", e.Message}};
}

void to_json(base::Json& j, const FlashResult& r) {
  j = base::Json{{"ok", r.Ok},
                 {"version", r.Version},
                 {"message", r.Message},
                 {"snapshot", r.Snapshot},
                 {"settingsDiffer", r.SettingsDiffer},
                 {"settingsCheck", r.SettingsCheck},
                 {"differences", r.Differences ? base::Json(*r.Differences) : base::Json(nullptr)},
                 {"backupConsent", r.BackupConsent},
                 {"panelResult", r.PanelResult},
                 {"moduleResult", r.ModuleResult}};
}

}  // namespace core
