/*
 * Builds the words a board's install result begins with, judges results by those words, and moves
 * progress events, results and install options between records and JSON.
 */
#include "core/flash.h"

#include "kr4/json_read.h"

namespace core {

std::string_view WordText(ResultWord w) {
  switch (w) {
    case ResultWord::InstalledAndVerified:
      return "Installed and verified";
    case ResultWord::NotInstalled:
      return "Not installed";
    case ResultWord::Unknown:
      return "Unknown";
    case ResultWord::NotAttempted:
      return "Not attempted";
  }
  // Reached only for a value outside the four words, which then reads as "Unknown" and so counts
  // as failing.
  return "Unknown";
}

// For example NotInstalled with "checksum mismatch" gives "Not installed: checksum mismatch", and
// an empty detail gives "Not installed" alone.
std::string BoardResult(ResultWord w, std::string_view detail) {
  std::string out(WordText(w));
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

bool ResultFails(std::string_view boardResult) {
  // A case-sensitive prefix test: a plan reason, "Not selected" or an empty result starts with
  // none of the three words, so InstallOk("", "") is true.
  for (ResultWord w : {ResultWord::NotInstalled, ResultWord::Unknown, ResultWord::NotAttempted}) {
    if (boardResult.starts_with(WordText(w))) return true;
  }
  return false;
}

bool InstallOk(std::string_view panelResult, std::string_view moduleResult) {
  return !ResultFails(panelResult) && !ResultFails(moduleResult);
}

void to_json(base::Json& j, const FlashEvent& e) {
  j = base::Json{{"stage", e.Stage}, {"state", e.State}, {"percent", e.Percent}, {"message", e.Message}};
}

void to_json(base::Json& j, const FlashResult& r) {
  base::Json differences = nullptr;
  if (r.Differences) differences = *r.Differences;
  j = base::Json{{"ok", r.Ok},
                 {"version", r.Version},
                 {"message", r.Message},
                 {"snapshot", r.Snapshot},
                 {"settingsDiffer", r.SettingsDiffer},
                 {"settingsCheck", r.SettingsCheck},
                 {"differences", std::move(differences)},
                 {"backupConsent", r.BackupConsent},
                 {"panelResult", r.PanelResult},
                 {"moduleResult", r.ModuleResult}};
}

void to_json(base::Json& j, const FlashOptions& o) {
  j = base::Json{
      {"withoutBackup", o.WithoutBackup}, {"reinstallPanel", o.ReinstallPanel}, {"reinstallModule", o.ReinstallModule}};
}

void from_json(const base::Json& j, FlashOptions& o) {
  // o is reset first, so keys that are missing or null end false instead of keeping o's earlier
  // values.
  o = FlashOptions{};
  if (!j.is_object()) throw base::Json::type_error::create(302, "expected an object", &j);
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    out = it->get<bool>();  // throws for another type
  };
  flag("withoutBackup", o.WithoutBackup);
  flag("reinstallPanel", o.ReinstallPanel);
  flag("reinstallModule", o.ReinstallModule);
}

base::Status FromPage(const base::Json& j, FlashOptions& o) {
  using kr4::json_read::Need;
  FlashOptions out;
  // All three Need calls run while the list is built; the loop then returns the first failing
  // status in list order, and o is assigned only when none failed.
  for (auto st : {Need(j, "withoutBackup", out.WithoutBackup), Need(j, "reinstallPanel", out.ReinstallPanel),
                  Need(j, "reinstallModule", out.ReinstallModule)}) {
    if (!st) return st;
  }
  o = out;
  return base::Ok();
}

}  // namespace core
