// The update entry, the settings snapshot written before an update, the
// wait for the panel's port across a restart, and the restore of the last
// update's settings.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "base/errno_text.h"
#include "base/format.h"
#include "panel/known.h"
#include "panel/panel.h"
#include "panel/snapshot_file.h"

namespace panel {

namespace {

// How often the port list is read while the port should vanish, and while
// it should come back; how long a port that is back is given to settle.
constexpr auto kVanishEvery = std::chrono::milliseconds(250);
constexpr auto kReturnEvery = std::chrono::milliseconds(400);
constexpr auto kSettle = std::chrono::milliseconds(600);

// The folder is created owner-only (0700). An existing folder counts as success, and any other
// failure returns the errno text.
base::Status makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Errorf("mkdir %s: %s", path, base::ErrnoText(errno));
  }
  return base::Ok();
}

}  // namespace

// The serial is cut to kSnapshotSerialMax bytes, and each byte outside A–Z, a–z, 0–9, '_' and '-'
// becomes '_'. Example: "AB:12" gives "AB_12". A multibyte character becomes several underscores,
// and an empty serial gives "kr4".
std::string snapshotSerial(std::string_view serial) {
  std::string out;
  for (char c : serial.substr(0, kSnapshotSerialMax)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
    out += keep ? c : '_';
  }
  if (out.empty()) out = "kr4";
  return out;
}

// The timestamp is local time, giving names like serial-YYYYMMDD-HHMMSS-settings.json.
std::string snapshotName(std::string_view serial, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return snapshotSerial(serial) + "-" + stamp + "-settings.json";
}

// The data folder is made before its backups folder because mkdir creates one level at a time. The
// snapshot is written atomically as JSON indented by 2, and the path is returned.
base::Result<std::string> Panel::saveSnapshot(const session::Snapshot& snapshot) {
  if (dataDir_.empty()) return base::Error("no data folder");
  const std::string folder = dataDir_ + "/" + kBackupsFolder;
  if (auto st = makeFolder(dataDir_); !st) return st.error();
  if (auto st = makeFolder(folder); !st) return st.error();
  const std::string path = folder + "/" + snapshotName(snapshot.Serial, std::time(nullptr));
  if (auto st = writeFileAtomic(path, base::Dump(base::Json(snapshot), 2)); !st) return st.error();
  return path;
}

// With vanishFirst set, it first waits for the port to disappear, so a port still listed before
// the restart is not taken as its return. Both phases share one deadline. Once the port is back,
// it waits kSettle before returning true.
bool Panel::waitPort(const std::string& cardID, base::Clock::Duration limit, bool vanishFirst) {
  const auto deadline = clock_.Now() + limit;
  if (vanishFirst) {
    while (clock_.Now() < deadline && reg_.portFor(cardID)) clock_.Sleep(kVanishEvery);
  }
  while (clock_.Now() < deadline) {
    if (reg_.portFor(cardID)) {
      clock_.Sleep(kSettle);
      return true;
    }
    clock_.Sleep(kReturnEvery);
  }
  return false;
}

// This needs a USB session. The snapshot is read under mu_, and the busy label is taken only after
// a snapshot is found.
core::Outcome<core::SaveResult> Panel::RestoreSettings() {
  auto sess = ctl_.usb();
  if (!sess) return sess.error();
  std::optional<session::Snapshot> snapshot;
  {
    std::lock_guard lock(mu_);
    snapshot = ctl_.updateSnapshotLocked();
  }
  if (!snapshot) return base::Error("no settings backup from the last update on this connection");
  auto lease = ctl_.acquire(core::BusyLabel::RestoringSettings);
  if (!lease) return lease.error();
  return (*sess)->Restore(&*snapshot);
}

// Only packages with a Sys part are flashed, with the busy lease held throughout. Otherwise it
// returns the target's blocked reason or a request to choose a package.
base::Result<std::optional<core::FlashResult>> Panel::Flash(bool withoutBackup) {
  auto lease = ctl_.acquire(core::BusyLabel::FirmwareUpdate);
  if (!lease) return lease.error();
  std::shared_ptr<const fwpkg::Package> pkg = LoadedPackage();
  if (pkg && pkg->Sys) {
    return flashSystemOwned(core::FlashOptions{.WithoutBackup = withoutBackup});
  }
  core::FirmwareTarget target = Target();
  if (!target.Blocked.empty()) return base::Error(target.Blocked);
  return base::Error("choose a firmware package first");
}

}  // namespace panel
