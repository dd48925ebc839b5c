// The combined system configuration: the module reading and panel binding,
// the capture and export, the preflight and the staged restore with its
// binding checks and read-backs.
#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "base/text.h"
#include "module/settings.h"
#include "panel/panel.h"
#include "session/settings_plan.h"

namespace panel {

namespace {

using namespace std::chrono_literals;

// Every module call made for a configuration.
constexpr auto kModuleCallLimit = 20s;

// Makes one module call bounded by kModuleCallLimit; a failed reply becomes its error, otherwise
// the answer is handed back as the result.
base::Result<base::Json> Call(module::Caller& c, const std::string& op, const base::Json& args) {
  module::Reply r = c.ModuleCall(op, args, kModuleCallLimit);
  if (!r.ok()) return r.error.error();
  return std::move(r.answer);
}

// A value that is not an object and a key that is absent both yield nullptr, so callers can test
// the member's type without first checking the shape of `obj`.
const base::Json* Member(const base::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The text with every given secret masked.
std::string Without(std::string text, const std::vector<std::string>& secrets) {
  // An empty secret is skipped, since it would match at every position of the text.
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    // After each replacement the search resumes just past the three-byte UTF-8 mark, so the mark
    // is never rescanned; e.g. the secret "pw12345678" in "x pw12345678 y" leaves "x … y".
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "…");
  }
  return text;
}

}  // namespace

// Succeeds only when the module's panel report names the connected serial (ASCII case ignored) and
// carries numeric boot_id and ownership_epoch. It returns the binding the module must still hold
// on later calls, with the serial spelled as the module spells it. A missing report, another
// serial and an incomplete binding each give their own error.
base::Result<base::Json> moduleView::expectedPanel(const std::string& serial) const {
  if (!panel) return base::Error("the Wi-Fi module does not report the panel");
  const base::Json* s = Member(*panel, "serial");
  std::string theirs = s != nullptr && s->is_string() ? s->get<std::string>() : "";
  if (!base::text::EqualFold(theirs, serial)) return base::Error("the Wi-Fi module is attached to a different panel");
  const base::Json* boot = Member(*panel, "boot_id");
  const base::Json* epoch = Member(*panel, "ownership_epoch");
  if (boot == nullptr || !boot->is_number() || epoch == nullptr || !epoch->is_number()) {
    return base::Error("the Wi-Fi module has no panel binding yet; wait for the panel connection");
  }
  return base::Json{{"serial", theirs}, {"boot_id", *boot}, {"ownership_epoch", *epoch}};
}

// Two calls on the same caller: the settings read, then the panel state read. The identity must be
// the same across both, or the module may have changed in between. A reply without the password
// flag, a non-empty identity text or a settings object is refused, with advice to update the
// module.
base::Result<moduleView> Panel::readModuleView() {
  auto route = moduleCaller();
  if (!route) return base::Errorf("the Wi-Fi module is not reachable: %v", route.error());
  std::shared_ptr<module::Caller> caller = route->caller;
  auto read = Call(*caller, "settings.read", nullptr);
  if (!read) return read.error();
  const base::Json* flag = Member(*read, "station_password_required");
  const base::Json* identity = Member(*read, "identity");
  const base::Json* settings = Member(*read, "settings");
  if (flag == nullptr || !flag->is_boolean() || identity == nullptr || !identity->is_string() ||
      identity->get_ref<const std::string&>().empty() || settings == nullptr || !settings->is_object()) {
    return base::Error(
        "this Wi-Fi module firmware cannot read or restore a combined configuration over this connection; update the "
        "Wi-Fi module, or use a panel settings file");
  }
  // Only the panel section is asked for; the state's identity is compared only when it is a
  // non-empty text, so a state reply without one is accepted.
  auto state = Call(*caller, "state.read", base::Json{{"sections", {"panel"}}});
  if (!state) return state.error();
  const base::Json* stateID = Member(*state, "identity");
  if (stateID != nullptr && stateID->is_string() && !stateID->get_ref<const std::string&>().empty() &&
      *stateID != *identity) {
    return base::Error("the Wi-Fi module changed while it was read");
  }
  moduleView v;
  v.caller = std::move(caller);
  v.identity = identity->get<std::string>();
  v.settings = *settings;
  v.stationPasswordRequired = flag->get<bool>();
  // panel and maintenance are optional: an absent or wrongly typed member leaves the view's
  // default, and expectedPanel then reports that the module does not report the panel.
  if (const base::Json* p = Member(*state, "panel"); p != nullptr && p->is_object()) v.panel = *p;
  if (const base::Json* m = Member(*state, "maintenance"); m != nullptr && m->is_boolean()) v.maintenance = m->get<bool>();
  return v;
}

