// The update source, the update checks and the firmware download.
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "base/digest.h"
#include "base/file_io.h"
#include "base/format.h"
#include "panel/newer_version.h"
#include "panel/panel.h"
#include "sysbundle/version.h"

namespace panel {

namespace {

// Each update check gets a context with this timeout. Downloads use the longer kDownloadLimit
// because they carry a whole firmware image.
constexpr auto kCheckLimit = std::chrono::seconds(20);
constexpr auto kDownloadLimit = std::chrono::seconds(180);
// "update-source.json" holds two short texts.
constexpr std::size_t kLargestSourceFile = 64 * 1024;

// Shown when the source file exists but cannot be read, parsed or normalised; the default source
// set at the start of loadUpdateSource stays in effect.
constexpr const char* kSourceWarning = "Could not load update settings. Using the production repository.";

// Returns the text after the last '/', or the whole string when there is none; "a/b/kr4.vjk" gives
// "kr4.vjk". DownloadUpdate passes this name to LoadPackage.
std::string baseName(const std::string& location) {
  auto slash = location.rfind('/');
  return slash == std::string::npos ? location : location.substr(slash + 1);
}

}  // namespace

// A writer-preferring lock means a waiting SetUpdateSource stops new DownloadUpdate readers from
// getting in. The attribute object is only needed while the lock is set up, so it is destroyed
// straight after.
UpdateLock::UpdateLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&rw_, &attr);
  pthread_rwlockattr_destroy(&attr);
}
UpdateLock::~UpdateLock() { pthread_rwlock_destroy(&rw_); }
void UpdateLock::lock() { pthread_rwlock_wrlock(&rw_); }
// One unlock serves both modes, because pthread_rwlock_unlock releases whichever hold the caller
// has.
void UpdateLock::unlock() { pthread_rwlock_unlock(&rw_); }
void UpdateLock::lock_shared() { pthread_rwlock_rdlock(&rw_); }
void UpdateLock::unlock_shared() { pthread_rwlock_unlock(&rw_); }

std::string sha(std::string_view bytes) { return base::Sha256Hex(bytes); }

// The default source is published first, so every early return leaves the default in place. Only a
// file that plainly does not exist (ENOENT) is silent. Any other read failure, bad JSON, a member
// of the wrong type (the exception is caught) or a source Normalize rejects leads to the warning.
void Panel::loadUpdateSource() {
  {
    std::lock_guard lock(mu_);
    upd_.source = online::DefaultSource();
  }
  if (dataDir_.empty()) return;
  base::FileRead read = base::ReadRegularNoFollow(dataDir_ + "/" + kUpdateSourceFile, kLargestSourceFile);
  if (read.state == base::ReadState::Missing && read.err == ENOENT) return;
  std::optional<online::Source> loaded;
  if (read.state == base::ReadState::Read) {
    base::Json doc = base::Json::parse(read.bytes, nullptr, false);
    try {
      if (!doc.is_discarded()) {
        if (auto norm = online::Source::Normalize(doc.get<online::Source>())) loaded = *norm;
      }
    } catch (const base::Json::exception&) {
    }
  }
  if (!loaded) {
    ctl_.info("warn", kSourceWarning);
    return;
  }
  // The loaded source replaces the default only after it has passed every check.
  std::lock_guard lock(mu_);
  upd_.source = *loaded;
}

online::Source Panel::UpdateSource() const {
  std::lock_guard lock(mu_);
  return upd_.source;
}

void Panel::SetUpdateTransport(online::Transport http) {
  std::lock_guard lock(mu_);
  upd_.http = std::move(http);
}

