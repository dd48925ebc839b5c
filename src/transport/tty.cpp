#include "transport/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "transport/transport.h"

namespace transport {
namespace {

using Clock = std::chrono::steady_clock;

// The drain: reads of up to 512 bytes that wait 5 ms each, at most 20 of them.
constexpr std::chrono::milliseconds kDrainWait{5};
constexpr std::size_t kDrainBytes = 512;
constexpr int kDrainReads = 20;

// strerror_r comes in a GNU form (returns the text) and a POSIX form (fills the buffer).
[[maybe_unused]] const char* PickText(const char* text, const char*) { return text; }
[[maybe_unused]] const char* PickText(int, const char* buffer) { return buffer; }

std::string ErrnoText(int err) {
  char buffer[128] = {};
  return PickText(strerror_r(err, buffer, sizeof buffer), buffer);
}

base::Error Disconnected(const char* op, const std::string& name) {
  return base::Errorf("%s %s: the port was disconnected", op, name);
}

base::Error SystemError(const char* op, const std::string& name, int err) {
  if (err == EIO) return Disconnected(op, name);
  return base::Errorf("%s %s: %s", op, name, ErrnoText(err));
}

speed_t SpeedOf(int baud) { return baud == 1200 ? B1200 : B115200; }

// Raw 8N1 without flow control; reads return at once (the waiting is done with poll).
base::Status SetLine(int fd, int baud) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return base::Error(ErrnoText(errno));
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, SpeedOf(baud)) != 0 || ::cfsetospeed(&tio, SpeedOf(baud)) != 0) {
    return base::Error(ErrnoText(errno));
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return base::Error(ErrnoText(errno));
  return base::Ok();
}

int PollMillis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

base::Result<Tty> Tty::Open(const std::string& name, int baud) { return Open(name, baud, Lines::Raised); }

base::Result<Tty> Tty::Open(const std::string& name, int baud, Lines lines) {
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EBUSY) return ErrPortBusy;  // another program set exclusive use
    return base::Error(ErrnoText(err));
  }
  Tty tty(fd, name);
  // The lock first: a failed open must not leave exclusive use set on another program's port. Root may open a
  // port in exclusive use all the same, so the lock is what keeps two programs apart there.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK || err == EAGAIN) return ErrPortBusy;
    return base::Error(ErrnoText(err));
  }
  if (auto st = SetLine(fd, baud); !st) return st.error();
  if (::ioctl(fd, TIOCEXCL) != 0) return base::Error(ErrnoText(errno));
  // Best effort: a pseudo-terminal refuses modem control.
  if (lines == Lines::Raised) {
    int raise = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &raise);
  } else {
    tty.SetLines(false, false);
  }
  return tty;
}

Tty::Tty(Tty&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

Tty& Tty::operator=(Tty&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

Tty::~Tty() { (void)Close(); }

void Tty::SetDTR(bool on) {
  int line = TIOCM_DTR;
  (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
}

void Tty::SetLines(bool dtr, bool rts) {
  int state = 0;
  if (::ioctl(fd_, TIOCMGET, &state) != 0) return;
  state = (state & ~(TIOCM_DTR | TIOCM_RTS)) | (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  (void)::ioctl(fd_, TIOCMSET, &state);
}

void Tty::Drain() {
  (void)::tcflush(fd_, TCIFLUSH);
  std::string scratch;
  for (int i = 0; i < kDrainReads; ++i) {
    scratch.clear();
    auto n = Read(kDrainWait, kDrainBytes, scratch);
    if (!n || *n == 0) break;
  }
}

base::Result<std::size_t> Tty::Read(std::chrono::milliseconds wait, std::size_t max, std::string& out) {
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno == EINTR) return std::size_t{0};
    return SystemError("read", name_, errno);
  }
  if (ready == 0) return std::size_t{0};
  if ((p.revents & POLLIN) != 0) {
    // Read what is there before reporting a hang-up, so that a reply sent just before it is not lost.
    const std::size_t old = out.size();
    out.resize(old + max);
    ssize_t n = ::read(fd_, out.data() + old, max);
    int err = errno;
    out.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return Disconnected("read", name_);  // readable but nothing there: hung up
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return std::size_t{0};
    return SystemError("read", name_, err);
  }
  if ((p.revents & POLLNVAL) != 0) return SystemError("read", name_, EBADF);
  if ((p.revents & (POLLHUP | POLLERR)) != 0) return Disconnected("read", name_);
  return std::size_t{0};
}

base::Status Tty::Write(std::string_view data, std::size_t* written) {
  std::size_t done = 0;
  auto report = [&] {
    if (written != nullptr) *written = done;
  };
  Clock::time_point lastProgress = Clock::now();
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      int err = errno;
      report();
      return SystemError("write", name_, err);
    }
    // The port's output buffer is full: wait for room, but not for ever.
    const Clock::duration left = lastProgress + kWriteStall - Clock::now();
    if (left <= Clock::duration::zero()) {
      report();
      return base::Errorf("write %s: the port took no data for %v", name_, kWriteStall);
    }
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, PollMillis(left));
    if (ready < 0 && errno != EINTR) {
      int err = errno;
      report();
      return SystemError("write", name_, err);
    }
    if (ready > 0 && (p.revents & POLLOUT) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      report();
      return (p.revents & POLLNVAL) != 0 ? SystemError("write", name_, EBADF) : Disconnected("write", name_);
    }
  }
  report();
  return base::Ok();
}

base::Status Tty::Close() {
  if (fd_ < 0) return base::Ok();
  int fd = std::exchange(fd_, -1);
  (void)::ioctl(fd, TIOCNXCL);
  if (::close(fd) != 0) return base::Errorf("close %s: %s", name_, ErrnoText(errno));
  return base::Ok();
}

}  // namespace transport
