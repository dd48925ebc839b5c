// The loaded firmware package of the controller.
#include "base/format.h"
#include "panel/panel.h"

namespace panel {

base::Result<core::PackageView> Panel::LoadPackage(const std::string& name, std::string data) {
  auto opened = fwpkg::Open(name, std::make_shared<const std::string>(std::move(data)));
  if (!opened) return opened.error();
  auto pkg = std::make_shared<const fwpkg::Package>(std::move(*opened));
  // An install or recovery keeps its own reference to the package it runs.
  // The label is read and the package swapped in one hold of the mutex, so
  // no install can start in between with the old package.
  std::optional<core::BusyLabel> refused;
  {
    std::lock_guard lock(mu_);
    const core::BusyLabel busy = ctl_.busyLocked();
    if (busy == core::BusyLabel::FirmwareUpdate || busy == core::BusyLabel::RecoveryInstall ||
        busy == core::BusyLabel::ModuleRecovery) {
      refused = busy;
    } else {
      pkg_ = pkg;
    }
  }
  if (refused) {
    return base::Errorf("wait \u2014 %s in progress; the package cannot change now", core::BusyText(*refused));
  }
  ctl_.info("info", base::Sprintf("Package %s loaded: KR4 firmware %s (%s)", name, pkg->Version, pkg->Format));
  return fwpkg::View(*pkg);
}

std::optional<core::PackageView> Panel::Package() const {
  std::lock_guard lock(mu_);
  if (!pkg_) return std::nullopt;
  return fwpkg::View(*pkg_);
}

std::shared_ptr<const fwpkg::Package> Panel::LoadedPackage() const {
  std::lock_guard lock(mu_);
  return pkg_;
}

}  // namespace panel