// Builds the current combined configuration. It fails if the serial is unknown, the module is
// bound to another panel, a value key listed for the product is missing, or, for any product but
// 5, the preset table is unavailable or not exactly core::kPresetSlots long.
base::Result<SystemConfig> Panel::captureSystem() {
  auto info = Device();
  if (!info || info->PanelSerial.empty()) return base::Error("the panel serial is not known yet");
  auto view = readModuleView();
  if (!view) return view.error();
  if (auto binding = view->expectedPanel(info->PanelSerial); !binding) return binding.error();
  auto copy = module::ModuleConfig(view->settings);
  if (!copy) return copy.error();

  std::shared_ptr<panel::Device> holder;
  auto svc = ctl_.checkedService(holder);
  if (!svc) return svc.error();
  auto settings = (*svc)->ReadSettings();
  if (!settings) return settings.error();
  // Only keys listed by panelValueKeys are copied from this map, so extra settings the panel
  // reports are left out of the file.
  const auto values = session::ValuesFromSettings(*settings);
  SystemConfig c;
  c.Format = kSystemFormat;
  c.ModuleID = view->identity;
  c.Module = std::move(*copy);
  c.StationPasswordRequired = view->stationPasswordRequired;
  SysPanel& p = c.Panel;
  p.Serial = info->PanelSerial;
  p.Product = info->Product;
  for (const std::string& key : panelValueKeys(info->Product)) {
    auto it = values.find(key);
    if (it == values.end()) return base::Errorf("the panel did not report %s", key);
    p.Values[key] = it->second;
  }
  core::Status st = Status();
  if (info->Product != 5) {
    auto presets = (*svc)->ReadPresets();
    if (!presets) return presets.error();
    if (!presets->Available || !presets->Entries || presets->Entries->size() != core::kPresetSlots) {
      return base::Error("panel presets unavailable");
    }
    for (core::Preset e : *presets->Entries) {
      // A preset is kept active only with a positive value, the rule panelRecord enforces, so a
      // captured table passes its own export check.
      e.Active = e.Active && e.Value > 0;
      p.Presets.push_back(std::move(e));
    }
  }
  p.Brightness = RestorableBrightness(st);
  const kr4::Caps caps = kr4::CapsOf(info->Product);
  if (caps.Heater && st.Heater >= 0) p.Heater = st.Heater;
  // Diagnostics are best-effort: a failed Debug call or an unreadable line leaves the cursor and
  // calibration unset rather than failing the capture.
  if (auto diag = (*svc)->Debug()) {
    if (auto cursor = diagNumber(*diag, "LED preset idx", 6); cursor && info->Product != 5) {
      p.PresetCursor = static_cast<int>(*cursor);
    }
    if (auto cal = diagNumber(*diag, "motorIsCalibrated", 1)) p.Calibrated = *cal == 1;
  }
  // When diagnostics set no calibration flag, a panel with a motor falls back to the status's
  // NotCalibrated bit.
  if (!p.Calibrated && caps.Motor) p.Calibrated = !st.General.NotCalibrated;
  return c;
}

