// esprecover: the Wi-Fi module's reinstall through its ROM boot loader, as
// logic without platform access. It reads the module's partition table to
// decide whether the module may be written, backs up the settings region,
// writes and verifies the four flash images of a package through one open
// boot-loader connection (`Target`), and checks the status report of the
// restarted module.
//
// Threads: nothing here keeps state; each operation runs on its caller's
// thread and calls the target and the progress callback there. No locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <ctime>

#include "base/json.h"
#include "base/result.h"
#include "sysbundle/bundle.h"

namespace esprecover {

// One open connection to a module's boot loader.
class Target {
 public:
  // Progress of one write, in the connection's own units.
  using Progress = std::function<void(std::int64_t written, std::int64_t total)>;

  virtual ~Target() = default;
  // The detected chip's name.
  virtual std::string Chip() = 0;
  // Releases the serial port; the chip keeps running what it runs.
  virtual void Close() = 0;
  // Writes one image at the offset, erasing what it covers.
  virtual base::Status Flash(std::string_view data, std::uint32_t offset, const Progress& progress) = 0;
  // The MD5 the boot loader computes over the region, as hexadecimal text.
  virtual base::Result<std::string> FlashMD5(std::uint32_t offset, std::uint32_t size) = 0;
  // "aa:bb:cc:dd:ee:ff".
  virtual std::string MAC() = 0;
  virtual base::Result<std::string> ReadFlash(std::uint32_t offset, std::uint32_t size) = 0;
  // Restarts the chip into its installed application.
  virtual void Reset() = 0;
};

// An open connection to a module's boot loader and the plan text for it.
struct Opened {
  std::unique_ptr<Target> target;
  std::string plan;
};

// One entry of a module's partition table.
struct part {
  std::uint8_t t = 0;
  std::uint8_t sub = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Where the partition table lives, and how much of it is read.
inline constexpr std::uint32_t kTableOffset = 0x8000;
inline constexpr std::uint32_t kTableSize = 0x1000;
// The module's settings region.
inline constexpr std::uint32_t kSettingsOffset = 0x9000;
inline constexpr std::uint32_t kSettingsSize = 0x6000;

// The plan texts.
inline constexpr std::string_view kFirstInstall = "First installation";
inline constexpr std::string_view kMigrate = "Migrate existing controller to OTA layout";
inline constexpr std::string_view kReinstall = "Recover / reinstall production firmware";

// What the module's existing partition table allows: one of the plan texts,
// or the refusal.
base::Result<std::string> IdentifyLayout(std::string_view table);

// Progress of an install: a percentage of the whole install and a sentence.
using InstallProgress = std::function<void(int percent, const std::string& text)>;

// Validates the bundle's module images, saves the settings region into a
// new file of `folder`, writes and verifies bootloader, partition table,
// application and OTA data in that order, then resets the chip. The target
// is closed when this returns, on every path; after a failure the chip is
// not reset. Answers the backup's path; once the backup is written a
// failure carries it too (`path`).
struct Installed {
  std::string path;  // the settings backup; empty until it is written
  base::Status status;
};
Installed Install(Target& target, const sysbundle::Bundle& bundle, const std::string& folder,
                  const InstallProgress& progress);

// Whether a module's status report names the expected version and the MAC.
bool MatchesBoot(const base::Json& status, std::string_view version, std::string_view mac);

// The name of the settings backup of a module for a local time.
std::string BackupName(std::string_view mac, std::time_t when);

}  // namespace esprecover
