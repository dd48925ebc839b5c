// The simulated panel's port in bare system calls, for the floors the
// benchmarks measure the session against.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace bench_support {

// The port opened raw, as the transport opens it; -1 when it cannot be.
inline int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    (void)::tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

// Reads until the reply's closing ")"; false on a failure or after 1 s of silence.
inline bool ReadReply(int fd, std::string& reply) {
  char buffer[256];
  reply.clear();
  while (reply.empty() || reply.back() != ')') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace bench_support
