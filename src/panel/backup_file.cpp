/*
 * Turns a settings backup to and from JSON text. BackupText writes every member, with the preset
 * entries as null when there are none, and leaves out created and app when they are empty.
 * ReadBackup parses the text through the strict helpers into a zero-valued backupFile and fails on
 * the first member that cannot be read. Preset lists sit one level down and are read by
 * ReadPresets and ReadPreset. RestorableBrightness and UTCSeconds give the brightness and
 * timestamp a caller puts in the file.
 */
#include "panel/backup_file.h"

#include <ctime>

#include "base/format.h"
#include "panel/strict_json.h"

namespace panel {

namespace {

base::Json PresetJson(const core::Preset& p) {
  return base::Json{{"slot", p.Slot}, {"active", p.Active}, {"name", p.Name}, {"value", p.Value}};
}

// All four member reads run before the loop checks any of them, because the initializer list
// evaluates every call. The first failure in slot, active, name, value order is returned with the
// entry's path in front, as in "presets.entries[3]: …".
base::Status ReadPreset(const base::Json& v, std::size_t i, core::Preset& out) {
  std::string what = base::Sprintf("presets.entries[%d]", static_cast<int>(i));
  if (!v.is_object()) return strict::WrongType(what, "an object");
  for (auto st : {strict::Member(v, "slot", out.Slot), strict::Member(v, "active", out.Active),
                  strict::Member(v, "name", out.Name), strict::Member(v, "value", out.Value)}) {
    if (!st) return base::Errorf("%s: %w", what, st.error());
  }
  return base::Ok();
}

base::Status ReadPresets(const base::Json& obj, backupPresets& out) {
  const base::Json* v = strict::Present(obj, "presets");
  // A file without presets keeps the zero values: not available, revision 0 and no entry list.
  if (v == nullptr) return base::Ok();
  if (!v->is_object()) return strict::WrongType("presets", "an object");
  if (auto st = strict::Member(*v, "available", out.Available); !st) return st;
  if (auto st = strict::Member(*v, "revision", out.Revision); !st) return st;
  const base::Json* entries = strict::Present(*v, "entries");
  if (entries == nullptr) return base::Ok();
  if (!entries->is_array()) return strict::WrongType("presets.entries", "a list");
  std::vector<core::Preset> list;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    core::Preset p;
    // A null entry is kept as a default Preset, so each list position still matches its position
    // in the file.
    if (!(*entries)[i].is_null()) {
      if (auto st = ReadPreset((*entries)[i], i, p); !st) return st;
    }
    list.push_back(std::move(p));
  }
  // Entries is set only after every entry has been read, so a failure leaves it as it was.
  out.Entries = std::move(list);
  return base::Ok();
}

}  // namespace

std::string BackupText(const backupFile& f) {
  base::Json presets{{"available", f.Presets.Available}, {"revision", f.Presets.Revision}, {"entries", nullptr}};
  if (f.Presets.Entries) {
    presets["entries"] = base::Json::array();
    for (const auto& p : *f.Presets.Entries) presets["entries"].push_back(PresetJson(p));
  }
  base::Json values = base::Json::object();
  for (const auto& [k, v] : f.Values) values[k] = v;
  base::Json j{{"format", f.Format},   {"serial", f.Serial},         {"product", f.Product},
               {"firmware", f.Firmware}, {"values", std::move(values)}, {"presets", std::move(presets)},
               {"brightness", f.Brightness}, {"heater", f.Heater}};
  if (!f.Created.empty()) j["created"] = f.Created;
  if (!f.App.empty()) j["app"] = f.App;
  return base::Dump(j, 2);
}

base::Result<backupFile> ReadBackup(std::string_view text) {
  auto parsed = strict::Parse(text);
  if (!parsed) return parsed.error();
  const base::Json& j = *parsed;
  if (!j.is_object()) return base::Error("expected an object");
  backupFile f;
  for (auto st : {strict::Member(j, "format", f.Format), strict::Member(j, "serial", f.Serial),
                  strict::Member(j, "product", f.Product), strict::Member(j, "firmware", f.Firmware),
                  strict::Member(j, "values", f.Values), ReadPresets(j, f.Presets),
                  strict::Member(j, "brightness", f.Brightness), strict::Member(j, "heater", f.Heater),
                  strict::Member(j, "created", f.Created), strict::Member(j, "app", f.App)}) {
    if (!st) return st.error();
  }
  return f;
}

int RestorableBrightness(const core::Status& st) {
  // With Selected -1, a level of 40 gives 40, and a level of -5 gives 0.
  if (st.Selected >= 0) return st.Selected;
  return st.Brightness > 0 ? st.Brightness : 0;
}

std::string UTCSeconds(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace panel