// Turns the file's panel part into a panel backup record. Each preset's slot must equal its
// position, an active preset needs a positive value, and names must be non-empty without
// surrounding spaces; e.g. " Dim" as the third entry fails with "slot 3". The heater stays -1
// unless the file has 0 or 2. With `validate`, the record is also passed through applyPanelBackup
// on the connected panel.
base::Result<backupFile> Panel::panelRecord(const SystemConfig& c, bool validate) {
  backupFile b;
  b.Format = kBackupFormat;
  b.Serial = c.Panel.Serial;
  b.Product = c.Panel.Product;
  b.Values = c.Panel.Values;
  b.Brightness = c.Panel.Brightness;
  b.Heater = -1;
  if (c.Panel.Product != 5) {
    b.Presets = {true, 0, c.Panel.Presets};
    for (std::size_t i = 0; i < c.Panel.Presets.size(); ++i) {
      const core::Preset& e = c.Panel.Presets[i];
      std::string_view trimmed = base::text::TrimSpace(e.Name);
      if (e.Slot != static_cast<int>(i) || (e.Active && e.Value <= 0) || e.Name.empty() || trimmed.size() != e.Name.size()) {
        return base::Errorf("invalid named preset in slot %d", static_cast<int>(i) + 1);
      }
    }
  }
  if (c.Panel.Heater) {
    if (*c.Panel.Heater != 0 && *c.Panel.Heater != 2) return base::Error("this heater mode cannot be restored on this panel");
    b.Heater = *c.Panel.Heater;
  }
  if (validate) {
    std::shared_ptr<panel::Device> holder;
    auto svc = ctl_.checkedService(holder);
    if (!svc) return svc.error();
    auto info = Device();
    if (!info) return base::Error("not connected");
    // Here the last argument is true; the writing call in RestoreSystem passes false and its
    // hooks.
    auto checked = applyPanelBackup(**svc, *info, b, c.Panel.Calibrated == true, true);
    if (!checked.ok()) return checked.error.error();
  }
  return b;
}

// Exports only after the captured panel part passes the same record check a restore applies, so
// the preflight will not refuse the export's panel record. The name is
// "KR4-<serial>-configuration.json".
base::Result<ExportedFile> Panel::ExportSystem() {
  auto c = captureSystem();
  if (!c) return c.error();
  if (auto r = panelRecord(*c, true); !r) return r.error();
  return ExportedFile{SystemText(*c), "KR4-" + c->Panel.Serial + "-configuration.json"};
}

