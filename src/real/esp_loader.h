// Our serial flasher for the ROM boot loader of Espressif chips: SLIP framing over a raw serial
// port, the loader's commands and status bytes, connecting with a reset sequence and repeated
// attempts, chip detection, flash identification, security information, the MAC, slow flash reads,
// compressed writes, the region MD5 and the hard reset. It runs the ROM loader only (no code is
// uploaded into the chip) at 115200 baud.
//
// Threads: a Loader belongs to one thread at a time; its log and status callbacks run on that
// thread, inside its calls. No locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"
#include "transport/tty.h"

namespace real {

// The flasher's logger: lines formatted printf-style and handed to a callback.
class espLog {
 public:
  espLog() = default;
  explicit espLog(std::function<void(const std::string&)> cb) : cb_(std::move(cb)) {}

  template <class... Args>
  void Logf(std::string_view format, const Args&... args) const {
    if (cb_) cb_(base::Sprintf(format, args...));
  }
  bool Set() const { return static_cast<bool>(cb_); }

 private:
  std::function<void(const std::string&)> cb_;
};

namespace esp {

// Loader command codes.
enum Op : std::uint8_t {
  kSync = 0x08,
  kWriteReg = 0x09,
  kReadReg = 0x0A,
  kSpiSetParams = 0x0B,
  kSpiAttach = 0x0D,
  kReadFlashSlow = 0x0E,
  kFlashDeflBegin = 0x10,
  kFlashDeflData = 0x11,
  kSpiFlashMD5 = 0x13,
  kGetSecurityInfo = 0x14,
};

// SLIP: a frame between two 0xC0 bytes, with 0xC0 and 0xDB escaped.
std::string SlipEncode(std::string_view raw);

// Collects frames out of a byte stream; bytes outside frames (a boot banner) are skipped.
class SlipDecoder {
 public:
  void Feed(std::string_view bytes) { buf_.append(bytes); }
  // The next whole frame, decoded; false when none is complete yet. Empty frames are skipped.
  bool Next(std::string& frame);

 private:
  std::string buf_;
};

// How long the flasher waits. Real time: these are the serial link's own time-outs.
struct Times {
  std::chrono::milliseconds sync{100};      // for each sync reply
  int syncTries = 5;                        // sync commands per connection attempt
  std::chrono::milliseconds command{3000};  // an ordinary command
  std::chrono::milliseconds eraseMB{30000}; // beginning a write: erasing, per MiB
  std::chrono::milliseconds blockWrite{10000};
  std::chrono::milliseconds md5MB{8000};    // the region digest, per MiB
  std::chrono::milliseconds resetPulse{100};
};

// The security information.
struct Security {
  std::uint32_t flags = 0;  // bit 0 secure boot, bit 2 secure download mode
  std::uint8_t cryptCount = 0;
  bool secureBoot() const { return (flags & 1u) != 0; }
  bool secureDownload() const { return (flags & 4u) != 0; }
};

// The connection status callback: phase, attempt number, attempts, message.
using StatusFn = std::function<void(const std::string&, int, int, const std::string&)>;

class Loader {
 public:
  struct Settings {
    int baud = 115200;
    // Restart the chip into its loader through the USB serial/JTAG interface before each attempt;
    // false when the user did that by hand.
    bool resetUSBJTAG = true;
    int attempts = 7;
    std::uint32_t flashSize = 4 * 1024 * 1024;
    Times times;
    espLog log;
    StatusFn status;
  };

  // Opens the port and brings the loader into step. The error names what failed.
  static base::Result<std::unique_ptr<Loader>> Connect(const std::string& port, Settings settings);

  // The detected chip ("ESP32-C3"), or "" when it is not known.
  const std::string& ChipName() const { return chip_; }
  // The flash chip's JEDEC identification (manufacturer, type, capacity code in bits 16-23).
  base::Result<std::uint32_t> FlashID();
  base::Result<Security> SecurityInfo();
  // "aa:bb:cc:dd:ee:ff".
  base::Result<std::string> MAC();
  base::Result<std::string> ReadFlash(std::uint32_t offset, std::uint32_t size);
  // Compresses and writes the data, erasing what it covers. Progress counts compressed bytes.
  base::Status WriteCompressed(std::string_view data, std::uint32_t offset,
                               const std::function<void(std::int64_t, std::int64_t)>& progress);
  // As lower-case hexadecimal text.
  base::Result<std::string> FlashMD5(std::uint32_t offset, std::uint32_t size);
  // Pulses the chip's reset so that its application starts.
  void HardReset();
  void Close();
  bool IsOpen() const { return tty_.IsOpen(); }

  // One command and its answer's value and data (status bytes removed).
  struct Answer {
    std::uint32_t value = 0;
    std::string data;
  };
  base::Result<Answer> Command(std::uint8_t op, std::string_view data, std::uint32_t checksum,
                               std::chrono::milliseconds wait);

 private:
  Loader(transport::Tty tty, Settings s) : tty_(std::move(tty)), s_(std::move(s)) {}
  base::Status Sync();
  void ResetIntoLoader();
  void DetectChip();
  base::Result<std::uint32_t> ReadReg(std::uint32_t addr);
  base::Status WriteReg(std::uint32_t addr, std::uint32_t value);
  base::Status AttachFlash();

  transport::Tty tty_;
  Settings s_;
  SlipDecoder in_;
  std::string chip_;
  std::optional<Security> security_;
  base::Error securityError_{""};
  bool attached_ = false;
};

}  // namespace esp
}  // namespace real
