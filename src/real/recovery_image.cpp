#include "real/recovery_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/format.h"
#include "real/boot_drives.h"

namespace real {

namespace {

std::string OpText(const char* op, const std::string& path, int err) {
  return base::Sprintf("%s %s: %s", op, path, base::ErrnoText(err));
}

base::Status Outcome(const std::string& failure) {
  if (failure.empty() || isGone(failure)) return base::Ok();
  return base::Errorf("writing the recovery image failed: %v", failure);
}

}  // namespace

base::Status WriteRecoveryImage(const std::string& name, std::string_view image) {
  const std::string tmp = name + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Error(OpText("open", tmp, errno));
  (void)::fchmod(fd, 0644);  // whatever the umask

  std::string failure;
  if (int err = base::WriteAll(fd, image); err != 0) failure = OpText("write", tmp, err);
  if (failure.empty() && ::fsync(fd) != 0) failure = OpText("sync", tmp, errno);
  if (::close(fd) != 0 && failure.empty()) failure = OpText("close", tmp, errno);
  if (failure.empty() && ::rename(tmp.c_str(), name.c_str()) != 0) failure = OpText("rename", tmp, errno);
  if (!failure.empty() && !isGone(failure)) (void)::unlink(tmp.c_str());
  return Outcome(failure);
}

}  // namespace real