// The source is normalised before the comparison, so an equivalent source does not rewrite the
// file or clear the findings. The exclusive update lock waits for running downloads to finish. A
// failed write returns the error and leaves the source in memory unchanged; a failed mkdir is
// ignored, and the write then reports any problem.
base::Result<online::Source> Panel::SetUpdateSource(online::Source source) {
  auto norm = online::Source::Normalize(source);
  if (!norm) return norm.error();
  // The update lock alone serialises source changes: the file is compared
  // and written under it, the controller's mutex only publishes.
  std::unique_lock writer(upd_.updateMu);
  // UpdateSource takes mu_ while updateMu is held, which follows the stated lock order.
  if (UpdateSource() == *norm) return *norm;
  if (!dataDir_.empty()) {
    ::mkdir(dataDir_.c_str(), 0700);
    if (auto st = writeFileAtomic(dataDir_ + "/" + kUpdateSourceFile, base::Dump(base::Json(*norm))); !st) {
      return st.error();
    }
  }
  std::lock_guard lock(mu_);
  upd_.source = *norm;
  // Bumping checkID makes a CheckUpdates that is still running discard its result. Clearing
  // appPage and the manifest stops findings from the old source from being offered or downloaded.
  ++upd_.checkID;
  upd_.appPage.clear();
  upd_.manifest.reset();
  return *norm;
}

// An empty address is never accepted, even when no installer has been offered and appPage is
// empty.
bool Panel::IsOfferedInstaller(const std::string& address) const {
  std::lock_guard lock(mu_);
  return !address.empty() && address == upd_.appPage;
}

// The check takes a new ID, records the source and clears the manifest under the mutex, then calls
// the backend without holding it. When there is no catalog, it returns a check that holds only
// Current, with every flag false.
base::Result<core::UpdateCheck> Panel::CheckUpdates(std::string appVersion) {
  online::Context ctx = online::Context().WithTimeout(kCheckLimit);
  std::uint64_t id = 0;
  online::Source source;
  {
    std::lock_guard lock(mu_);
    id = ++upd_.checkID;
    source = upd_.source;
    upd_.manifest.reset();
  }
  core::UpdateCheck check;
  check.Current = appVersion;
  auto cat = be_->CheckUpdates(ctx, source);
  if (!cat) {
    if (base::Is(cat.error(), online::ErrNoCatalog)) return check;
    return cat.error();
  }
  core::UpdateManifest um;
  um.Release = cat->Rel.Version;
  um.Sequence = cat->Rel.Sequence;
  // Firmware notes fall back to the release notes when the firmware entry has none.
  if (auto fw = cat->Firmware()) {
    um.FwVersion = fw->FirmwareVersion();
    if (auto it = fw->Versions.find("esp"); it != fw->Versions.end()) um.EspVersion = it->second;
    um.FwNotes = fw->Notes.empty() ? cat->Rel.Notes : fw->Notes;
    um.FwURL = fw->URL;
    um.FwSize = fw->Size;
    um.FwSHA256 = fw->SHA256;
  }
  if (auto app = cat->ControlPanel()) {
    um.AppVersion = app->Version;
    um.AppPage = app->URL;
    um.AppNotes = app->Notes;
  }
  std::string fwInstalled, espInstalled;
  bool loaded = false;
  {
    std::lock_guard lock(mu_);
    // If another check started or the source changed while the backend was working, this result is
    // dropped instead of overwriting newer findings.
    if (upd_.checkID != id || !(upd_.source == source)) return base::Error("update check superseded");
    upd_.manifest = um;
    if (auto dev = ctl_.deviceInfoLocked()) {
      fwInstalled = dev->Firmware;
      espInstalled = dev->ModuleVersion;
    }
    // True only when a package is loaded and its digest equals the offered firmware's; an empty
    // offered digest never counts.
    loaded = pkg_ && !um.FwSHA256.empty() && pkg_->SHA256 == um.FwSHA256;
  }
  // An unknown installed version never counts as out of date; otherwise sysbundle::Select decides.
  auto newer = [](const std::string& installed, const std::string& offered) {
    return !installed.empty() && sysbundle::Select(installed, offered, false) == sysbundle::Selection::install;
  };
  check.PanelNewer = newer(fwInstalled, um.FwVersion);
  check.ModuleNewer = newer(espInstalled, um.EspVersion);
  check.FwNewer = check.PanelNewer || check.ModuleNewer;
  check.AppNewer = !um.AppVersion.empty() && NewerVersion(um.AppVersion, appVersion);
  check.AppVersion = um.AppVersion;
  check.AppPage = um.AppPage;
  check.AppNotes = um.AppNotes;
  check.FwVersion = um.FwVersion;
  check.FwNotes = um.FwNotes;
  check.FwSize = um.FwSize;
  check.EspVersion = um.EspVersion;
  check.FwLoaded = loaded;
  return check;
}

