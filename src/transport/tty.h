// An open serial port at the level of the operating system: raw 8N1 line, exclusive use, non-blocking
// descriptor, reads that wait with poll(), and writes that give up when the port takes no data.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace transport {

class Tty {
 public:
  // A write that makes no progress for this long fails.
  static constexpr std::chrono::seconds kWriteStall{2};

  // Opens `name` at `baud` (115200 or 1200), 8 data bits, no parity, 1 stop bit, no flow control, for this
  // program's exclusive use, and raises RTS and DTR where the port has modem lines. A port held by another
  // program gives ErrPortBusy itself; any other failure an error with the system's text.
  static base::Result<Tty> Open(const std::string& name, int baud);

  // The modem lines right after opening: raised, or both dropped together (a chip whose reset and boot pins
  // follow RTS and DTR is then neither reset nor held in its boot loader).
  enum class Lines { Raised, Low };
  static base::Result<Tty> Open(const std::string& name, int baud, Lines lines);

  Tty() = default;
  Tty(Tty&& other) noexcept;
  Tty& operator=(Tty&& other) noexcept;
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;
  ~Tty();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  // Sets or drops DTR. Best effort: a pseudo-terminal has no modem lines.
  void SetDTR(bool on);
  // Sets DTR and RTS together in one call. Best effort like SetDTR.
  void SetLines(bool dtr, bool rts);

  // Throws away what waits in the input: flushes the input buffer, then reads until a read brings nothing.
  void Drain();

  // Waits up to `wait` for input and appends at most `max` bytes to `out`. Returns the number of bytes read,
  // 0 when none came in time. A port that hung up is an error, at once.
  base::Result<std::size_t> Read(std::chrono::milliseconds wait, std::size_t max, std::string& out);

  // Writes all of `data`. `written` tells how far it got, also on failure.
  base::Status Write(std::string_view data, std::size_t* written = nullptr);

  base::Status Close();

 private:
  Tty(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_ = -1;
  std::string name_;
};

}  // namespace transport
