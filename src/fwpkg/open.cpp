// Opening a package file: recognising its kind, reading a combined system
// package and checking its panel images.
#include "fwpkg/package.h"
#include "sysbundle/signature.h"

namespace fwpkg {

namespace {

// Only this many leading bytes are searched for a product line.
constexpr std::size_t kProductWindow = 8704;
constexpr std::string_view kSystemLine = "vjk.product=vjk-kr4-system\n";
constexpr std::string_view kModuleLine = "vjk.product=vjk-kr4-wifi\n";

}  // namespace

// The shared refusal for ZIP files and for archives that carry neither product line.
const base::Error ErrOlderPackage(
    "this is an older unsigned firmware package, which is no longer accepted. Use a signed KR4 system package "
    "(.vjk) from orvenic.example");

// Copies the fields the page shows; AppSize is the byte length of the panel application view, and
// HasUF2 and System tell whether a recovery image and a parsed bundle are present.
core::PackageView View(const Package& p) {
  core::PackageView v;
  v.Name = p.Name;
  v.Format = p.Format;
  v.Version = p.Version;
  v.Release = p.Release;
  v.Notes = p.Notes;
  v.SHA256 = p.SHA256;
  v.Size = p.Size;
  v.AppSize = static_cast<std::int64_t>(p.App.size());
  v.HasUF2 = p.UF2.has_value();
  v.System = p.Sys.has_value();
  v.ESP = p.ESPVersion;
  return v;
}

// Parses and verifies the bundle; a parse failure that mentions a signature while the trust ring
// has no production key and development trust is off is reported as a build without a signing key,
// not as a bad file.
base::Result<Package> openSystem(std::shared_ptr<const std::string> data) {
  auto b = sysbundle::Parse(std::move(data));
  if (!b) {
    sysbundle::Trust ring = sysbundle::TrustRing();
    if (ring.Production.empty() && !ring.Development && b.error().text().find("signature") != std::string::npos) {
      return base::Error(
          "this Control Panel build has no release signing key yet, so it cannot verify firmware packages; nothing "
          "was written");
    }
    return b.error();
  }
  if (auto st = b->ValidateFlashContent(); !st) return st.error();
  auto app = b->RPApp();
  // The bundle must name the system product and hold a non-empty panel application.
  if (b->Product != sysbundle::Bundle::kSystemProduct || !app || app->empty()) {
    return base::Error("not a combined KR4 system package");
  }
  Package p;
  p.Format = sysbundle::Bundle::kSystemProduct;
  p.Version = b->RPVersion;
  p.Release = b->Release;
  p.BundleID = b->ID;
  p.App = *app;
  p.UF2 = b->RPUF2();
  // ESPVersion takes the bundle's own version, while Version above takes the panel's RPVersion.
  p.ESPVersion = b->Version;
  p.MinPanel = b->MinimumRP;
  p.MinModule = b->MinimumESP;
  p.Sys = std::move(*b);
  return p;
}

base::Result<Package> Open(std::string name, std::shared_ptr<const std::string> data) {
  // A null data pointer is treated as an empty file, which then fails the archive test.
  std::string_view d = data ? std::string_view(*data) : std::string_view();
  if (d.size() > sysbundle::kMaxPackage) return base::Error("the file is too large for a firmware package");
  // These four bytes are the ZIP local-header signature.
  if (d.size() >= 4 && d.starts_with(std::string_view("PK\x03\x04", 4))) return ErrOlderPackage;
  // A USTAR archive has "ustar" followed by a NUL at offset 257 of its first 512-byte header.
  bool archive = d.size() >= 512 && d.substr(257, 6) == std::string_view("ustar\0", 6);
  if (!archive) return base::Error("not a VJK firmware package (neither a USTAR .vjk nor a legacy ZIP .vjk)");
  // substr clamps to the data's length, so a file shorter than the window is searched whole.
  std::string_view head = d.substr(0, kProductWindow);
  if (head.find(kSystemLine) == std::string_view::npos) {
    if (head.find(kModuleLine) != std::string_view::npos) {
      return base::Error(
          "this is a Wi-Fi module-only package. The Control Panel installs the combined KR4 system package (panel "
          "and Wi-Fi module firmware, KR4-System-\u2026.vjk)");
    }
    return ErrOlderPackage;
  }
  // Size, ZIP and product-line checks run first; openSystem then does the signature and bundle
  // checks.
  auto opened = openSystem(std::move(data));
  if (!opened) return opened.error();
  Package p = std::move(*opened);
  if (auto st = CheckImage(p.App); !st) return base::Error("firmware.bin: " + st.error().text());
  if (p.UF2) {
    auto flat = UF2Image(*p.UF2);
    if (!flat) return base::Error("recovery image: " + flat.error().text());
    // The flattened UF2 must begin with exactly the bytes of firmware.bin, though it may be
    // longer.
    if (flat->size() < p.App.size() || std::string_view(*flat).substr(0, p.App.size()) != p.App) {
      return base::Error("the recovery image (.uf2) does not contain the same firmware as firmware.bin");
    }
  }
  p.Name = std::move(name);
  // SHA256 comes from the bundle and Size is the whole file's byte count, both set only after
  // every check has passed.
  p.SHA256 = p.Sys->SHA256;
  p.Size = static_cast<std::int64_t>(d.size());
  return p;
}

}  // namespace fwpkg
