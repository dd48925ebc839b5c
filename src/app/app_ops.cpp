// The operations the page calls: the shell's own and those forwarded to the
// panel controller.
#include "app/addresses.h"
#include "app/app.h"
#include "app/files.h"
#include "app/version.h"
#include "base/format.h"

namespace app {

std::map<std::string, Operation> App::Operations() {
  return {
      {"Calibrate", bind(*this, &App::Calibrate)},
      {"CalibrateManual", bind(*this, &App::CalibrateManual)},
      {"CloseCover", bind(*this, &App::CloseCover)},
      {"Command", bind(*this, &App::Command)},
      {"ConnectDevice", bind(*this, &App::ConnectDevice)},
      {"ConnectRoute", bind(*this, &App::ConnectRoute)},
      {"Debug", bind(*this, &App::Debug)},
      {"Device", bind(*this, &App::Device)},
      {"Devices", bind(*this, &App::Devices)},
      {"Disconnect", bind(*this, &App::Disconnect)},
      {"Forget", bind(*this, &App::Forget)},
      {"GetStatus", bind(*this, &App::GetStatus)},
      {"Info", bind(*this, &App::Info)},
      {"LightOff", bind(*this, &App::LightOff)},
      {"LightOn", bind(*this, &App::LightOn)},
      {"OpenCover", bind(*this, &App::OpenCover)},
      {"OpenDownloadPage", bind(*this, &App::OpenDownloadPage)},
      {"OpenLogsFolder", bind(*this, &App::OpenLogsFolder)},
      {"Quit", bind(*this, &App::Quit)},
      {"ReadPresets", bind(*this, &App::ReadPresets)},
      {"ReadSettings", bind(*this, &App::ReadSettings)},
      {"Reboot", bind(*this, &App::Reboot)},
      {"Refresh", bind(*this, &App::Refresh)},
      {"ResetDefaults", bind(*this, &App::ResetDefaults)},
      {"SaveBackup", bind(*this, &App::SaveBackup)},
      {"SaveLog", bind(*this, &App::SaveLog)},
      {"SavePreset", bind(*this, &App::SavePreset)},
      {"SaveSettings", bind(*this, &App::SaveSettings)},
      {"SaveText", bind(*this, &App::SaveText)},
      {"SetBrightness", bind(*this, &App::SetBrightness)},
      {"SetHeater", bind(*this, &App::SetHeater)},
      {"SetSim", bind(*this, &App::SetSim)},
      {"SimControls", bind(*this, &App::SimControls)},
      {"Stop", bind(*this, &App::Stop)},
      {"UILog", bind(*this, &App::UILog)},
  };
}

// --- forwarded to the panel controller ---

base::Result<std::string> App::Calibrate() { return forward(&panel::Panel::Calibrate); }

base::Status App::CalibrateManual(int opened, int closed) {
  return forward(&panel::Panel::CalibrateManual, opened, closed);
}

base::Status App::CloseCover() { return forward(&panel::Panel::CloseCover); }

base::Result<std::string> App::Command(std::string cmd) { return forward(&panel::Panel::Command, cmd); }

base::Result<std::string> App::Debug() { return forward(&panel::Panel::Debug); }

base::Result<std::optional<core::DeviceInfo>> App::ConnectDevice(std::string id) {
  auto p = panel();
  if (!p) return p.error();
  auto info = (*p)->ConnectDevice(id);
  if (!info) return info.error();
  return std::optional<core::DeviceInfo>(*info);
}

base::Result<std::optional<core::DeviceInfo>> App::ConnectRoute(std::string id, std::string route) {
  auto p = panel();
  if (!p) return p.error();
  auto info = (*p)->ConnectRoute(id, route);
  if (!info) return info.error();
  return std::optional<core::DeviceInfo>(*info);
}

base::Result<std::vector<core::DeviceCard>> App::Devices() { return forward(&panel::Panel::Devices); }

void App::Forget(std::string id) {
  if (auto p = panel()) (*p)->Forget(id);
}

std::optional<core::DeviceInfo> App::Device() {
  auto p = panel();
  if (!p) return std::nullopt;
  return (*p)->Device();
}

void App::Disconnect() {
  if (auto p = panel()) (*p)->Disconnect();
}

core::Status App::GetStatus() {
  auto p = panel();
  if (!p) return panel::NoDeviceStatus();
  return (*p)->Status();
}

base::Status App::LightOff() { return forward(&panel::Panel::LightOff); }

base::Result<bool> App::LightOn(int brightness, bool closeFirst) {
  return forward(&panel::Panel::LightOn, brightness, closeFirst);
}

base::Status App::OpenCover() { return forward(&panel::Panel::OpenCover); }

base::Result<core::Presets> App::ReadPresets() { return forward(&panel::Panel::ReadPresets); }

base::Result<core::Settings> App::ReadSettings() { return forward(&panel::Panel::ReadSettings); }

base::Status App::Reboot() { return forward(&panel::Panel::Reboot); }

base::Result<core::Settings> App::ResetDefaults() { return forward(&panel::Panel::ResetDefaults); }

// The page sees a save that failed part-way as failed: its answer is the error.
template <class T>
static base::Result<std::optional<T>> settled(core::Outcome<T> out) {
  if (!out.ok()) return out.error.error();
  return std::move(out.value);
}

base::Result<std::optional<core::PresetResult>> App::SavePreset(core::PresetEdit edit) {
  return settled(forward(&panel::Panel::SavePreset, edit));
}

base::Result<std::optional<core::SaveResult>> App::SaveSettings(core::Settings settings) {
  return settled(forward(&panel::Panel::SaveSettings, settings));
}

void App::Refresh() {
  if (auto p = panel()) (*p)->Refresh();
}

base::Status App::SaveBackup() { return forward(&panel::Panel::SaveBackup); }

base::Status App::SetBrightness(int brightness) { return forward(&panel::Panel::SetBrightness, brightness); }

base::Status App::SetHeater(int mode) { return forward(&panel::Panel::SetHeater, mode); }

base::Status App::Stop() { return forward(&panel::Panel::Stop); }

// --- the host backend ---

void App::SetSim(std::string key, bool on) { be_->SetSim(key, on); }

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
      {"trust",
       base::Json{{"production", base::Json::array()}, {"development", false}, {"local", base::Json::array()}}},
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
  if (!IsMakerPage(address)) return base::Errorf("refusing to open %s", address);
  auto ctx = started();
  if (!ctx) return ctx.error();
  (*ctx)->OpenURL(address);
  return base::Ok();
}

void App::Quit() {
  if (auto ctx = started()) (*ctx)->Quit();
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