// Checks a file against the connected panel and describes what a restore would change. A panel
// settings file is checked alone, through applyPanelBackup; a combined file must come from the
// current module identity, panel serial and product, and its values, network and panel record are
// checked before the change lists are built.
base::Result<RestorePlan> Panel::PreflightRestore(const std::string& text) {
  auto info = Device();
  if (!info) return base::Error("not connected");
  auto parsed = parseSystem(text);
  if (!parsed) return parsed.error();
  if (!parsed->config) {
    // A panel settings file is held to its own size limit here too, so that
    // a file that passes is not refused by the restore.
    if (text.size() > kLargestBackup) return base::Error("the settings file is too large");
    auto b = ReadBackup(text);
    if (!b) return base::Error("not a settings backup");
    // A backup with no serial is refused as belonging elsewhere, as is one with another serial or
    // product.
    if (b->Serial.empty() || !base::text::EqualFold(b->Serial, info->PanelSerial) || b->Product != info->Product) {
      return base::Error("this settings backup belongs to a different panel");
    }
    std::shared_ptr<panel::Device> holder;
    auto svc = ctl_.checkedService(holder);
    if (!svc) return svc.error();
    auto checked = applyPanelBackup(**svc, *info, *b, true, true);
    if (!checked.ok()) return checked.error.error();
    RestorePlan plan;
    plan.Kind = "panel";
    plan.Serial = info->PanelSerial;
    plan.Product = info->Product;
    plan.Note = "Panel settings only (this file has no Wi-Fi module settings). " + RestoreNote(info->Product);
    return plan;
  }
  const SystemConfig& file = *parsed->config;
  auto current = captureSystem();
  if (!current) return current.error();
  // The module identity must match exactly; the panel serial ignores ASCII case.
  if (file.ModuleID != current->ModuleID || !base::text::EqualFold(file.Panel.Serial, current->Panel.Serial) ||
      file.Panel.Product != current->Panel.Product) {
    return base::Error("choose a combined configuration file from this panel and Wi-Fi module");
  }
  // A value the panel does not have would be skipped by the write, and one
  // the write sends as another number (a leading zero, a circuit LED other
  // than 0 or 1) would be stored as that: either would differ at the
  // read-back, after the other settings were written.
  const std::vector<std::string> keys = panelValueKeys(current->Panel.Product);
  // The file's values go through the write conversion and back to see what the panel would store;
  // e.g. a value "07" the write sends as 7 reads back as "7" and is refused here rather than after
  // a partial write.
  const auto sent = session::ValuesFromSettings(session::SettingsFromValues(file.Panel.Values, info->Caps));
  for (const auto& [key, value] : file.Panel.Values) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return base::Errorf("invalid configuration file: panel value %s is not a setting of this panel", key);
    }
    // Only keys that survive the round trip are compared; the key list check above covers the keys
    // this product lacks.
    if (auto it = sent.find(key); it != sent.end() && it->second != value) {
      return base::Errorf("invalid configuration file: panel value %s %s would be written as %s", key, value,
                          it->second);
    }
  }
  auto copy = module::ModuleConfig(file.Module);
  if (!copy) return copy.error();
  const base::Json* ssid = Member(*copy, "ssid");
  std::string ssidText = ssid != nullptr && ssid->is_string() ? ssid->get<std::string>() : "";
  // A file that needs a station password but names no network is refused.
  if (ssidText.empty() && file.StationPasswordRequired) return base::Error("invalid network configuration");
  if (auto r = panelRecord(file, true); !r) return r.error();
  const base::Json* host = Member(*copy, "hostname");
  RestorePlan plan;
  plan.Kind = "system";
  plan.Serial = current->Panel.Serial;
  plan.Module = current->ModuleID;
  plan.Product = current->Panel.Product;
  plan.SSID = ssidText;
  plan.Hostname = host != nullptr && host->is_string() ? host->get<std::string>() : "";
  plan.StationPasswordRequired = file.StationPasswordRequired;
  // The change lists compare the file with the state just captured; they only describe the restore
  // and do not decide whether the plan passes.
  plan.PanelChanges = diffPanel(file.Panel, current->Panel);
  plan.ModuleChanges = diffModule(*copy, current->Module);
  plan.Note = "Keep the panel stationary with its light off. Network settings are applied last. " +
              RestoreNote(current->Panel.Product);
  return plan;
}

