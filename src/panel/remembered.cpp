// Remembered devices: loading, saving and recording connections.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/text.h"
#include "panel/panel.h"

namespace panel {

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace

void Panel::loadKnown() {
  std::unique_lock lock(mu_);
  known_.clear();
  if (dataDir_.empty()) return;
  const std::string path = dataDir_ + "/" + kKnownFile;
  auto text = ReadFile(path);
  if (!text) return;
  auto file = decodeKnown(*text);
  if (!file) {
    std::error_code ec;
    std::filesystem::rename(path, path + ".bad-" + LocalStamp(), ec);
    return;
  }
  if (file->migrated) {
    (void)writeFileAtomic(path + ".v1", *text);
  }
  for (Known& k : file->records) {
    migrateKnown(k);
    if (!knownIDValid(k.ID)) continue;
    if (auto it = known_.find(k.ID); it != known_.end()) {
      mergeKnown(it->second, k);
    } else {
      known_.emplace(k.ID, std::move(k));
    }
  }
  if (file->migrated) {
    auto warning = saveKnownLocked();
    lock.unlock();
    warnLater(warning);
  }
}

std::optional<std::string> Panel::saveKnownLocked() {
  if (dataDir_.empty()) return std::nullopt;
  ::mkdir(dataDir_.c_str(), 0700);
  if (auto st = writeFileAtomic(dataDir_ + "/" + kKnownFile, encodeKnown(known_)); !st) {
    return "devices.json could not be saved: " + st.error().text();
  }
  return std::nullopt;
}

void Panel::warnLater(const std::optional<std::string>& warning) {
  if (warning) info("warn", *warning);
}

std::string Panel::remember(const core::DeviceInfo& info, const std::string& route, const std::string& address) {
  std::unique_lock lock(mu_);
  const std::string card = info.PanelSerial.empty() ? info.ID : panelID(info.PanelSerial);
  auto [it, created] = known_.try_emplace(card);
  Known& k = it->second;
  if (created) {
    k.ID = card;
    k.Module = "unknown";
  }
  if (info.ID != card) {
    if (auto old = known_.find(info.ID); old != known_.end()) {
      mergeKnown(k, old->second);
      known_.erase(old);
    }
  }
  if (!info.ModuleID.empty()) {
    if (auto old = known_.find("wifi:" + base::text::ToUpper(info.ModuleID)); old != known_.end() && old->first != card) {
      mergeKnown(k, old->second);
      known_.erase(old);
    }
  }
  k.Serial = info.PanelSerial;
  k.Label = info.Label;
  k.Product = info.Product;
  k.Firmware = info.Firmware;
  if (!info.Name.empty()) k.Name = info.Name;
  k.Last = NowRFC3339();
  k.Route = route;
  if (route == "usb") k.Port = address;
  if (route == "wifi") k.Host = address;
  if (!info.ModuleID.empty()) k.ModuleID = info.ModuleID;
  if (route == "wifi" || info.Accessory == "WIFI" || !info.ModuleID.empty()) k.Module = "expected";
  auto warning = saveKnownLocked();
  lock.unlock();
  warnLater(warning);
  return card;
}

void Panel::Forget(const std::string& id) {
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    known_.erase(id);
    warning = saveKnownLocked();
  }
  warnLater(warning);
}

base::Status Panel::SetModuleExpectation(const std::string& id, const std::string& value) {
  if (value != "unknown" && value != "not_fitted" && value != "expected") {
    return base::Errorf("invalid module expectation %q", value);
  }
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    auto it = known_.find(id);
    if (it == known_.end()) return base::Error("connect to this panel once first");
    it->second.Module = value;
    warning = saveKnownLocked();
  }
  warnLater(warning);
  return base::Ok();
}

}  // namespace panel
