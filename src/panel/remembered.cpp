// Remembered devices: loading, saving and recording connections.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "base/file_io.h"
#include "base/format.h"
#include "base/text.h"
#include "core/log_line.h"
#include "panel/registry.h"

namespace panel {

namespace {

// "devices.json" holds a few records; anything larger is not ours.
constexpr std::size_t kLargestKnownFile = 1 << 20;

// Local time as YYYYMMDD-HHMMSS, the suffix that keeps each set-aside copy of an unreadable
// devices.json apart from earlier ones.
std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace

Registry::Registry(std::mutex& mu, std::shared_ptr<backend::Backend> be, std::shared_ptr<Events> ev,
                   std::string dataDir)
    : mu_(mu), be_(std::move(be)), ev_(std::move(ev)), dataDir_(std::move(dataDir)) {}

// Records are cleared first, so an empty data folder or a missing or unreadable file leaves no
// records at all.
void Registry::load() {
  std::unique_lock lock(mu_);
  known_.clear();
  if (dataDir_.empty()) return;
  const std::string path = dataDir_ + "/" + kKnownFile;
  // A link, a FIFO, a device or a folder in its place counts as no file:
  // nothing is read, nothing waits and nothing is moved.
  base::FileRead read = base::ReadRegularNoFollow(path, kLargestKnownFile);
  // Any other state leaves the path untouched. TooLarge falls through with no decoded file, so an
  // oversized file is set aside like one that does not decode.
  if (read.state != base::ReadState::Read && read.state != base::ReadState::TooLarge) return;
  std::optional<KnownFile> file;
  if (read.state == base::ReadState::Read) file = decodeKnown(read.bytes);
  if (!file) {  // content that is not ours: set aside, start with no records
    (void)std::rename(path.c_str(), (path + ".bad-" + LocalStamp()).c_str());
    return;
  }
  // The bytes as read are kept beside it as ".v1" before the migrated form replaces them below; a
  // failed copy is ignored.
  if (file->migrated) {
    (void)writeFileAtomic(path + ".v1", read.bytes);
  }
  // Records with invalid ids are dropped, and two records with one id are merged with mergeKnown
  // rather than the later one winning.
  for (Known& k : file->records) {
    migrateKnown(k);
    if (!knownIDValid(k.ID)) continue;
    if (auto it = known_.find(k.ID); it != known_.end()) {
      mergeKnown(it->second, k);
    } else {
      known_.emplace(k.ID, std::move(k));
    }
  }
  // Only a migrated file is written back at load; the warning is logged after the mutex is
  // released.
  if (file->migrated) {
    auto warning = saveKnownLocked();
    lock.unlock();
    warnLater(warning);
  }
}

std::optional<std::string> Registry::saveKnownLocked() {
  if (dataDir_.empty()) return std::nullopt;
  ::mkdir(dataDir_.c_str(), 0700);
  if (auto st = writeFileAtomic(dataDir_ + "/" + kKnownFile, encodeKnown(known_)); !st) {
    return "devices.json could not be saved: " + st.error().text();
  }
  return std::nullopt;
}

void Registry::warnLater(const std::optional<std::string>& warning) {
  if (warning) ev_->Log(core::NewLogLine("warn", *warning));
}

// The card id is panelID of the panel serial when one is reported, else info.ID. A record kept
// under info.ID or under "wifi:" plus the upper-cased module id (ModuleID "a1b2" looks up
// "wifi:A1B2") is merged into the card's record and erased, so one panel keeps one record.
std::string Registry::remember(const core::DeviceInfo& info, const std::string& route, const std::string& address) {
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
  // The name is replaced only by a non-empty one; the port is updated only for "usb" and the host
  // only for "wifi", so each keeps its last value from its own route.
  if (!info.Name.empty()) k.Name = info.Name;
  k.Last = NowRFC3339();
  k.Route = route;
  if (route == "usb") k.Port = address;
  if (route == "wifi") k.Host = address;
  if (!info.ModuleID.empty()) k.ModuleID = info.ModuleID;
  // Any sign of the module marks it expected; nothing here sets it back, so a choice of
  // "not_fitted" is overwritten by the next such connection.
  if (route == "wifi" || info.Accessory == "WIFI" || !info.ModuleID.empty()) k.Module = "expected";
  auto warning = saveKnownLocked();
  lock.unlock();
  warnLater(warning);
  return card;
}

// The file is saved even when id had no record.
void Registry::Forget(const std::string& id) {
  std::optional<std::string> warning;
  {
    std::lock_guard lock(mu_);
    known_.erase(id);
    warning = saveKnownLocked();
  }
  warnLater(warning);
}

base::Status Registry::SetModuleExpectation(const std::string& id, const std::string& value) {
  // Only these three values are accepted, and only for a panel that already has a record.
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

bool Registry::explicitUSB(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = known_.find(id);
  return it != known_.end() && it->second.Explicit && it->second.Route == "usb";
}

// Nothing is written when the record already says explicit by this route, so a repeated connection
// causes no save.
std::optional<std::string> Registry::markExplicitLocked(const std::string& cardID, const std::string& route) {
  auto it = known_.find(cardID);
  if (it == known_.end()) return std::nullopt;
  if (it->second.Explicit && it->second.Route == route) return std::nullopt;
  it->second.Explicit = true;
  it->second.Route = route;
  return saveKnownLocked();
}

// Module starts as "unknown" so a card without a record still carries a value; the remembered host
// replaces the address only for Wi-Fi, and the remembered name fills only an empty one.
core::DeviceInfo Registry::enrichLocked(core::DeviceInfo info, const std::string& cardID) const {
  info.CardID = cardID;
  info.Module = "unknown";
  if (auto it = known_.find(cardID); it != known_.end()) {
    const Known& k = it->second;
    if (info.Conn == core::ConnKind::WiFi && !k.Host.empty()) info.Address = k.Host;
    if (!k.Module.empty()) info.Module = k.Module;
    if (info.Name.empty()) info.Name = k.Name;
  }
  return info;
}

}  // namespace panel
