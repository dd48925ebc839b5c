// The update operations of the page: checks, the firmware download with
// its "download" events, and the program installer with the restart step.
#include "app/app.h"
#include "app/version.h"

namespace app {

base::Result<core::UpdateCheck> App::CheckUpdates() {
  auto p = panel();
  if (!p) return p.error();
  return (*p)->CheckUpdates(kVersion);
}

base::Result<core::UpdateCheck> App::CheckAppUpdate() {
  auto p = panel();
  if (!p) return p.error();
  return (*p)->CheckAppUpdate(kVersion);
}

base::Result<core::PackageView> App::DownloadUpdate() {
  auto p = panel();
  if (!p) return p.error();
  return (*p)->DownloadUpdate([this](std::int64_t done, std::int64_t total) {
    emit("download", base::Json{{"done", done}, {"total", total}});
  });
}

base::Status App::OpenAppInstaller(std::string page) {
  auto p = panel();
  if (!p) return p.error();
  return (*p)->OpenAppInstaller(kVersion, page, [this](const std::string& path) -> base::Status {
    if (auto st = opts_.restartApp(path); !st) return st;
    Quit();
    return base::Ok();
  });
}

}  // namespace app
