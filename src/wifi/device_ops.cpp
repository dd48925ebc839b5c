// The settings, presets, calibration, restart, diagnostics and backup
// operations of a panel reached through its Wi-Fi module, each one
// operation job of the module, and the module firmware upload.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "module/envelope.h"
#include "session/errors.h"
#include "session/maintenance.h"
#include "session/presets_edit.h"
#include "session/settings_plan.h"
#include "wifi/device.h"
#include "wifi/job.h"

namespace wifi {
namespace {

// Operations that only read: they leave the last-write time alone.
bool Reads(const std::string& name) {
  // An exact match for one of the three names, or any name beginning with "diagnostics.", counts
  // as a read. Every other name counts as a write, including the empty name op() uses when
  // "operation" is missing or not a string.
  return name == "settings.read" || name == "motor.diagnostics" || name == "backup.read" ||
         name.starts_with("diagnostics.");
}

// The request members for an operation that needs confirmation: its name plus "confirm" set to
// true. Callers add their own members to this object before sending it.
base::Json Confirmed(const char* operation) { return base::Json{{"operation", operation}, {"confirm", true}}; }

}  // namespace

std::optional<core::Settings> Device::cachedSettings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::size_t Device::runningHelpers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(helpers_.begin(), helpers_.end(), [](const Helper& h) { return !h.done->load(); }));
}

std::optional<Device::Clock::TimePoint> Device::lastWrite() const {
  std::lock_guard lock(mu_);
  return lastWrite_;
}

// Runs one operation job and logs it. A closed device is refused at once. Any operation that Reads
// does not list stamps lastWrite_. The client then posts and polls the job, and the log shows
// either the job state and id or the error text.
Client::JobOutcome Device::op(const base::Json& members, base::Context::Duration timeout) {
  if (Closed()) return {std::nullopt, session::ErrNotConnected};
  // The context gets kJobSlack on top of the timeout that Client::Operation uses as its own
  // polling deadline, so that deadline is measured inside the context's budget.
  const base::Context ctx = budget(timeout + kJobSlack);
  const base::Json* named = base::FindCI(members, "operation");
  const std::string name = named != nullptr && named->is_string() ? named->get<std::string>() : "";
  const std::string shown = LogSafe(name);
  log("tx", "operation " + shown + describe(members));
  // The stamp is set before the request goes out. A write that fails, or whose outcome is unknown,
  // therefore still delays a later Reboot.
  if (!Reads(name)) {
    std::lock_guard lock(mu_);
    lastWrite_ = life_.clock().Now();
  }
  Client::JobOutcome out = c_->Operation(ctx, members, timeout);
  if (out.error) {
    log("rx", base::Sprintf("%s: %s (job %d)", shown, LogSafe(out.job->State), out.job->ID));
    refreshSoon();
  } else {
    log("error", shown + ": " + LogSafe(out.error.error().text()));
  }
  return out;
}

base::Result<std::string> Device::text(const char* operation) {
  auto out = op(base::Json{{"operation", operation}}, kJobTimeout);
  if (!out.error) return out.error.error();
  return output(*out.job);
}

// Reads the settings through a job and converts the job's values using the panel's capabilities.
// Only a successful read replaces the cache; a failed one leaves it as it was.
base::Result<core::Settings> Device::ReadSettings() {
  auto out = op(base::Json{{"operation", "settings.read"}}, kJobTimeout);
  if (!out.error) return out.error.error();
  core::Settings s = session::SettingsFromValues(out.job->Values, Info().Caps);
  std::lock_guard lock(mu_);
  settings_ = s;
  return s;
}

core::Outcome<core::SaveResult> Device::SaveSettings(const core::Settings& wanted) {
  // The plan is made against the cache when there is one, which avoids a read. Otherwise it is
  // made against a fresh read, which also fills the cache.
  std::optional<core::Settings> current = cachedSettings();
  if (!current) {
    auto read = ReadSettings();
    if (!read) return read.error();
    current = std::move(*read);
  }
  session::PlanOutcome plan = session::Plan(*current, wanted);
  core::SaveResult result;
  result.Errors = plan.Errors;
  bool sent = false;
  // Changes go out one job each, in plan order. A failed change is recorded under its key and the
  // loop continues, unless the outcome is unknown.
  for (const auto& change : plan.Changes) {
    // A change without an operation cannot be sent. It is reported as an error for its key and
    // does not count as sent.
    if (change.Op.is_null()) {
      result.Errors[change.Key] = "not available over the network";
      continue;
    }
    sent = true;
    auto out = op(change.Op, kJobTimeout);
    if (out.error) {
      if (!result.Saved) result.Saved.emplace();
      result.Saved->push_back(change.Key);
      continue;
    }
    result.Errors[change.Key] = out.error.error().text();
    // The module may have made this change: nothing after it is written.
    if (base::Is(out.error.error(), ErrOutcomeUnknown)) break;
  }
  // The read-back runs even when nothing was sent. It refreshes the cache, and Verify compares it
  // against the wanted settings.
  auto back = ReadSettings();
  if (!back) {
    // What the panel holds after the writes is unknown: the next save
    // plans against a fresh read, not against the settings from before.
    if (sent) {
      std::lock_guard lock(mu_);
      settings_.reset();
    }
    return {result, back.error()};
  }
  result.Settings = *back;
  session::Verify(result, wanted, *back);
  return result;
}

base::Result<core::Settings> Device::ResetDefaults() {
  auto out = op(Confirmed("panel.reset"), kJobTimeout);
  if (!out.error) return out.error.error();
  auto back = ReadSettings();
  if (!back) {
    // The panel holds its defaults now, not what was read before.
    std::lock_guard lock(mu_);
    settings_.reset();
  }
  return back;
}

