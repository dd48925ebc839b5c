/*
 * Wraps POSIX file calls in Status and Result values whose errors name the operation and the path.
 * It covers making folders, reading with a size limit, appending, and replacing a file by rename.
 * Fd owns a descriptor, so every early return closes it. Close lets the writers see a close
 * failure before they report success.
 */
#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/paths.h"
#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/format.h"

namespace app {

namespace {

base::Error SystemError(const char* op, const std::string& path, int err) {
  return base::Errorf("%s %s: %s", op, path, base::ErrnoText(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; answers 0 or the errno of the failure.
  int Close() {
    // fd_ is set to -1 before closing, so the destructor never closes the descriptor a second
    // time.
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace

base::Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  // A path that already exists as a folder succeeds at once; anything else there is refused with
  // ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Ok();
    return SystemError("mkdir", path, ENOTDIR);
  }
  // Tries each prefix that ends at a slash, then the whole path: "a/b/c" tries "a", "a/b",
  // "a/b/c". Because i starts at 1, a leading slash never gives an empty prefix.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    int err = errno;
    // EEXIST is accepted only when what exists is a folder; a file in the way fails.
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return SystemError("mkdir", prefix, err);
  }
  return base::Ok();
}

base::Result<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Errorf("%s is not a regular file", BaseName(path));
  if (static_cast<std::size_t>(st.st_size) > limit) return base::Errorf("%s is too large", BaseName(path));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    // Asks for at most one byte past the limit, so growth is caught without reading further. With
    // limit 10 and 10 bytes read, want is 1.
    std::size_t want = std::min(sizeof buf, limit + 1 - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return base::Errorf("%s is too large", BaseName(path));
  }
  return out;
}

base::Status AppendToFile(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return SystemError("open", path, errno);
  int writeErr = base::WriteAll(fd.get(), bytes);
  // Closes before reporting. A write error takes precedence, but a close failure after a good
  // write still fails.
  int closeErr = fd.Close();
  if (writeErr != 0) return SystemError("write", path, writeErr);
  if (closeErr != 0) return SystemError("close", path, closeErr);
  return base::Ok();
}

base::Status WriteFileReplacing(const std::string& path, std::string_view bytes) {
  // Only a regular file is replaced: a FIFO would block the writer, a device
  // or a socket would be swapped for a plain file, and a dangling link would
  // be lost. Each is refused and left as it is.
  auto notRegular = [&] { return base::Errorf("%s is not a regular file", BaseName(path)); };
  std::string target = path;
  struct stat st {};
  // A missing path passes. A link is resolved to its final target, which is what gets replaced, so
  // the link itself stays.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return notRegular();
      target = real;
      std::free(real);
      if (::stat(target.c_str(), &st) != 0) return notRegular();
    }
    if (!S_ISREG(st.st_mode)) return notRegular();
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  std::size_t slash = target.rfind('/');
  // The target's folder: "/f" gives "/", "f" gives ".".
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  // A hidden temporary name in the same folder, so the rename stays within one file system.
  std::string temp = JoinPath(dir, "." + BaseName(target) + ".XXXXXX");

  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  auto fail = [&](const char* op, int err) {
    ::unlink(temp.c_str());
    return SystemError(op, path, err);
  };
  // A new file keeps the 0600 that mkostemp gives; an existing file's permission bits are copied
  // over.
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("chmod", errno);
  if (int err = base::WriteAll(fd.get(), bytes); err != 0) return fail("write", err);
  // Flushed before the rename, so the name never points at data not yet on disk.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (int err = fd.Close(); err != 0) return fail("close", err);
  // Every failure after mkostemp removes the temporary file.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  return base::Ok();
}

}  // namespace app
