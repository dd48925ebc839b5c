// The operations the page calls: those bound straight to the panel
// controller and the shell's own.
#include <exception>

#include "app/addresses.h"
#include "app/app.h"
#include "app/files.h"
#include "app/logs.h"
#include "app/version.h"
#include "base/format.h"
#include "sysbundle/signature.h"

namespace app {

std::map<std::string, Operation> App::Operations() {
  // Operations that only forward go straight to the panel controller once
  // the start hook has made it; until then they wait for it.
  auto controller = [this] { return panel(); };
  auto ctl = [&](auto op) { return bindTo(controller, op); };
  // An install or recovery is kept for a page loaded again while it runs,
  // and its answer until a page has shown it and settled its offers.
  auto kept = [this](const char* kind, Operation op) {
    op.handler = [this, kind, run = std::move(op.handler)](const base::Json& args) {
      return runKept(kind, run, args);
    };
    return op;
  };
  using panel::Panel;
  return {
      {"AddHost", ctl(&Panel::AddHost)},
      {"Calibrate", ctl(&Panel::Calibrate)},
      {"CheckAppUpdate", bind(*this, &App::CheckAppUpdate)},
      {"CheckUpdates", bind(*this, &App::CheckUpdates)},
      {"CalibrateManual", ctl(&Panel::CalibrateManual)},
      {"CancelSearch", ctl(&Panel::CancelSearch)},
      {"ChoosePackage", bind(*this, &App::ChoosePackage)},
      {"CloseCover", ctl(&Panel::CloseCover)},
      {"Command", ctl(&Panel::Command)},
      {"ConnectDevice", ctl(&Panel::ConnectDevice)},
      {"ConnectRoute", ctl(&Panel::ConnectRoute)},
      {"Debug", ctl(&Panel::Debug)},
      {"Device", ctl(&Panel::Device)},
      {"Devices", ctl(&Panel::Devices)},
      {"Disconnect", ctl(&Panel::Disconnect)},
      {"DownloadUpdate", bind(*this, &App::DownloadUpdate)},
      {"Forget", ctl(&Panel::Forget)},
      {"GetStatus", bind(*this, &App::GetStatus)},
      {"Info", bind(*this, &App::Info)},
      {"LightOff", ctl(&Panel::LightOff)},
      {"LightOn", ctl(&Panel::LightOn)},
      {"OpenAppInstaller", bind(*this, &App::OpenAppInstaller)},
      {"NetSearchState", ctl(&Panel::NetSearchState)},
      {"OpenCover", ctl(&Panel::OpenCover)},
      {"OpenDownloadPage", bind(*this, &App::OpenDownloadPage)},
      {"OpenLogsFolder", bind(*this, &App::OpenLogsFolder)},
      {"Package", bind(*this, &App::Package)},
      {"Quit", bind(*this, &App::Quit)},
      {"ReadPresets", ctl(&Panel::ReadPresets)},
      {"ReadSettings", ctl(&Panel::ReadSettings)},
      {"Reboot", ctl(&Panel::Reboot)},
      {"Refresh", ctl(&Panel::Refresh)},
      {"ResetDefaults", ctl(&Panel::ResetDefaults)},
      {"SaveBackup", ctl(&Panel::SaveBackup)},
      {"SaveLog", bind(*this, &App::SaveLog)},
      {"SavePreset", ctl(&Panel::SavePreset)},
      {"SaveSettings", ctl(&Panel::SaveSettings)},
      {"SaveText", bind(*this, &App::SaveText)},
      {"SearchNetwork", ctl(&Panel::SearchNetwork)},
      {"SetBrightness", ctl(&Panel::SetBrightness)},
      {"SetHeater", ctl(&Panel::SetHeater)},
      {"SetSim", bind(*be_, &backend::Backend::SetSim)},
      {"SetUpdateSource", ctl(&Panel::SetUpdateSource)},
      {"SimControls", bind(*this, &App::SimControls)},
      {"Stop", ctl(&Panel::Stop)},
      {"UILog", bind(*this, &App::UILog)},
      {"UpdateSource", ctl(&Panel::UpdateSource)},
      // --- configuration files and support bundle ---
      {"ExportBackup", bind(*this, &App::ExportBackup)},
      {"MotorDebug", ctl(&Panel::MotorDebug)},
      {"ReadPanelBackup", ctl(&Panel::ReadPanelBackup)},
      {"RestoreBackup", bind(*this, &App::RestoreBackup)},
      {"SaveSupport", bind(*this, &App::SaveSupport)},
      {"ExportConfiguration", bind(*this, &App::ExportConfiguration)},
      {"PreflightConfiguration", bind(*this, &App::PreflightConfiguration)},
      {"RestoreConfiguration", bind(*this, &App::RestoreConfiguration)},
      {"CancelRestore", bind(*this, &App::CancelRestore)},
      // The update plan, the update entry and the restore of its settings.
      {"Flash", kept("update", ctl(&Panel::Flash))},
      {"Plan", ctl(&Panel::Plan)},
      {"RestoreSettings", ctl(&Panel::RestoreSettings)},
      // Panel recovery through the boot drive.
      {"Recover", kept("recovery", ctl(&Panel::Recover))},
      {"RecoveryImage", ctl(&Panel::RecoveryImage)},
      {"Target", ctl(&Panel::Target)},
      // The combined install with the page's choices.
      {"FlashSystem", kept("system", ctl(&Panel::FlashSystem))},
      // The Wi-Fi module of the connected panel.
      {"ModuleOp", ctl(&Panel::ModuleOp)},
      {"ModuleSettings", ctl(&Panel::ModuleSettings)},
      {"ModuleState", ctl(&Panel::ModuleState)},
      {"RevealAPPassword", ctl(&Panel::RevealAPPassword)},
      {"SaveModuleRecording", bind(*this, &App::SaveModuleRecording)},
      // Module recovery over the ESP32 boot loader.
      {"ModulePorts", ctl(&Panel::ModulePorts)},
      {"RecoverModule", kept("module", ctl(&Panel::RecoverModule))},
      // What a page loaded again shows of the install or recovery.
      {"Run", Operation{[this](const base::Json& args) { return runView(args); }, 1, false}},
  };
}

// --- the install or recovery a page shows ---

void App::runProgress(const core::FlashEvent& event) { run_.Event(event); }

wl::CallResult App::runKept(const char* kind, const wl::Handler& run, const base::Json& args) {
  base::Json device = nullptr;
  if (auto p = panel()) {
    if (auto info = (*p)->Device()) device = *info;
  }
  const std::uint64_t id = run_.Begin(kind, std::move(device));
  if (id == 0) return run(args);  // another runs: the controller refuses this one
  // An exception ends the run with the text the window gives the page for
  // it, so that a page loaded later shows the same end.
  wl::CallResult answer;
  try {
    answer = run(args);
  } catch (const std::exception& e) {
    answer = wl::CallResult{nullptr, std::string(e.what())};
  } catch (...) {
    answer = wl::CallResult{nullptr, std::string("the operation failed")};
  }
  run_.End(id, answer);
  return answer;
}

wl::CallResult App::runView(const base::Json& args) {
  // The page names the run whose end it has shown and whose offers it has
  // settled; anything else names none.
  if (args.is_array() && !args.empty() && args[0].is_number_unsigned()) run_.Taken(args[0].get<std::uint64_t>());
  return wl::CallResult{run_.View(), std::nullopt};
}

// --- with no controller yet ---

core::Status App::GetStatus() {
  auto p = panel();
  if (!p) return panel::NoDeviceStatus();
  return (*p)->Status();
}

// --- the host backend ---

std::optional<std::vector<core::SimControl>> App::SimControls() {
  auto controls = be_->SimControls();
  if (controls.empty()) return std::nullopt;
  return controls;
}

// --- the shell's own ---

base::Json App::Info() {
  (void)started();
  return base::Json{
      {"version", kVersion},
      {"backend", be_->Name()},
      {"sim", false},
      {"dataDir", dataDir()},
      {"os", "linux"},
      {"defaultRepository", std::string(kUpdateServerRoot)},
      {"trust", sysbundle::TrustRing()},
      {"edition", ""},
  };
}

base::Status App::OpenLogsFolder() {
  (void)started();
  std::string dir = dataDir();
  if (dir.empty()) return base::Error("no data folder");
  std::string folder = dir + "/logs";
  if (auto st = MakeDirs(folder, 0700); !st) return st;
  return opts_.openFolder(folder);
}

base::Status App::OpenDownloadPage(std::string address) {
  auto p = panel();
  bool offered = p && (*p)->IsOfferedInstaller(address);
  if (!offered && !IsMakerPage(address)) return base::Errorf("refusing to open %s", address);
  auto ctx = started();
  if (!ctx) return ctx.error();
  (*ctx)->OpenURL(address);
  return base::Ok();
}

void App::Quit() {
  if (auto ctx = started()) (*ctx)->Quit();
}

// --- the Wi-Fi module ---

base::Result<bool> App::SaveModuleRecording() {
  auto p = panel();
  if (!p) return p.error();
  auto recording = (*p)->ModuleRecording();
  if (!recording) return recording.error();
  return saveChosen("kr4-module-recording-" + FileStamp(opts_.now()) + ".json", base::Dump(*recording, 2));
}

base::Status App::SaveText(std::string name, std::string text) {
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto saved = saveChosen(name, crlf);
  if (!saved) return saved.error();
  return base::Ok();
}

}  // namespace app
