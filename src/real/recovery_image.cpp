#include "real/recovery_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
  // Written under its own name: the drive takes the image block by block
  // and may restart before anything could be renamed.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Error(OpText("open", name, errno));
  (void)::fchmod(fd, 0644);  // whatever the umask

  std::string failure;
  if (int err = base::WriteAll(fd, image); err != 0) failure = OpText("write", name, err);
  if (failure.empty() && ::fsync(fd) != 0) failure = OpText("sync", name, errno);
  if (::close(fd) != 0 && failure.empty()) failure = OpText("close", name, errno);
  // A partial image is taken away again, unless the drive is gone with it.
  if (!failure.empty() && !isGone(failure)) (void)::unlink(name.c_str());
  return Outcome(failure);
}

}  // namespace real
