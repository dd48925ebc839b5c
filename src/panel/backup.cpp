// The panel settings file: export, restore and the checked, ordered write
// the system configuration restore shares; the panel's optional reports.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "base/format.h"
#include "base/text.h"
#include "kr4/presets.h"
#include "panel/panel.h"
#include "session/settings_plan.h"

namespace panel {

namespace {

// Local time as "yyyymmdd-hhmmss".
std::string LocalStamp(std::time_t t) {
  // localtime_r fills the caller's tm rather than shared storage; the 32-byte buffer holds the
  // 15-character stamp.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The settings a restore takes from the file, by key; the rest keep the
// panel's values.
void TakeFromFile(core::Settings& merged, const core::Settings& file) {
  // Copies a field only when the file marks its key and marks it in the merged settings too, so
  // unmarked keys keep the panel's values.
  auto take = [&](const char* key, auto member) {
    if (!file.Marks(key)) return;
    merged.*member = file.*member;
    merged.Has[key] = true;
  };
  take("openingOffset", &core::Settings::OpeningOffset);
  take("closingOffset", &core::Settings::ClosingOffset);
  take("settleMs", &core::Settings::SettleMs);
  take("customOpen", &core::Settings::CustomOpen);
  take("customOpenCurrent", &core::Settings::CustomOpenCurrent);
  take("obstacle", &core::Settings::Obstacle);
  take("asiairOff", &core::Settings::AsiairOff);
  take("asiairMin", &core::Settings::AsiairMin);
  take("asiairMax", &core::Settings::AsiairMax);
  take("circuitLed", &core::Settings::CircuitLed);
  take("asiairPresets", &core::Settings::AsiairPresets);
}

// "map[k:v k2:v2]", keys in order.
std::string MapText(const std::map<std::string, std::string>& m) {
  // Example: {a:1, b:2} gives "map[a:1 b:2]", following the map's key order.
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + v;
  }
  return out + "]";
}

}  // namespace

base::Result<ExportedFile> Panel::ExportBackup(const std::string& appVersion) {
  std::shared_ptr<panel::Device> holder;
  auto svc = ctl_.checkedService(holder);
  if (!svc) return svc.error();
  auto info = Device();
  // The serial names the file and binds the backup to this panel, so export waits until it is
  // known.
  if (!info || info->PanelSerial.empty()) return base::Error("the panel serial is not known yet");
  auto settings = (*svc)->ReadSettings();
  if (!settings) return settings.error();
  core::Status st = Status();
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

  backupFile f;
  f.Format = kBackupFormat;
  f.Serial = info->PanelSerial;
  f.Product = info->Product;
  f.Firmware = base::Sprintf("(Board=%s, Version=%s)", info->Board, info->Firmware);
  f.Values = session::ValuesFromSettings(*settings);
  f.Brightness = RestorableBrightness(st);
  f.Heater = st.Heater;
  f.Created = UTCSeconds(now);
  f.App = "KR4 Control Panel " + appVersion;
  // Presets are read only when the product's caps include Light; otherwise Presets keeps its
  // defaults.
  if (kr4::CapsOf(info->Product).Light) {
    auto presets = (*svc)->ReadPresets();
    if (!presets) return presets.error();
    f.Presets = {presets->Available, presets->Revision, presets->Entries};
  }
  // The file name joins the serial and the local stamp, e.g. serial K1 gives
  // "kr4-panel-settings-K1-" followed by the stamp and ".json".
  return ExportedFile{BackupText(f),
                      base::Sprintf("kr4-panel-settings-%s-%s.json", info->PanelSerial, LocalStamp(now))};
}

core::Outcome<core::SaveResult> Panel::RestoreBackup(const std::string& text) {
  std::shared_ptr<panel::Device> holder;
  auto svc = ctl_.checkedService(holder);
  if (!svc) return svc.error();
  // The size limit is checked before parsing, so an oversized text is never decoded.
  if (text.size() > kLargestBackup) return base::Error("the settings file is too large");
  auto b = ReadBackup(text);
  if (!b) return base::Errorf("not a settings backup: %v", b.error());
  auto info = Device();
  if (!info) return base::Error("not connected");
  // The serial compares without regard to case; format and product must match exactly.
  if (b->Format != kBackupFormat || b->Serial.empty() || !base::text::EqualFold(b->Serial, info->PanelSerial) ||
      b->Product != info->Product) {
    return base::Error("this settings backup belongs to a different panel or format");
  }
  // A full restore: calibration included, nothing skipped, default options.
  return applyPanelBackup(**svc, *info, *b, true, false);
}

// Validates everything first, then writes in a fixed order (settings, presets, calibration,
// brightness, heater). guard runs opts.before before each write, and book records a saved key and
// runs opts.after; an error from either ends the restore with the result so far. A failing write
// records its error under its key and stops, except brightness. With checkOnly, validation runs
// but nothing is written.
core::Outcome<core::SaveResult> Panel::applyPanelBackup(Service& svc, const core::DeviceInfo& info,
                                                        const backupFile& b, bool withCal, bool checkOnly,
                                                        const applyOptions& opts) {
  const kr4::Caps& caps = info.Caps;
  const core::Settings wanted = session::SettingsFromValues(b.Values, caps);
  auto current = svc.ReadSettings();
  if (!current) return current.error();
  // Every key the panel reports must have a value in the file, except buttonPresets, so no
  // reported setting keeps an unplanned value.
  for (const auto& [key, has] : current->Has) {
    if (has && key != "buttonPresets" && !wanted.Marks(key)) return base::Errorf("the backup has no value for %s", key);
  }
  core::Settings merged = *current;
  TakeFromFile(merged, wanted);
  // Plan checks the merged settings against the current ones; all its per-key errors are reported
  // in one message.
  if (auto plan = session::Plan(*current, merged); !plan.Errors.empty()) {
    return base::Errorf("invalid backup values: %s", MapText(plan.Errors));
  }
  // A panel without a preset record exports its presets as unavailable;
  // such a file restores on such a panel without them.
  bool writePresets = caps.Light && b.Presets.Available;
  // Panels with Light, other than product 5, need all kPresetSlots presets in slot order, each
  // valued 0 to 4096 with a valid name, unless neither file nor panel has a preset record.
  if (caps.Light && caps.Product != 5) {
    bool neither = false;
    if (!b.Presets.Available) {
      auto panelPresets = svc.ReadPresets();
      // A failed read leaves neither false, so the file must then carry presets.
      neither = panelPresets && !panelPresets->Available;
    }
    if (!neither) {
      if (!b.Presets.Available || !b.Presets.Entries || b.Presets.Entries->size() != core::kPresetSlots) {
        return base::Error("the backup has no named presets");
      }
      for (std::size_t i = 0; i < b.Presets.Entries->size(); ++i) {
        const core::Preset& e = (*b.Presets.Entries)[i];
        if (e.Slot != static_cast<int>(i) || e.Value < 0 || e.Value > 4096 || !kr4::ValidPresetName(e.Name)) {
          return base::Errorf("invalid preset %d in the backup", static_cast<int>(i) + 1);
        }
      }
    }
  }
  if (b.Brightness < 0 || b.Brightness > 4096) return base::Error("invalid brightness in the backup");
  const bool calibrate = withCal && caps.ManualCal;
  // Manual end positions must lie in 300 to 700 when opened and 2300 to 2700 when closed; an
  // opened pulse of 250 fails.
  if (calibrate && (wanted.OpenedPulse < 300 || wanted.OpenedPulse > 700 || wanted.ClosedPulse < 2300 ||
                    wanted.ClosedPulse > 2700)) {
    return base::Error("invalid end positions in the backup");
  }
  if (checkOnly) return core::SaveResult{};

  auto guard = [&]() -> base::Status { return opts.before ? opts.before() : base::Ok(); };
  core::SaveResult result;
  auto book = [&](const std::string& key) -> base::Status {
    if (!result.Saved) result.Saved.emplace();
    result.Saved->push_back(key);
    return opts.after ? opts.after() : base::Ok();
  };
  using Out = core::Outcome<core::SaveResult>;

  // Settings.
  if (auto st = guard(); !st) return st.error();
  auto saved = svc.SaveSettings(merged);
  // A failed save passes on any partial result together with its error.
  if (!saved.ok()) return Out(std::move(saved.value), saved.error);
  if (saved.value) result = std::move(*saved.value);
  // Per-key errors from the panel stop the restore before presets, returning the settings result
  // as it is.
  if (!result.Errors.empty()) return result;
  // The settings write runs opts.after directly, since its saved keys come from SaveSettings
  // rather than book.
  if (auto st = opts.after ? opts.after() : base::Ok(); !st) return Out(result, st.error());

  // Presets.
  if (writePresets && b.Presets.Entries) {
    for (const core::Preset& e : *b.Presets.Entries) {
      // Re-read for each preset so each edit carries the panel's current Revision.
      auto cur = svc.ReadPresets();
      if (!cur) {
        result.Errors["presets"] = cur.error().text();
        return result;
      }
      const core::Preset* have = nullptr;
      if (cur->Entries) {
        for (const auto& p : *cur->Entries) {
          if (p.Slot == e.Slot) have = &p;
        }
      }
      // Skips slots already equal to the file's, and inactive entries when the panel's record is
      // not named.
      if ((have != nullptr && *have == e) || (!cur->Named && !e.Active)) continue;
      if (auto st = guard(); !st) return Out(result, st.error());
      auto done = svc.SavePreset(core::PresetEdit{cur->Revision, e.Slot, e.Active, e.Name, e.Value});
      std::string key = base::Sprintf("preset.%d", e.Slot);
      // A transport error takes precedence over an error text in the reply; an empty text means
      // the preset was saved.
      std::string failure = !done.ok() ? done.error.error().text() : done.value ? done.value->Error : "";
      if (!failure.empty()) {
        result.Errors[key] = failure;
        return result;
      }
      if (auto st = book(key); !st) return Out(result, st.error());
    }
  }

  // Calibration.
  if (calibrate && (current->OpenedPulse != wanted.OpenedPulse || current->ClosedPulse != wanted.ClosedPulse ||
                    opts.force)) {
    if (auto st = guard(); !st) return Out(result, st.error());
    if (auto st = svc.CalibrateManual(wanted.OpenedPulse, wanted.ClosedPulse); !st) {
      result.Errors["calibration"] = st.error().text();
      return result;
    }
    if (auto st = book("calibration"); !st) return Out(result, st.error());
  }

  // Brightness and heater. A device that went away or became busy leaves an
  // error for each write it kept from happening.
  const bool heaterWanted = caps.Heater && (b.Heater == 0 || b.Heater == 2);
  // opts.dev lets a caller supply the device; otherwise the connected one is fetched, and its
  // absence fails only the writes that would have happened.
  std::shared_ptr<panel::Device> dev = opts.dev;
  if (!dev) {
    auto connected = ctl_.connected();
    if (!connected) {
      if (caps.Light) result.Errors["brightness"] = connected.error().text();
      if (heaterWanted) result.Errors["heater"] = connected.error().text();
      return result;
    }
    dev = *connected;
  }
  if (auto st = guard(); !st) return Out(result, st.error());
  if (caps.Light) {
    // A brightness failure is recorded, but the heater write still follows.
    if (auto st = dev->SetBrightness(b.Brightness); !st) {
      result.Errors["brightness"] = st.error().text();
    } else if (auto after = book("brightness"); !after) {
      return Out(result, after.error());
    }
  }
  // Only heater values 0 and 2 are restored, and only when they differ from the current status.
  if (heaterWanted && b.Heater != Status().Heater) {
    if (auto st = guard(); !st) return Out(result, st.error());
    if (auto st = dev->SetHeater(b.Heater); !st) {
      result.Errors["heater"] = st.error().text();
      return result;
    }
    if (auto st = book("heater"); !st) return Out(result, st.error());
  }
  return result;
}

namespace {

// Runs op only when the connected device also implements Reports; other connections get an error
// instead of a report.
template <class F>
base::Result<std::string> Report(const base::Result<std::shared_ptr<panel::Device>>& dev, F op) {
  if (!dev) return dev.error();
  auto* reports = dynamic_cast<Reports*>(dev->get());
  if (reports == nullptr) return base::Error("not available over this connection");
  return op(*reports);
}

}  // namespace

base::Result<std::string> Panel::MotorDebug() {
  return Report(ctl_.connected(), [](Reports& r) { return r.MotorDebug(); });
}

base::Result<std::string> Panel::ReadPanelBackup() {
  return Report(ctl_.connected(), [](Reports& r) { return r.ReadBackup(); });
}

}  // namespace panel
