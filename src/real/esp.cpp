/*
 * Opens the Wi-Fi module's ESP32-C3 through its serial loader for recovery, and afterwards waits
 * for the restarted module to report itself. ESPOpen connects, then checks the chip name, the
 * flash size, the security state, the MAC and the existing flash layout in that order. Any refusal
 * restarts the chip and releases the port. On success, the loader is handed to an espTarget
 * together with the identified layout plan. espTarget forwards flash operations to that loader.
 * ESPReady polls the serial ports until a matching status line arrives or its deadline passes.
 */
#include "real/esp.h"

#include "base/text.h"
#include "real/real.h"

namespace real {
namespace {

// The chip the module is built on, and its flash.
constexpr std::string_view kModuleChip = "ESP32-C3";
// Compared with bits 16 to 23 of the flash ID in ESPOpen.
constexpr std::uint8_t kCapacity4MB = 0x16;

// The wait for the restarted module's status report.
constexpr std::chrono::seconds kReadyDeadline{35};
// Each round of ESPReady pauses this long, then listens for up to kReadyWindow.
constexpr std::chrono::milliseconds kReadyPause{600};
constexpr std::chrono::seconds kReadyWindow{3};
constexpr std::size_t kReadyReadBytes = 1024;
// Once a round's collected text passes this size, that round stops listening.
constexpr std::size_t kReadyMaxBytes = 16384;
constexpr std::string_view kStatusMarker = "KR4_STATUS ";
constexpr std::string_view kStatusRequest = "status\n";

}  // namespace

// Gives "Unknown" both when there is no loader and when the loader reports an empty name.
std::string espTarget::Chip() {
  const std::string& name = f_ ? f_->ChipName() : std::string();
  return name.empty() ? "Unknown" : name;
}

// Close is the only operation here that checks for a loader; the others call it directly.
void espTarget::Close() {
  if (f_) f_->Close();
}

base::Status espTarget::Flash(std::string_view data, std::uint32_t offset, const Progress& progress) {
  return f_->WriteCompressed(data, offset, progress);
}

base::Result<std::string> espTarget::FlashMD5(std::uint32_t offset, std::uint32_t size) {
  return f_->FlashMD5(offset, size);
}

base::Result<std::string> espTarget::ReadFlash(std::uint32_t offset, std::uint32_t size) {
  return f_->ReadFlash(offset, size);
}

void espTarget::Reset() { f_->HardReset(); }

// The USB-JTAG reset is used only when not in manual mode; in manual mode the user puts the chip
// into its loader with the buttons, as the error text explains. The connection runs at 115200 baud
// with seven attempts and 4 MiB of flash.
base::Result<esprecover::Opened> Real::ESPOpen(const std::string& port, bool manual,
                                               const std::function<void(const std::string&)>& log) {
  esp::Loader::Settings settings;
  settings.baud = 115200;
  settings.resetUSBJTAG = !manual;
  settings.attempts = 7;
  settings.flashSize = 4 * 1024 * 1024;
  settings.times = opts_.espTimes;
  settings.log = espLog(log);
  if (log) {
    // Only the message is passed on to the log; the other status arguments are dropped.
    settings.status = [log](const std::string&, int, int, const std::string& message) { log(message); };
  }
  auto loader = esp::Loader::Connect(port, std::move(settings));
  if (!loader) {
    return base::Errorf(
        "cannot connect: %w. Keep the panel powered; hold BOOT, pulse EN or cycle the power, release BOOT, then try "
        "manual boot mode",
        loader.error());
  }
  esp::Loader& f = **loader;
  // After connecting, a refusal restarts the chip into what it ran and releases the port.
  auto refuse = [&](base::Error err) -> base::Error {
    f.HardReset();
    f.Close();
    return err;
  };
  if (f.ChipName() != kModuleChip) return refuse(base::Error("this is not the KR4 Wi-Fi module (ESP32-C3 expected)"));
  auto id = f.FlashID();
  // A missing ID is refused the same way as a wrong size. For example, an ID of 0x164020 shifted
  // right by 16 and masked gives 0x16, which passes.
  if (!id || ((*id >> 16) & 0xFF) != kCapacity4MB) {
    return refuse(base::Error("could not verify the required 4 MB flash"));
  }
  auto sec = f.SecurityInfo();
  if (!sec) return refuse(base::Errorf("cannot verify the chip security state: %w", sec.error()));
  // Secure boot, secure download or any non-zero crypt count stops the process before anything is
  // written.
  if (sec->secureBoot() || sec->secureDownload() || sec->cryptCount != 0) {
    return refuse(base::Error("secured/encrypted chips need a separate recovery procedure; nothing was written"));
  }
  auto mac = f.MAC();
  if (!mac) return refuse(mac.error());
  // The layout plan comes only from the existing table region; a failed read or an unrecognised
  // layout is refused.
  auto table = f.ReadFlash(esprecover::kTableOffset, esprecover::kTableSize);
  if (!table) return refuse(base::Errorf("cannot inspect the existing layout: %w", table.error()));
  auto plan = esprecover::IdentifyLayout(*table);
  if (!plan) return refuse(plan.error());
  // The success path does not reset the chip, so the loader stays connected inside the target,
  // which also keeps the MAC.
  return esprecover::Opened{std::make_unique<espTarget>(std::move(*loader), *mac), *plan};
}

base::Result<base::Json> Real::ESPReady(const std::string& port, const std::string& serial,
                                        const std::string& version, const std::string& mac) {
  base::Clock& clock = *opts_.clock;
  const auto deadline = clock.Now() + kReadyDeadline;
  for (;;) {
    // The deadline is checked only at the start of a round, so the last round can run past it by
    // up to the pause plus the listening window.
    if (clock.Now() >= deadline) {
      return base::Error(
          "flash verified, but the module application did not confirm its start — power-cycle the panel and check "
          "the module before assuming it is ready");
    }
    clock.Sleep(kReadyPause);
    auto ports = serialPorts();
    std::string name;
    // With a serial number, the port is matched on that number ignoring case, so it is found even
    // under a new name after the restart; without one, only the original name matches. A failed
    // port listing counts as no ports, and the round is retried.
    for (const auto& p : ports ? *ports : std::vector<core::PortInfo>{}) {
      if (serial.empty() ? p.Name == port : base::text::EqualFold(p.Serial, serial)) {
        name = p.Name;
        break;
      }
    }
    if (name.empty()) continue;
    // Both modem lines drop in one step: the chip is neither reset nor sent into its loader.
    auto tty = transport::Tty::Open(name, 115200, transport::Tty::Lines::Low);
    if (!tty) continue;
    // A failed open or write simply moves on to the next round.
    if (!tty->Write(kStatusRequest)) continue;
    const auto windowEnd = clock.Now() + kReadyWindow;
    std::string text;
    while (clock.Now() < windowEnd) {
      auto n = tty->Read(opts_.statusReadWait, kReadyReadBytes, text);
      // Text builds up across reads, and the whole text is split again after each read, so a line
      // split across two reads is found once it is complete. An incomplete last line does not
      // parse as an object and is skipped.
      if (!n || text.size() > kReadyMaxBytes) break;
      for (std::string_view line : base::text::Split(text, '\n')) {
        auto at = line.find(kStatusMarker);
        if (at == std::string_view::npos) continue;
        // The text after the marker is trimmed and parsed. Only an object that MatchesBoot accepts
        // for the expected version and MAC ends the wait, and that object is what is returned.
        auto status = base::ParseOrDiscarded(base::text::TrimSpace(line.substr(at + kStatusMarker.size())));
        if (status.is_object() && esprecover::MatchesBoot(status, version, mac)) return status;
      }
    }
  }
}

}  // namespace real
