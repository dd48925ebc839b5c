/*
 * Finds mounted RP2040 boot drives and recognises write errors that mean such a drive has gone
 * away. BootDrives builds a fixed list of candidate folders under `root`, adding the two per-user
 * mount folders only when BootDriveUser finds a usable name through the injected environment
 * lookup. It keeps a candidate only when isBootDrive can read that folder's INFO_UF2.TXT to the
 * end and finds "RPI-RP2" in it. isGone is separate from the search: it matches a failure's text,
 * ignoring case, against three known phrases.
 */
#include "real/boot_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace real {

namespace {
// A file longer than this is not treated as a boot drive's info file; isBootDrive stops reading
// once it is passed.
constexpr std::size_t kInfoFileLimit = 1 << 20;  // far above any real INFO_UF2.TXT
}

// An unset variable and one set to the empty string both come back as "".
std::string Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

std::string BootDriveUser(const EnvLookup& env) {
  std::string user = env("USER");
  if (user.empty()) user = env("LOGNAME");
  // USER wins even if LOGNAME is usable; an unusable USER is not replaced by LOGNAME. For example,
  // USER="a/b" gives "", so only the root + "/Volumes/RPI-RP2" candidate is checked.
  if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos) return "";
  return user;
}

std::vector<std::string> BootDrives(const std::string& root, const EnvLookup& env) {
  std::vector<std::string> candidates = {root + "/Volumes/RPI-RP2"};
  if (std::string user = BootDriveUser(env); !user.empty()) {
    candidates.push_back(root + "/media/" + user + "/RPI-RP2");
    candidates.push_back(root + "/run/media/" + user + "/RPI-RP2");
  }
  std::vector<std::string> drives;
  for (auto& c : candidates) {
    if (isBootDrive(c)) drives.push_back(std::move(c));
  }
  return drives;
}

bool isBootDrive(const std::string& folder) {
  // O_NONBLOCK keeps the open from waiting on an unready device, and O_CLOEXEC keeps the
  // descriptor out of child processes. A folder without the file, or one that cannot be opened,
  // gives false.
  int fd = ::open((folder + "/INFO_UF2.TXT").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::string text;
  char buf[4096];
  bool ok = true;
  for (;;) {
    // Reads to end of file. Any read error, EAGAIN from the non-blocking descriptor included,
    // makes the result false even if the marker was already read.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Reading stops as soon as the text passes the limit, so a file of 1 MiB plus one byte is
    // rejected after at most one extra 4096-byte read.
    if (text.size() > kInfoFileLimit) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok && text.find("RPI-RP2") != std::string::npos;
}

// The text is lower-cased byte by byte first, so "Input/Output error" and "No Such Device" both
// match.
bool isGone(const std::string& errText) {
  std::string lower = errText;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("no such device") != std::string::npos ||
         lower.find("device is not ready") != std::string::npos ||
         lower.find("input/output error") != std::string::npos;
}

}  // namespace real