// Restores in stages: module validation, panel write, panel read-back, module write, module
// read-back. `stage` names the current one so `stopped` can say where it ended and how many panel
// changes were verified. Both passwords are checked for length here, and every error text has them
// masked before it is returned. A panel-only file goes to RestoreBackup.
core::Outcome<core::SaveResult> Panel::RestoreSystem(const std::string& text, const std::string& apPassword,
                                                     const std::string& wifiPassword) {
  auto parsed = parseSystem(text);
  if (!parsed) return parsed.error();
  if (!parsed->config) return RestoreBackup(text);
  const SystemConfig& file = *parsed->config;
  const std::vector<std::string> secrets = {apPassword, wifiPassword};
  if (apPassword.size() < 8 || apPassword.size() > 63) {
    return base::Error("enter the direct-access password (8–63 characters)");
  }
  if (file.StationPasswordRequired && (wifiPassword.size() < 8 || wifiPassword.size() > 63)) {
    return base::Error("enter the Wi-Fi password (8–63 characters)");
  }
  // Without a required station password the module receives an empty one.
  const std::string stationPassword = file.StationPasswordRequired ? wifiPassword : "";

  auto info = Device();
  auto [dev, cardID] = ctl_.current();
  if (!info || !dev) return base::Error("not connected");
  std::shared_ptr<panel::Device> holder;
  auto svc = ctl_.checkedService(holder);
  if (!svc) return svc.error();
  // The preflight runs again on the same text, so everything it checks holds as the write begins.
  if (auto plan = PreflightRestore(text); !plan) return plan.error();

  // The connection must stay the one the restore began on.
  auto guard = [&, dev = dev, cardID = cardID]() -> base::Status {
    auto now = Device();
    auto [d, id] = ctl_.current();
    if (!now || d != dev || id != cardID || now->Conn != info->Conn || now->Address != info->Address ||
        !base::text::EqualFold(now->PanelSerial, info->PanelSerial)) {
      return base::Error("the connection changed during the restore; nothing more was written");
    }
    return base::Ok();
  };
  if (auto st = guard(); !st) return st.error();
  auto first = readModuleView();
  if (!first) return first.error();
  auto binding = first->expectedPanel(info->PanelSerial);
  if (!binding) return binding.error();
  // boot_id is kept as its dumped JSON text and compared as text later; the epoch is kept as JSON
  // so the panel stage can raise it.
  const std::string bootID = base::Dump((*binding)["boot_id"]);
  base::Json epoch = (*binding)["ownership_epoch"];
  if (first->identity != file.ModuleID) return base::Error("the Wi-Fi module changed");

  struct Checked {
    base::Json binding;
    moduleView view;
  };
  // Before each write the panel must be stationary, light off, not busy and healthy, the module
  // not in maintenance and without a pending panel command, with the same identity, boot ID and
  // exactly the current epoch. The fresh binding and view are returned so the write uses the
  // caller just checked.
  auto bindingCheck = [&]() -> base::Result<Checked> {
    if (auto st = guard(); !st) return st.error();
    core::Status st = Status();
    auto view = readModuleView();
    if (!view) return view.error();
    const base::Json* pending = view->panel ? Member(*view->panel, "pending") : nullptr;
    if (view->maintenance || st.Moving || st.Light || st.Busy != core::BusyLabel::None || !st.Healthy ||
        (pending != nullptr && *pending == true)) {
      return base::Error("restore requires a stationary panel with its light off and no pending command");
    }
    if (view->identity != file.ModuleID) return base::Error("the Wi-Fi module changed");
    auto b = view->expectedPanel(info->PanelSerial);
    if (!b) return b.error();
    if (base::Dump((*b)["boot_id"]) != bootID) return base::Error("the panel restarted during the restore");
    if ((*b)["ownership_epoch"] != epoch) return base::Error("another client took control of the panel during the restore");
    return Checked{std::move(*b), std::move(*view)};
  };

  auto copy = module::ModuleConfig(file.Module);
  if (!copy) return copy.error();
  // Besides the file's settings and both passwords, the module receives the identity and panel
  // binding it must still have, for its own check.
  auto moduleArgs = [&](const base::Json& expected) {
    base::Json args = *copy;
    args["ap_password"] = apPassword;
    args["password"] = stationPassword;
    args["expected_module"] = file.ModuleID;
    args["expected_panel"] = expected;
    return args;
  };
  {
    // The module validates the full argument set first; a rejection here stops the restore before
    // any panel write.
    auto checked = bindingCheck();
    if (!checked) return base::Error(Without(checked.error().text(), secrets));
    auto valid = Call(*checked->view.caller, "settings.validate", moduleArgs(checked->binding));
    if (!valid) {
      return base::Error(Without(
          base::Sprintf("the Wi-Fi module rejected the configuration (nothing was changed): %v", valid.error()), secrets));
    }
  }
  ctl_.info("info", base::Sprintf("Configuration restore: preflight passed for panel %s and module %s", info->PanelSerial,
                      file.ModuleID));

  std::string stage = "panel settings";
  int verified = 0;
  std::optional<core::SaveResult> result;
  // Any partial SaveResult is returned with the error; in the module stages the message adds the
  // file's hostname with ".local" to reconnect to.
  auto stopped = [&](const base::Error& cause) -> core::Outcome<core::SaveResult> {
    std::string text = base::Sprintf("Restore stopped at %s after %d verified panel changes. %v", stage, verified, cause);
    if (stage.find("module") != std::string::npos) {
      const base::Json* host = Member(*copy, "hostname");
      text += " Reconnect to " + (host != nullptr && host->is_string() ? host->get<std::string>() : std::string()) +
              ".local and verify the configuration.";
    }
    return core::Outcome<core::SaveResult>(result, base::Error(Without(text, secrets)));
  };

  // Stage: panel settings.
  auto record = panelRecord(file, false);
  if (!record) return stopped(record.error());
  auto before = captureSystem();
  if (!before) return stopped(before.error());
  applyOptions opts;
  opts.dev = dev;
  // Forced only for product 1 when the file is calibrated and the panel, as captured before the
  // write, is not.
  opts.force = file.Panel.Product == 1 && file.Panel.Calibrated == true && before->Panel.Calibrated != true;
  opts.before = [&]() -> base::Status {
    auto checked = bindingCheck();
    if (!checked) return checked.error();
    return base::Ok();
  };
  // Unlike bindingCheck, the epoch may rise here, because the panel's own writes may raise it; the
  // new value is stored, so later bindingCheck calls require exactly it.
  opts.after = [&]() -> base::Status {
    if (auto st = guard(); !st) return st;
    auto view = readModuleView();
    if (!view) return view.error();
    auto b = view->expectedPanel(info->PanelSerial);
    if (!b) return b.error();
    if (base::Dump((*b)["boot_id"]) != bootID) return base::Error("the panel restarted during the restore");
    if ((*b)["ownership_epoch"] < epoch) {
      return base::Error("another client took control of the panel during the restore");
    }
    epoch = (*b)["ownership_epoch"];  // the panel's own writes may raise it
    return base::Ok();
  };
  auto written = applyPanelBackup(**svc, *info, *record, file.Panel.Calibrated == true, false, opts);
  result = written.value;
  // verified counts what applyPanelBackup reports saved, taken before its failure is checked, so
  // the stop message tells how far the write got.
  if (result && result->Saved) verified = static_cast<int>(result->Saved->size());
  if (!written.ok()) return stopped(written.error.error());
  if (result && !result->Errors.empty()) {
    // Only the first entry of Errors is reported.
    const auto& [key, message] = *result->Errors.begin();
    return stopped(base::Errorf("%s: %s", key, message));
  }

  // Stage: panel read-back.
  stage = "panel read-back";
  if (auto st = guard(); !st) return stopped(st.error());
  auto after = captureSystem();
  if (!after) return stopped(after.error());
  if (auto diff = diffPanel(file.Panel, after->Panel); !diff.empty()) {
    std::string groups;
    // The differing groups are joined, e.g. "Cover motor, Status LED".
    for (const auto& g : diff) groups += (groups.empty() ? "" : ", ") + g;
    return stopped(base::Errorf("panel configuration differs after restore (%s)", groups));
  }

  // Stage: Wi-Fi module settings.
  stage = "Wi-Fi module settings";
  auto checked = bindingCheck();
  if (!checked) return stopped(checked.error());
  if (auto st = guard(); !st) return stopped(st.error());
  if (auto set = Call(*checked->view.caller, "settings.set", moduleArgs(checked->binding)); !set) {
    return stopped(set.error());
  }
  // The module is recorded as "module" in Saved, creating the result if the panel stage left none.
  if (!result) result.emplace();
  if (!result->Saved) result->Saved.emplace();
  result->Saved->push_back("module");

  // Stage: module read-back.
  stage = "module read-back";
  auto view = readModuleView();
  if (!view) return stopped(view.error());
  auto back = module::ModuleConfig(view->settings);
  if (!back) return stopped(back.error());
  // The read-back must match the file's settings under diffModule and the password flag; the
  // identity and boot ID are checked again, but not the epoch.
  if (!diffModule(*copy, *back).empty() || view->stationPasswordRequired != file.StationPasswordRequired) {
    return stopped(base::Error("module read-back differs"));
  }
  if (view->identity != file.ModuleID) return stopped(base::Error("the Wi-Fi module changed during the restore"));
  auto b = view->expectedPanel(info->PanelSerial);
  // A missing binding is reported as a restart as well.
  if (!b || base::Dump((*b)["boot_id"]) != bootID) return stopped(base::Error("the panel restarted during the restore"));
  if (auto st = guard(); !st) return stopped(st.error());
  ctl_.info("info", "Configuration restore: panel and Wi-Fi module verified");
  return *result;
}

}  // namespace panel
