// A simulated ESP32-C3 ROM boot loader on the master side of a pseudo-terminal pair.
//
// It speaks the loader's SLIP-framed commands (sync, registers, SPI attach and parameters, security
// information, slow flash reads, compressed writes, region MD5) over an in-memory 4 MiB flash, with
// a small register model: the chip magic, the eFuse MAC words and the SPI user-command registers that
// answer the flash's JEDEC id. A pseudo-terminal has no modem lines, so a reset cannot be seen; when
// the program closes the port after talking to the loader, the chip counts as restarted and runs its
// application, which answers "status\n" with a "KR4_STATUS {...}" line. Faults are scripted through
// Options. One thread serves the master; every command is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class EspRom {
 public:
  enum class App { Answer, Silent, Flood };

  struct Options {
    std::uint32_t magic = 0x1B31506F;  // the chip magic word at 0x40001000
    std::uint32_t chipId = 5;          // in the security information
    std::uint32_t jedec = 0x1640EF;    // capacity code 0x16: 4 MB
    std::uint32_t securityFlags = 0;   // bit 0 secure boot, bit 2 secure download
    std::uint8_t cryptCount = 0;       // flash-encryption counter
    std::uint8_t mac[6] = {0x34, 0x85, 0x18, 0x0a, 0xbc, 0xde};
    bool sync = true;                  // false: the loader never answers
    std::int64_t wrongMD5At = -1;      // a region starting here reports a wrong digest
    int hangUpAfterBlocks = -1;        // the master closes after this many compressed blocks
    // The application after a restart.
    App app = App::Answer;
    std::string version = "1.4.0";
    std::string identity;  // "" : the MAC as 12 hexadecimal digits
    std::string noise = "I (312) boot: ESP-IDF v5.1 2nd stage bootloader\r\n";
    // Asked at each status request; false: no answer this time.
    std::function<bool()> answerNow;
  };

  static constexpr std::size_t kFlashSize = 4 * 1024 * 1024;

  EspRom();
  explicit EspRom(Options o);  // std::runtime_error when no pseudo-terminal opens
  ~EspRom();
  EspRom(const EspRom&) = delete;
  EspRom& operator=(const EspRom&) = delete;

  const std::string& path() const { return path_; }

  std::string Flash(std::uint32_t offset, std::uint32_t size) const;
  void SetFlash(std::uint32_t offset, const std::string& bytes);
  // Every loader command received, by its code.
  std::vector<std::uint8_t> Commands() const;
  bool Received(std::uint8_t op) const;
  bool AppMode() const { return app_.load(); }
  // The user holds BOOT and restarts the chip: the loader answers again. Call it once the program
  // has let go of the port; it waits until this side has seen that (the restart into the
  // application that follows a loader session must not come after it).
  void EnterLoader();
  int StatusRequests() const { return statusRequests_.load(); }
  // Bytes the program wrote (loader frames and application requests).
  std::uint64_t BytesIn() const { return bytesIn_.load(); }
  // Every byte the program wrote has been taken and dealt with, answers
  // included: nothing is on its way to this side or being worked on. (What
  // was sent back may still wait on the program's side.)
  bool Idle() const;

 private:
  void Serve();
  void Handle(const std::string& frame);
  void Reply(std::uint8_t op, std::uint32_t value, const std::string& data, std::uint8_t status = 0,
             std::uint8_t error = 0);
  void Send(const std::string& bytes);
  void AppInput(const std::string& bytes);
  void HangUp();

  Options o_;
  mutable std::mutex fdMu_;  // held to close the master, and to look at it from other threads
  int master_ = -1;
  int stop_[2] = {-1, -1};
  std::string path_;
  std::thread thread_;

  mutable std::mutex mu_;
  std::string flash_;
  std::vector<std::uint8_t> commands_;
  std::atomic<bool> app_{false};
  std::atomic<bool> held_{false};  // the program holds the port, as far as this side has seen
  std::atomic<bool> handling_{false};  // bytes read from the master are being dealt with
  std::atomic<int> statusRequests_{0};
  std::atomic<std::uint64_t> bytesIn_{0};

  // Serving thread only.
  std::string in_;
  std::string appLine_;
  bool talked_ = false;
  std::uint32_t regs_usr2_ = 0;
  std::uint32_t w0_ = 0;
  // The compressed write under way.
  void* zs_ = nullptr;
  std::uint32_t writeAt_ = 0;
  std::uint32_t writeEnd_ = 0;
  std::uint32_t nextSeq_ = 0;
  int blocks_ = 0;
};

}  // namespace sim
