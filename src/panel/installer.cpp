// The program installer download: the offered AppImage, proved against the
// signed program catalogue and its own signature, stored in the data folder
// and handed to the shell's restart step.
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include <cerrno>

#include "base/errno_text.h"
#include "base/format.h"
#include "panel/newer_version.h"
#include "panel/panel.h"
#include "sysbundle/signature.h"

namespace panel {

namespace {

// One timeout covers the whole context: the catalogue lookup and both downloads share these 240
// seconds.
constexpr auto kInstallerLimit = std::chrono::seconds(240);
constexpr std::int64_t kLargestInstaller = 268435456;  // 256 MiB

}  // namespace

base::Status Panel::OpenAppInstaller(const std::string& appVersion, const std::string& address,
                                     const Restart& restart) {
  auto lease = ctl_.acquire(core::BusyLabel::DownloadingInstaller);
  if (!lease) return lease.error();
  // The shared lock on updateMu is held to the end, so anything that takes it exclusively waits
  // until this install attempt returns.
  std::shared_lock reader(upd_.updateMu);
  if (!IsOfferedInstaller(address)) return base::Error("check for an app update again");
  online::Source source;
  online::Transport http;
  {
    std::lock_guard lock(mu_);
    source = upd_.source;
    http = upd_.http;
  }
  online::Context ctx = online::Context().WithTimeout(kInstallerLimit);
  online::Client client = online::New(ua_, http).For(source, "control-panel");
  auto found = client.Desktop(ctx, "linux", "amd64");
  if (!found) return found.error();
  // The catalogue is read again and must name the same address with a version newer than
  // appVersion; an empty answer counts as a change.
  if (!*found || (*found)->URL != address || !NewerVersion((*found)->Version, appVersion)) {
    return base::Error("the offered installer changed; check again");
  }
  const online::Artifact installer = **found;
  if (!installer.URL.ends_with(".AppImage") || installer.Size > kLargestInstaller) {
    return base::Error("unexpected installer type or size");
  }
  std::string location = installer.URL;
  // Only a URL under the client's base is shortened to a relative path; any other URL is passed to
  // Download whole.
  if (location.starts_with(client.Base)) location.erase(0, client.Base.size());
  auto bytes = client.Download(ctx, location, installer.Size, nullptr);
  if (!bytes) return bytes.error();
  // Size and SHA-256 are checked against the catalogue before the detached signature is fetched
  // and checked.
  if (static_cast<std::int64_t>(bytes->size()) != installer.Size || sha(*bytes) != installer.SHA256) {
    return base::Error("installer differs from the signed catalog");
  }
  auto sig = client.Download(ctx, location + ".sig", online::kSignatureLimit, nullptr);
  if (!sig) return base::Errorf("download AppImage signature: %w", sig.error());
  if (auto st = sysbundle::VerifySignature(*bytes, *sig); !st) {
    return base::Errorf("verify AppImage signature: %w", st.error());
  }
  if (dataDir_.empty()) return base::Error("application data directory unavailable");
  // The folder's name is the checked digest and the file's carries the
  // checked version, so neither can leave the downloads folder.
  std::string folder;
  // Each level is created in turn with mode 0700, and one that already exists is accepted.
  for (const std::string& part : {dataDir_, std::string("/downloads"), std::string("/control-panel"),
                                  "/" + installer.SHA256}) {
    folder += part;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Errorf("mkdir %s: %s", folder, base::ErrnoText(errno));
    }
  }
  const std::string path = folder + "/KR4-ControlPanel-" + installer.Version + ".AppImage";
  if (auto st = writeFileAtomic(path, *bytes); !st) return st;
  // The restart step receives the written path, and its status is returned.
  return restart(path);
}

}  // namespace panel
