// Opening firmware packages: the page's open dialog and the package the
// panel controller holds.
#include "app/app.h"
#include "app/files.h"
#include "app/paths.h"
#include "base/format.h"

namespace app {

namespace {
constexpr const char* kChooseTitle = "Choose an KR4 firmware package";
constexpr const char* kChooseFilterName = "VJK firmware (*.vjk)";
constexpr const char* kChoosePattern = "*.vjk";
}  // namespace

base::Result<base::Json> App::loadPackage(const std::string& name, std::string bytes) {
  // A loader set in the options takes the panel's place, so no panel is needed then. Otherwise the
  // panel's package view is returned as JSON.
  if (opts_.loadPackage) return opts_.loadPackage(name, bytes);
  auto p = panel();
  if (!p) return p.error();
  auto view = (*p)->LoadPackage(name, std::move(bytes));
  if (!view) return view.error();
  return base::Json(*view);
}

base::Result<std::optional<core::PackageView>> App::ChoosePackage() {
  auto p = panel();
  if (!p) return p.error();
  // The panel is checked first, so the dialog never shows without a panel.
  auto path = dialog_->open(kChooseTitle, kChooseFilterName, kChoosePattern);
  if (!path) return path.error();
  // A cancel answers an empty optional, not an error.
  if (path->empty()) return std::optional<core::PackageView>();
  auto bytes = ReadRegularFile(*path, kLargestPackage);
  if (!bytes) return bytes.error();
  auto view = (*p)->LoadPackage(BaseName(*path), std::move(*bytes));
  if (!view) return view.error();
  return std::optional<core::PackageView>(*view);
}

std::optional<core::PackageView> App::Package() {
  auto p = panel();
  // No panel reads as no package, not as an error.
  if (!p) return std::nullopt;
  return (*p)->Package();
}

}  // namespace app
