// The simulated panel's port in bare system calls, for the floors the
// benchmarks measure the session against.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.h"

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

// The bulk transfer in plain system calls: blocks of kBlock bytes under
// kCredits credits, as the simulated panel takes them.
inline constexpr std::size_t kBlock = 2048;
inline constexpr int kCredits = 4;

inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

inline void Drain(int fd) {
  (void)::tcflush(fd, TCIFLUSH);
  pollfd p{fd, POLLIN, 0};
  (void)::poll(&p, 1, 5);
}

inline bool Exchange(int fd, bool drain, const std::string& command, std::string& reply) {
  if (drain) Drain(fd);
  return WriteAll(fd, "[" + command + "]") && ReadReply(fd, reply);
}

// The bulk transfer's exchanges in plain system calls; false on anything unexpected.
inline bool PlainTransfer(int fd, bool full, std::uint32_t id, const std::string& image) {
  std::string reply;
  if (full && !Exchange(fd, true, "GBST", reply)) return false;
  int credits = kCredits;
  for (std::size_t offset = 0; offset < image.size(); offset += kBlock) {
    if (full && credits == 0) {
      if (!Exchange(fd, true, "GBST", reply)) return false;
      credits = kCredits;
    }
    const std::string_view block = std::string_view(image).substr(offset, kBlock);
    const std::string command = "UBWR" + std::to_string(id) + "|" + std::to_string(offset) + "|" +
                                std::to_string(block.size()) + "|" + std::to_string(base::Crc32(block));
    if (!Exchange(fd, full, command, reply) || reply != "(READY)") return false;
    if (!WriteAll(fd, block) || !ReadReply(fd, reply)) return false;
    if (reply != "(STORED|" + std::to_string(offset + block.size()) + ")") return false;
    --credits;
    if (!full) {  // nothing reads the status: the module takes what the panel holds
      // A status read is what lets the simulated module take the buffered blocks.
      if (credits == 0 && !Exchange(fd, false, "GBST", reply)) return false;
      if (credits == 0) credits = kCredits;
    }
  }
  return !full || Exchange(fd, true, "GBST", reply);
}

}  // namespace bench_support
