// The configuration files and the support bundle: the page's operations
// that save them through the save dialog or read them through the open
// dialog.
#include "app/app.h"
#include "app/files.h"
#include "app/paths.h"
#include "app/support.h"
#include "app/version.h"

namespace app {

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
  src.device = [&] { return pc.Device(); };
  src.status = [&] { return pc.Status(); };
  src.debug = [&] { return pc.Debug(); };
  src.motorDebug = [&] { return pc.MotorDebug(); };
  src.moduleState = [&] { return moduleState(pc); };
  src.moduleRecording = [&] { return moduleRecording(pc); };
  src.package = [&] { return pc.Package(); };
  src.logs = [&] { return LogLines(); };
  src.now = opts_.now;
  SupportBundle bundle = BuildSupport(src);
  auto path = dialog_->save(CleanFileName(bundle.name));
  if (!path) return path.error();
  if (path->empty()) return base::Json{{"saved", false}};
  if (auto st = WriteFileReplacing(*path, bundle.text); !st) return st.error();
  return base::Json{{"saved", true}, {"name", BaseName(*path)}, {"unavailable", bundle.unavailable}};
}

}  // namespace app

namespace app {

// The module is read through the panel controller's module access once the
// connection offers it; until then the bundle names it as unavailable.
base::Result<base::Json> App::moduleState(panel::Panel&) {
  return base::Error("not available over this connection");
}

base::Result<base::Json> App::moduleRecording(panel::Panel&) {
  return base::Error("not available over this connection");
}

}  // namespace app
