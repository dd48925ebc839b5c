/*
 * Carries out the module reinstall over an open boot-loader connection and names its settings
 * backup. Install validates the bundle, reads the settings region, creates a private folder with
 * makeFolder and saves the bytes with writeNew under the name from BackupName. It then writes each
 * image in kRoles order and compares the boot loader's MD5 with the image's own. Progress is a
 * share of the bytes of every image outside the rp-application and rp-recovery roles, and the
 * Closer guard releases the port on every return.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "base/digest.h"
#include "base/errno_text.h"
#include "base/format.h"
#include "base/text.h"
#include "esprecover/esprecover.h"

namespace esprecover {
namespace {

// The images are written in this order; the OTA data, which makes the new
// application the one that starts, comes last.
constexpr std::array<std::string_view, 4> kRoles = {"bootloader", "partition-table", "application", "ota-data"};

base::Error systemError(int err) { return base::Error(base::ErrnoText(err)); }

// Makes the folder and its missing parents with mode 0700, and keeps the
// folder itself private.
base::Status makeFolder(const std::string& folder) {
  if (folder.empty()) return base::Error("no data folder to keep the settings backup in");
  std::error_code ec;
  std::filesystem::path path(folder);
  std::filesystem::path built;
  // Each path component is created in turn, and EEXIST is accepted, so existing parents and an
  // existing folder are left in place; mode 0700 applies only to folders created here.
  for (const auto& piece : path) {
    built /= piece;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return systemError(errno);
  }
  // O_NOFOLLOW fails the open if the final component is a symbolic link, and O_DIRECTORY fails it
  // if the path is not a folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError(errno);
  struct stat st {};
  base::Status out = base::Ok();
  if (::fstat(fd, &st) != 0) {
    out = systemError(errno);
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    out = systemError(errno);
  }
  ::close(fd);
  return out;
}

// Writes a new file: never over an existing one or through a link.
base::Status writeNew(const std::string& path, std::string_view data) {
  // O_CREAT with O_EXCL fails if anything already exists at the path, so the backup never replaces
  // another file, and the new file is readable only by its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return systemError(errno);
  std::size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried, and a write of zero bytes is treated as EIO so
    // the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before close so that success is reported only once the data is flushed; any error
  // removes the partial file before it is returned.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return systemError(err);
  }
  return base::Ok();
}

}  // namespace

// Only colons are stripped from the MAC; the result is the MAC hex, a dash, an eight-digit date, a
// dash, a six-digit time and "-nvs.bin", in the form aabbccddeeff-YYYYMMDD-HHMMSS-nvs.bin.
std::string BackupName(std::string_view mac, std::time_t when) {
  std::string hex;
  for (char c : mac) {
    if (c != ':') hex.push_back(c);
  }
  // localtime_r fills the caller's struct in the local time zone instead of using shared static
  // storage.
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return hex + "-" + stamp + "-nvs.bin";
}

Installed Install(Target& target, const sysbundle::Bundle& bundle, const std::string& folder,
                  const InstallProgress& progress) {
  // The port is released on every way out; only the finished install resets the chip first.
  struct Closer {
    Target& t;
    ~Closer() { t.Close(); }
  } closer{target};
  // Percentages are computed in 64 bits and narrowed only when handed to the callback; an empty
  // callback is skipped.
  auto report = [&](std::int64_t percent, const std::string& text) {
    if (progress) progress(static_cast<int>(percent), text);
  };
  Installed out;
  // Nothing is read from or written to the module until the bundle's flash content passes
  // validation.
  if (auto st = bundle.ValidateFlashContent(); !st) {
    out.status = st.error();
    return out;
  }
  report(0, "Backing up the module's settings");
  // The settings are read before any write, so a failed read stops the install with the module's
  // flash untouched.
  auto settings = target.ReadFlash(kSettingsOffset, kSettingsSize);
  if (!settings) {
    out.status = base::Errorf("cannot back up the module's settings; nothing was written: %w", settings.error());
    return out;
  }
  if (auto st = makeFolder(folder); !st) {
    out.status = st.error();
    return out;
  }
  // The name has one-second resolution, so a second install within the same second would be
  // refused by writeNew's exclusive create.
  const std::string path = (std::filesystem::path(folder) / BackupName(target.MAC(), std::time(nullptr))).string();
  if (auto st = writeNew(path, *settings); !st) {
    out.status = base::Errorf("cannot save the settings backup: %w", st.error());
    return out;
  }
  // Set only once the backup is on disk, so every later failure carries the path.
  out.path = path;

  std::int64_t total = 0;
  for (const auto& im : bundle.Images) {
    if (im.Role != "rp-application" && im.Role != "rp-recovery") total += static_cast<std::int64_t>(im.Data.size());
  }
  // A bundle with no counted bytes is raised to 1 so the percentage divisions below never divide
  // by zero.
  if (total <= 0) total = 1;
  std::int64_t done = 0;
  // The outer loop fixes the write order; every image whose role matches is written, in bundle
  // order within a role.
  for (std::string_view role : kRoles) {
    const std::string name(role);
    for (const auto& im : bundle.Images) {
      if (im.Role != role) continue;
      report(done * 100 / total, "Writing and verifying " + name);
      const auto length = static_cast<std::int64_t>(im.Data.size());
      auto onWrite = [&](std::int64_t written, std::int64_t count) {
        if (count <= 0) return;
        // Scales the target's units to this image's bytes: with done 4000, length 1000, written 50
        // of count 100 and total 10000, the report is (4000 + 500) * 100 / 10000 = 45.
        report((done + written * length / count) * 100 / total, "Writing " + name);
      };
      if (auto st = target.Flash(im.Data, im.Offset, onWrite); !st) {
        out.status = base::Errorf(
            "installation interrupted during %s: %w — keep the settings backup and reconnect in boot mode to retry",
            name, st.error());
        return out;
      }
      // The boot loader hashes im.Size bytes at the offset; the hash must equal the MD5 of im.Data
      // in either letter case, and a failed hash read counts as a mismatch.
      auto md5 = target.FlashMD5(im.Offset, im.Size);
      if (!md5 || !base::text::EqualFold(*md5, base::Md5Hex(im.Data))) {
        out.status = base::Errorf("the written %s could not be verified; reconnect in boot mode and retry", name);
        return out;
      }
      done += length;
    }
  }
  report(100, "Flash verified; restarting the module");
  // The reset is reached only after every image has been verified; each failure returns earlier
  // and leaves the chip unreset.
  target.Reset();
  target.Close();
  out.status = base::Ok();
  return out;
}

}  // namespace esprecover
