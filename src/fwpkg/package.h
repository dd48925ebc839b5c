// fwpkg: opening a firmware package file. It recognises the kind of file
// from its first bytes, refuses ZIP files, older unsigned packages and
// module-only packages with what to do instead, reads a combined system
// package and checks its images.
//
// Threads: no state; any thread. No locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/package_view.h"
#include "sysbundle/bundle.h"

namespace fwpkg {

// The refusal of a ZIP file or an older package without a product line.
extern const base::Error ErrOlderPackage;

// A loaded package. It owns the file's bytes (through Sys); App and UF2 are
// views into them, so a holder never sees it change.
struct Package {
  std::string Name;
  std::string Format;   // always "vjk-kr4-system"
  std::string Version;  // the panel firmware's version
  std::string Release;
  std::string Notes;  // never filled from a package
  std::string BundleID;
  std::string_view App;
  std::optional<std::string_view> UF2;
  std::string SHA256;
  std::int64_t Size = 0;
  std::optional<sysbundle::Bundle> Sys;
  std::string ESPVersion;
  std::string MinPanel;
  std::string MinModule;
};

// The package as the page shows it.
core::PackageView View(const Package& p);

base::Result<Package> Open(std::string name, std::shared_ptr<const std::string> data);
base::Result<Package> openSystem(std::shared_ptr<const std::string> data);

// One panel application image: size and vector table.
base::Status CheckImage(std::string_view image);
// The flat image a UF2 file writes from the start of the panel's flash.
base::Result<std::string> UF2Image(std::string_view uf2);

}  // namespace fwpkg