// Unlike CheckUpdates, this neither takes a check ID nor touches the manifest. appPage is cleared
// on every successful answer and set only when the offered installer is newer, so
// IsOfferedInstaller accepts only that address. When the backend offers no installer, the check
// holds only Current.
base::Result<core::UpdateCheck> Panel::CheckAppUpdate(std::string appVersion) {
  online::Context ctx = online::Context().WithTimeout(kCheckLimit);
  online::Source source = UpdateSource();
  auto installer = be_->CheckAppUpdate(ctx, source);
  if (!installer) return installer.error();
  core::UpdateCheck check;
  check.Current = appVersion;
  std::lock_guard lock(mu_);
  if (!(upd_.source == source)) return base::Error("update source changed");
  upd_.appPage.clear();
  if (*installer) {
    const online::Artifact& a = **installer;
    check.AppVersion = a.Version;
    check.AppNotes = a.Notes;
    check.AppNewer = NewerVersion(a.Version, appVersion);
    if (check.AppNewer) {
      check.AppPage = a.URL;
      upd_.appPage = a.URL;
    }
  }
  return check;
}

// The shared update lock is held through the cache read and the whole network download, so a
// source change waits for it. Several downloads can hold the lock at once. The release comes from
// the last CheckUpdates; without a firmware address, the download asks for a check first.
base::Result<core::PackageView> Panel::DownloadUpdate(const online::Progress& progress) {
  std::shared_lock reader(upd_.updateMu);
  online::Source source;
  std::optional<core::UpdateManifest> release;
  {
    std::lock_guard lock(mu_);
    source = upd_.source;
    release = upd_.manifest;
  }
  if (!release || release->FwURL.empty()) return base::Error("check for updates first");
  const std::string name = baseName(release->FwURL);
  std::string cacheDir, cached;
  if (!dataDir_.empty()) {
    cacheDir = dataDir_ + "/downloads";
    cached = cacheDir + "/" + release->FwSHA256 + ".vjk";
    // Only a file of exactly the release's size is read, and only one whose
    // digest matches is opened, through the full package check.
    if (release->FwSize > 0 && release->FwSize <= online::kFirmwareLimit) {
      base::FileRead read = base::ReadRegularNoFollow(cached, static_cast<std::size_t>(release->FwSize));
      if (read.state == base::ReadState::Read && static_cast<std::int64_t>(read.bytes.size()) == release->FwSize &&
          sha(read.bytes) == release->FwSHA256) {
        // A cache hit skips the network completely but still goes through LoadPackage.
        return LoadPackage(name, std::move(read.bytes));
      }
    }
  }
  online::Context ctx = online::Context().WithTimeout(kDownloadLimit);
  auto bytes = be_->Download(ctx, source, release->FwURL, progress);
  if (!bytes) return bytes.error();
  // Size and digest must both match before anything is loaded.
  if (static_cast<std::int64_t>(bytes->size()) != release->FwSize || sha(*bytes) != release->FwSHA256) {
    return base::Error(
        "the download is damaged (size or SHA-256 does not match the release information); nothing was loaded");
  }
  // The bytes are moved into LoadPackage, so a copy is kept for the cache, and only when there is
  // a cache folder.
  std::string copy = cacheDir.empty() ? std::string() : *bytes;
  auto view = LoadPackage(name, std::move(*bytes));
  if (!view) return view.error();
  // The cache is written only after LoadPackage accepts the package. mkdir and write failures are
  // ignored, so a cache problem never fails the update.
  if (!cacheDir.empty()) {
    ::mkdir(cacheDir.c_str(), 0700);
    (void)writeFileAtomic(cached, copy);
  }
  return view;
}

}  // namespace panel
