/*
 * Helpers over descriptors. WriteAll repeats write() until every byte is taken.
 * ReadRegularNoFollow opens the path, checks type and size on the open descriptor, then reads
 * through a fixed buffer into a FileRead.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace base {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes zero bytes would make the loop spin forever, so it is reported as EIO.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

FileRead ReadRegularNoFollow(const std::string& path, std::size_t limit) {
  FileRead out;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    out.err = errno;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.state = ReadState::Failed;
    out.err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    out.state = ReadState::NotRegular;
  } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
    out.state = ReadState::TooLarge;
  } else {
    out.state = ReadState::Read;
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
      // The total read is capped at limit + 1 bytes, so a file that grew after fstat shows as
      // TooLarge without reading further. For example, with limit 10 and 10 bytes already held,
      // only 1 more byte is requested.
      std::size_t want = std::min(sizeof buf, limit + 1 - out.bytes.size());
      ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.state = ReadState::Failed;
        out.err = errno;
        break;
      }
      if (n == 0) break;
      out.bytes.append(buf, static_cast<std::size_t>(n));
      if (out.bytes.size() > limit) {
        out.state = ReadState::TooLarge;
        break;
      }
    }
    // Only a complete read keeps its bytes. Failed and TooLarge come back with an empty string.
    if (out.state != ReadState::Read) out.bytes.clear();
  }
  ::close(fd);
  return out;
}

}  // namespace base
