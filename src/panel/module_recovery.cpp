// The Wi-Fi module's reinstall through its own USB port and ROM boot loader.
#include <filesystem>

#include "base/format.h"
#include "esprecover/esprecover.h"
#include "panel/panel.h"

namespace panel {
namespace {

// Espressif's USB vendor id, as the port list writes it.
constexpr std::string_view kEspressifVID = "303A";

// The refusal used both before and after the busy label is taken.
constexpr const char* kNoCombinedPackage =
    "choose a combined firmware package (.vjk with panel and Wi-Fi module firmware) first";

// False for a null package as well as for one without a Wi-Fi module part.
bool HasModuleFirmware(const std::shared_ptr<const fwpkg::Package>& pkg) { return pkg && pkg->Sys; }

}  // namespace

// Keeps only USB ports whose vendor id matches "303A" exactly; a listing error is passed on, and
// no match gives an empty list rather than an error.
base::Result<std::vector<core::PortInfo>> Panel::ModulePorts() {
  auto ports = Ports();
  if (!ports) return ports.error();
  std::vector<core::PortInfo> out;
  for (auto& p : *ports) {
    if (p.Conn == "usb" && p.VID == kEspressifVID) out.push_back(std::move(p));
  }
  return out;
}

base::Result<std::optional<core::FlashResult>> Panel::RecoverModule(const std::string& port, bool manual) {
  if (!HasModuleFirmware(LoadedPackage())) return base::Error(kNoCombinedPackage);
  auto ports = ModulePorts();
  std::optional<core::PortInfo> chosen;
  // A failed port listing counts as no ports, so it ends in the "choose it" refusal below instead
  // of the listing error.
  for (const auto& p : ports ? *ports : std::vector<core::PortInfo>{}) {
    if (p.Name == port) {
      chosen = p;
      break;
    }
  }
  if (!chosen) return base::Error("connect the Wi-Fi module's own USB port and choose it");
  // The lease keeps the busy label until this function returns; another running operation makes
  // this fail here.
  auto lease = ctl_.acquire(core::BusyLabel::ModuleRecovery);
  if (!lease) return lease.error();
  // Read again under the label, which keeps any other package out from here
  // on: one loaded while the ports were listed is the one the page shows.
  auto pkg = LoadedPackage();
  if (!HasModuleFirmware(pkg)) return base::Error(kNoCombinedPackage);

  ctl_.closeWiFi();
  core::FlashResult result;
  // From here every failure returns this result with its message instead of an error, so it starts
  // as "not installed".
  result.ModuleResult = core::BoardResult(core::ResultWord::NotInstalled);
  Events& ev = ctl_.events();
  auto event = [&](const char* stage, const char* state, int percent, const std::string& message) {
    ev.Flash(core::FlashEvent{stage, state, percent, message});
  };
  auto fail = [&](const char* stage, const base::Error& err) -> std::optional<core::FlashResult> {
    event(stage, "fail", -1, err.text());
    result.Message = err.text();
    return result;
  };

  event("connect", "active", -1, "Connecting to the module's ROM loader on " + port + "\u2026");
  // Each log line of the boot loader connection is relayed as a "connect" progress event.
  auto opened = be_->ESPOpen(port, manual, [&](const std::string& line) { event("connect", "active", -1, line); });
  if (!opened) return fail("connect", opened.error());
  esprecover::Target& target = *opened->target;
  event("connect", "ok", -1, base::Sprintf("%s %s \u00b7 %s", target.Chip(), target.MAC(), opened->plan));

  // With no data folder the backup has nowhere private to go, and nothing is written.
  const std::string folder =
      dataDir_.empty() ? std::string() : (std::filesystem::path(dataDir_) / "backups" / "module").string();
  auto installed = esprecover::Install(target, *pkg->Sys, folder, [&](int percent, const std::string& text) {
    event("write", "active", percent, text);
  });
  // Set before the status check so that a failed write still reports the backup's path.
  result.Snapshot = installed.path;
  if (!installed.status) return fail("write", installed.status.error());
  event("write", "ok", 100,
        "Written and verified; settings preserved (backup " + std::filesystem::path(installed.path).filename().string() +
            ")");

  event("restart", "active", -1, "Waiting for the module to start\u2026");
  auto ready = be_->ESPReady(port, chosen->Serial, pkg->ESPVersion, target.MAC());
  if (!ready) {
    // The image is written and verified, so a start that cannot be confirmed is "unknown" rather
    // than "not installed".
    result.ModuleResult = core::BoardResult(core::ResultWord::Unknown, "written and verified, start not confirmed");
    return fail("restart", ready.error());
  }
  event("restart", "ok", -1, "Started");
  event("verify", "ok", -1, "Wi-Fi module " + pkg->ESPVersion + " is running");
  result.Ok = true;
  result.Version = pkg->ESPVersion;
  result.ModuleResult = core::BoardResult(core::ResultWord::InstalledAndVerified);
  result.Message = "Wi-Fi module " + pkg->ESPVersion + " installed through its USB port; its settings were preserved.";
  return result;
}

}  // namespace panel
