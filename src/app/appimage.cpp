#include "app/appimage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/format.h"

namespace app {

namespace {

constexpr std::size_t kMagicBytes = 11;

base::Error systemError(const std::string& what, int err) {
  return base::Errorf("%s: %s", what, base::ErrnoText(err));
}

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* rp = ::realpath(path.c_str(), nullptr);
  if (rp == nullptr) return std::nullopt;
  std::string out(rp);
  ::free(rp);
  return out;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// True when the running executable lies inside the running image's mount:
// only then does APPIMAGE name this program's own file.
bool runsFromOwnImage(const RestartOptions& opts) {
  auto exe = realPath(opts.selfExe);
  auto mount = realPath(opts.env("APPDIR"));
  if (!exe || !mount || *mount == "/") return false;
  return exe->starts_with(*mount + "/");
}

// The target's first bytes are those of a type 2 AppImage.
base::Status checkAppImage(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open " + path, errno);
  unsigned char head[kMagicBytes] = {};
  std::size_t got = 0;
  while (got < kMagicBytes) {
    ssize_t n = ::read(fd, head + got, kMagicBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bool type2 = got == kMagicBytes && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' &&
               head[8] == 'A' && head[9] == 'I' && head[10] == 0x02;
  if (!type2) return base::Error("current executable is not a Type 2 AppImage");
  return base::Ok();
}

// Copies the new file over the target through a temporary file in the
// target's folder, renamed over it at the end.
base::Status replaceFile(const std::string& from, const std::string& target) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return systemError("open " + from, errno);
  std::string tmp = folderOf(target) + "/.kr4-upgrade-XXXXXX";
  int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return base::Errorf("the AppImage folder must be writable: %w", systemError("create " + tmp, err));
  }
  std::optional<base::Error> failure;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = systemError("read " + from, errno);
      break;
    }
    if (n == 0) break;
    if (int err = base::WriteAll(out, std::string_view(buf, static_cast<std::size_t>(n))); err != 0) {
      failure = systemError("write " + tmp, err);
      break;
    }
  }
  if (!failure && ::fchmod(out, 0700) != 0) failure = systemError("chmod " + tmp, errno);
  if (!failure && ::fsync(out) != 0) failure = systemError("sync " + tmp, errno);
  if (::close(out) != 0 && !failure) failure = systemError("close " + tmp, errno);
  ::close(in);
  if (!failure && ::rename(tmp.c_str(), target.c_str()) != 0) failure = systemError("rename " + tmp, errno);
  if (failure) {
    ::unlink(tmp.c_str());
    return *failure;
  }
  return base::Ok();
}

}  // namespace

base::Status restartAppImage(const std::string& newPath, const RestartOptions& opts) {
  std::string target = absolute(newPath);
  if (!opts.env("APPIMAGE").empty() && runsFromOwnImage(opts)) {
    std::string named = opts.env("APPIMAGE");
    char* rp = ::realpath(named.c_str(), nullptr);
    if (rp == nullptr) return systemError("resolve " + named, errno);
    target = rp;
    ::free(rp);
    if (auto st = checkAppImage(target); !st) return st;
  }
  if (::chmod(newPath.c_str(), 0700) != 0) return systemError("chmod " + newPath, errno);
  if (absolute(newPath) != target) {
    if (auto st = replaceFile(newPath, target); !st) return st;
  }
  // The helper waits on a pipe whose write end only this process holds:
  // it sees the end of its input when this process has ended.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return systemError("pipe", errno);
  auto started = opts.spawn(SpawnRequest{.argv = {"/bin/sh", "-c", kRelaunchScript, "kr4-restart", target},
                                         .workdir = folderOf(target),
                                         .stdinFd = fds[0],
                                         .keepChild = true});
  ::close(fds[0]);
  if (!started) {
    ::close(fds[1]);
    return started.error();
  }
  const int pid = *started;
  const int writeEnd = fds[1];
  if (pid <= 0) {  // no child of ours to wait for
    ::close(writeEnd);
    return base::Ok();
  }
  // Lives until the helper ends, normally after this process; it touches
  // nothing but its two numbers, so it is left to run on its own.
  std::thread([pid, writeEnd] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(writeEnd);
  }).detach();
  return base::Ok();
}

}  // namespace app
