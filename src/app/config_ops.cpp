// The configuration files and the support bundle: the page's operations
// that save them through the save dialog or read them through the open
// dialog.
#include "app/app.h"
#include "app/files.h"
#include "app/paths.h"
#include "app/support.h"
#include "app/version.h"

namespace app {

// Shows the open dialog and reads the chosen file, refusing anything over `largest` bytes. A
// cancel gives a Chosen with an empty name, which callers test to tell a cancel from an error.
// Only the base name of the path is kept.
base::Result<App::Chosen> App::readChosen(const std::string& title, const std::string& filterName,
                                          const std::string& pattern, std::size_t largest) {
  auto path = dialog_->open(title, filterName, pattern);
  if (!path) return path.error();
  if (path->empty()) return Chosen{};
  auto bytes = ReadRegularFile(*path, largest);
  if (!bytes) return bytes.error();
  return Chosen{BaseName(*path), std::move(*bytes)};
}

base::Result<bool> App::ExportBackup() {
  auto p = panel();
  if (!p) return p.error();
  auto file = (*p)->ExportBackup(kVersion);
  if (!file) return file.error();
  return saveChosen(file->name, file->text);
}

base::Result<std::optional<core::SaveResult>> App::RestoreBackup() {
  auto p = panel();
  if (!p) return p.error();
  auto chosen = readChosen("Restore panel settings", "Settings backup (*.json)", "*.json", panel::kLargestBackup);
  if (!chosen) return chosen.error();
  // A cancelled dialog answers an empty optional, not an error.
  if (chosen->name.empty()) return std::optional<core::SaveResult>();
  auto r = (*p)->RestoreBackup(chosen->bytes);
  if (!r.ok()) return r.error.error();
  return r.value;
}

base::Result<base::Json> App::SaveSupport() {
  auto p = panel();
  if (!p) return p.error();
  panel::Panel& pc = **p;
  SupportSources src;
  // The sources are lambdas, so BuildSupport decides when each is read. They hold pc by reference
  // and are valid only while this call runs.
  src.device = [&] { return pc.Device(); };
  src.status = [&] { return pc.Status(); };
  src.debug = [&] { return pc.Debug(); };
  src.motorDebug = [&] { return pc.MotorDebug(); };
  src.moduleState = [&] { return pc.ModuleState(std::nullopt); };
  src.moduleRecording = [&] { return pc.ModuleRecording(); };
  src.package = [&] { return pc.Package(); };
  src.logs = [&] { return LogLines(); };
  src.now = opts_.now;
  SupportBundle bundle = BuildSupport(src);
  auto path = dialog_->save(CleanFileName(bundle.name));
  if (!path) return path.error();
  // A cancelled save still succeeds, with "saved" false.
  if (path->empty()) return base::Json{{"saved", false}};
  if (auto st = WriteFileReplacing(*path, bundle.text); !st) return st.error();
  return base::Json{{"saved", true}, {"name", BaseName(*path)}, {"unavailable", bundle.unavailable}};
}

base::Result<base::Json> App::ExportConfiguration(bool panelOnly) {
  auto p = panel();
  if (!p) return p.error();
  // panelOnly picks the panel's own backup; otherwise the whole system export.
  auto file = panelOnly ? (*p)->ExportBackup(kVersion) : (*p)->ExportSystem();
  if (!file) return file.error();
  auto path = dialog_->save(CleanFileName(file->name));
  if (!path) return path.error();
  if (path->empty()) return base::Json{{"saved", false}};
  if (auto st = WriteFileReplacing(*path, file->text); !st) return st.error();
  auto dev = (*p)->Device();
  // When the device can't be read, the note is asked for product 0.
  return base::Json{{"saved", true}, {"name", BaseName(*path)}, {"note", panel::RestoreNote(dev ? dev->Product : 0)}};
}

base::Result<std::optional<panel::RestorePlan>> App::PreflightConfiguration() {
  auto p = panel();
  if (!p) return p.error();
  auto chosen = readChosen("Restore configuration", "Configuration (*.json)", "*.json", panel::kLargestSystem);
  if (!chosen) return chosen.error();
  if (chosen->name.empty()) return std::optional<panel::RestorePlan>();
  auto plan = (*p)->PreflightRestore(chosen->bytes);
  {
    // Any text kept by an earlier choice is dropped even when this preflight fails. The new bytes
    // are kept only for a plan that passed, so RestoreConfiguration applies only the file last
    // checked.
    std::lock_guard lock(restoreMu_);
    restoreText_.clear();
    restoreKept_ = false;
    if (plan) {
      restoreText_ = std::move(chosen->bytes);
      restoreKept_ = true;
    }
  }
  if (!plan) return plan.error();
  return std::optional<panel::RestorePlan>(std::move(*plan));
}

base::Result<core::SaveResult> App::RestoreConfiguration(std::string apPassword, std::string wifiPassword) {
  std::string text;
  {
    std::lock_guard lock(restoreMu_);
    // The kept text can be taken only once. A second restore, or one after CancelRestore or a
    // failed preflight, needs the file chosen again.
    if (!restoreKept_) return base::Error("choose the configuration file again");
    text = std::move(restoreText_);
    restoreText_.clear();
    restoreKept_ = false;
  }
  auto p = panel();
  if (!p) return p.error();
  // The text was moved out under the lock, so a preflight that runs meanwhile keeps its file
  // without touching this one.
  auto r = (*p)->RestoreSystem(text, apPassword, wifiPassword);
  // The passwords serve this restore only.
  std::fill(apPassword.begin(), apPassword.end(), '\0');
  std::fill(wifiPassword.begin(), wifiPassword.end(), '\0');
  if (!r.ok()) return r.error.error();
  // A restore that succeeds without a save result answers an empty SaveResult.
  return r.value.value_or(core::SaveResult{});
}

void App::CancelRestore() {
  std::lock_guard lock(restoreMu_);
  restoreText_.clear();
  restoreKept_ = false;
}

}  // namespace app
