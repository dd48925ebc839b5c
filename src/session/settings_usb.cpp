// Panel settings on the USB session: the full read with its cache, the save
// with read-back and verification, the reset to defaults, and the snapshot a
// firmware update takes, compares and writes back.

#include "session/settings_usb.h"

#include <chrono>

#include "base/format.h"
#include "base/local_time.h"
#include "base/text.h"
#include "kr4/errors.h"
#include "session/session.h"
#include "session/settings_plan.h"
#include "session/settings_table.h"

namespace session {
namespace {

constexpr auto kResetSettle = std::chrono::milliseconds(300);

// One stored setting: its value, nothing when the panel does not know the
// command, or the error that ends the read.
base::Result<std::optional<int>> readSetting(Engine& e, const std::string& cmd) {
  auto v = e.num(cmd);
  if (v) return std::optional<int>(*v);
  if (kr4::IsUnknown(v.error())) return std::optional<int>();
  return v.error();
}

}  // namespace

base::Result<core::Settings> StoredSettings::ReadSettings() {
  const kr4::Caps caps = e_.Caps();
  core::Settings out;
  // Reads a numbered list; true when every entry was answered.
  auto list = [&](const char* format, std::vector<int>& values) -> base::Result<bool> {
    bool all = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto v = readSetting(e_, base::Sprintf(format, i));
      if (!v) return v.error();
      values[i] = v->value_or(0);
      all = all && v->has_value();
    }
    return all;
  };
  if (caps.Light) {
    auto all = list("GLPV%d", out.ButtonPresets);
    if (!all) return all.error();
    out.Has["buttonPresets"] = *all;
  }
  auto led = readSetting(e_, "GCLO");
  if (!led) return led.error();
  out.CircuitLed = led->value_or(0) == 1;
  out.Has["circuitLed"] = led->has_value();
  for (const auto& f : settingFields) {
    if (!f.AvailableFor(caps)) continue;
    auto v = readSetting(e_, std::string(f.get));
    if (!v) return v.error();
    out.*(f.field) = v->value_or(0);
    out.Has[std::string(f.key)] = v->has_value();
  }
  auto all = list("GASP%d", out.AsiairPresets);
  if (!all) return all.error();
  out.Has["asiairPresets"] = *all;

  e_.withState([&](Engine::State&) { cache_ = out; });
  return out;
}

std::optional<core::Settings> StoredSettings::Settings() const {
  return e_.withState([&](const Engine::State&) { return cache_; });
}

void StoredSettings::forget() {
  e_.withState([&](Engine::State&) { cache_.reset(); });
}

void StoredSettings::endPositionsSet(int open, int closed) {
  e_.withState([&](Engine::State&) {
    if (!cache_) return;
    cache_->OpenedPulse = open;
    cache_->ClosedPulse = closed;
  });
}

base::Result<core::Settings> StoredSettings::current() {
  if (auto cached = Settings()) return std::move(*cached);
  return ReadSettings();
}

core::Outcome<core::SaveResult> StoredSettings::SaveSettings(const core::Settings& wanted) {
  auto current = this->current();
  if (!current) return current.error();
  auto plan = Plan(*current, wanted);
  core::SaveResult result;
  result.Errors = plan.Errors;
  for (const auto& change : plan.Changes) {
    base::Status st;
    for (auto part : base::text::Split(change.Cmd, ';')) {
      st = e_.ok(std::string(part));
      if (!st) break;
    }
    if (!st) {
      result.Errors[change.Key] = st.error().text();
      continue;
    }
    if (!result.Saved) result.Saved.emplace();
    result.Saved->push_back(change.Key);
  }

  auto back = ReadSettings();
  if (!back) {
    // What the panel holds is unknown now: the next save plans against a fresh read.
    forget();
    for (const auto& key : result.Saved.value_or(std::vector<std::string>{})) {
      result.Errors[key] = "write acknowledged, readback failed: " + back.error().text();
    }
    result.Saved.reset();
    if (result.Errors.empty()) return {std::move(result), back.error()};
    return result;
  }
  result.Settings = *back;
  Verify(result, wanted, *back);
  if (result.Saved && !result.Saved->empty()) e_.info("info", base::Sprintf("Saved %d setting(s)", result.Saved->size()));
  return result;
}

base::Result<core::Settings> StoredSettings::ResetDefaults() {
  if (auto st = e_.ok("RSET"); !st) return st.error();
  forget();  // the panel's values changed: the old read must not be planned against
  e_.sleepOpen(kResetSettle);
  polling_.refreshLater();
  return ReadSettings();
}

base::Result<session::Snapshot> StoredSettings::Snapshot() {
  auto settings = ReadSettings();
  if (!settings) return settings.error();
  const core::DeviceInfo dev = e_.Device();
  const core::Status st = e_.Status();
  session::Snapshot snap;
  snap.Time = base::NowRFC3339();
  snap.ID = dev.ID;
  snap.Serial = dev.Serial;
  snap.Product = dev.Product;
  snap.Firmware = dev.Firmware;
  snap.Settings = std::move(*settings);
  if (dev.Caps.Light) {
    if (auto b = e_.num("GLBR")) snap.Brightness = *b;
  }
  if (dev.Caps.Heater) snap.Heater = st.Heater;
  return snap;
}

base::Result<std::vector<std::string>> StoredSettings::Differences(const session::Snapshot& snapshot) {
  auto fresh = ReadSettings();
  if (!fresh) return fresh.error();
  return Diff(snapshot.Settings.value_or(core::Settings{}), *fresh);
}

// The flow of the session, across its parts: settings, then the end
// positions (manual calibration), the brightness and the heater.
core::Outcome<core::SaveResult> Session::Restore(const session::Snapshot* snapshot) {
  if (snapshot == nullptr || !snapshot->Settings) return base::Error("no snapshot");
  const core::DeviceInfo dev = Device();
  if (!snapshot->Serial.empty() && !dev.Serial.empty() && snapshot->Serial != dev.Serial) {
    return base::Error("the settings backup belongs to a different panel");
  }
  // Only what the snapshot read is written back: a setting the older firmware
  // did not answer keeps the panel's value.
  auto current = settings_.current();
  if (!current) return current.error();
  const core::Settings& old = *snapshot->Settings;
  auto saved = settings_.SaveSettings(Overlay(*current, old));
  if (!saved.ok()) return saved;
  core::SaveResult result = std::move(*saved.value);

  const kr4::Caps caps = dev.Caps;
  if (caps.ManualCal && old.OpenedPulse > 0) {
    const auto& back = result.Settings;
    if (!back || back->OpenedPulse != old.OpenedPulse || back->ClosedPulse != old.ClosedPulse) {
      if (auto st = CalibrateManual(old.OpenedPulse, old.ClosedPulse); st) {
        if (!result.Saved) result.Saved.emplace();
        result.Saved->push_back("calibration");
      } else {
        result.Errors["calibration"] = st.error().text();
      }
    }
  }
  if (snapshot->Brightness > 0) {
    if (auto st = ok(base::Sprintf("SLBR%d", snapshot->Brightness)); !st) result.Errors["brightness"] = st.error().text();
  }
  if ((snapshot->Heater == 0 || snapshot->Heater == 2) && caps.Heater) {
    if (auto st = SetHeater(snapshot->Heater); !st) result.Errors["heater"] = st.error().text();
  }
  return result;
}

}  // namespace session