core::Outcome<std::string> Device::Calibrate() {
  auto out = op(Confirmed("calibration.auto"), kCalibrationTimeout);
  // Output is taken whenever a job came back, even a failed one, so a calibration that failed
  // still shows what it printed.
  std::string text = out.job ? output(*out.job) : "";
  return {std::move(text), out.error};
}

base::Status Device::CalibrateManual(int open, int closed) {
  if (auto st = session::CheckManualPositions(open, closed); !st) return st;
  base::Json members = Confirmed("calibration.manual");
  members["open"] = open;
  members["closed"] = closed;
  return op(members, kJobTimeout).error;
}

// Waits until kRestartAfterWrite has passed since the last write. If that limit were 10 s and the
// last write 4 s ago, it would sleep 6 s first. With no recorded write, or one long past, it does
// not wait.
base::Status Device::Reboot() {
  Clock::Duration wait{0};
  {
    std::lock_guard lock(mu_);
    if (lastWrite_) wait = kRestartAfterWrite - (life_.clock().Now() - *lastWrite_);
  }
  // A sleep that returns false is reported as not connected, and the restart is never sent.
  if (wait > Clock::Duration::zero() && !life_.Sleep(wait)) return session::ErrNotConnected;
  return op(Confirmed("panel.restart"), kRestartTimeout).error;
}

base::Result<std::string> Device::Debug() { return text("diagnostics.read"); }
base::Result<std::string> Device::MotorDebug() { return text("motor.diagnostics"); }
base::Result<std::string> Device::ReadBackup() { return text("backup.read"); }

base::Status Device::SaveBackup() { return op(base::Json{{"operation", "backup.save"}}, kJobTimeout).error; }

base::Result<core::Presets> Device::ReadPresets() {
  if (Closed()) return session::ErrNotConnected;
  const kr4::Caps caps = Info().Caps;
  core::Presets out;
  // A panel without a flat light gets an empty result with a reason rather than an error, and the
  // module is not asked.
  if (!caps.Light) {
    out.Reason = caps.Name + " has no flat light";
    return out;
  }
  auto list = c_->PresetList(budget(kPresetsBudget));
  if (!list) return list.error();
  out.Available = list->Available;
  out.Revision = list->Revision;
  out.Named = true;
  if (!out.Available) {
    out.Reason = "the panel's preset record is unavailable";
    return out;
  }
  if (list->Entries.size() != core::kPresetSlots) {
    return base::Errorf("the WiFi module returned %d presets", static_cast<std::int64_t>(list->Entries.size()));
  }
  std::vector<core::Preset> entries;
  for (const auto& e : list->Entries) {
    entries.push_back({static_cast<int>(e.Slot), e.Active, e.Name, static_cast<int>(e.Value)});
  }
  out.Entries = std::move(entries);
  return out;
}

core::Outcome<core::PresetResult> Device::SavePreset(const core::PresetEdit& edit) {
  core::PresetEdit e = edit;
  // The name is trimmed before it is checked and sent, so what is stored and what HoldsEdit
  // compares both use the trimmed form.
  e.Name = std::string(base::text::TrimSpace(e.Name));
  if (auto st = session::CheckPresetEdit(e); !st) return st.error();
  const base::Status written = op(base::Json{{"operation", "presets.set"},
                                             {"revision", e.Revision},
                                             {"slot", e.Slot},
                                             {"active", e.Active},
                                             {"value", e.Value},
                                             {"name", e.Name}},
                                  kJobTimeout)
                                   .error;
  core::PresetResult result;
  if (!written) {
    // A failure whose text contains "conflict", in any letter case, is reported as a conflict with
    // its own message. Any other failure keeps the module's text.
    if (base::text::ToLower(written.error().text()).find("conflict") != std::string::npos) {
      result.Conflict = true;
      result.Error = "the presets were changed elsewhere — review them and edit again";
    } else {
      result.Error = written.error().text();
    }
  }
  // A device closed while the write was on its way reads nothing back: the
  // write is then unverified, and the refused read-back is the answer.
  auto back = ReadPresets();
  if (!back) {
    // The write's own failure (a conflict, an unknown outcome) says more than
    // the failed read-back; it stays.
    if (!written) return {result, written.error()};
    return back.error();
  }
  result.Presets = std::move(*back);
  // Only a successful write against an available list is compared. If the stored preset differs
  // from the edit, the success is turned into an error in the result.
  if (written && result.Presets->Available && !session::HoldsEdit(*result.Presets, e)) {
    result.Error = "the panel stored a different preset";
  }
  return result;
}

// Uploads module firmware as one raw POST. The format, and an optional reinstall value, go as
// headers; the answer is decoded as an "update.upload" reply.
module::Reply Device::Update(std::string_view data, const std::string& format, const std::string& reinstall,
                             base::Context::Duration timeout) {
  if (format != "components-v1" && format != "components-v2") {
    return {nullptr, base::Error("unknown update format " + format)};
  }
  if (Closed()) return {nullptr, session::ErrNotConnected};
  const base::Context ctx = budget(timeout);
  std::vector<std::pair<std::string, std::string>> headers{{"X-KR4-Format", format}};
  if (!reinstall.empty()) headers.emplace_back("X-KR4-Reinstall", reinstall);
  log("tx", base::Sprintf("POST /api/update %s (%d bytes)", format, static_cast<std::int64_t>(data.size())));
  auto answer = c_->PostRaw(ctx, "/api/update", data, headers);
  if (!answer) return {nullptr, answer.error()};
  return module::Decode("update.upload", *answer);
}

}  // namespace wifi
