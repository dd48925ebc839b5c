// Panel recovery through the RP2040 boot drive: the 1200-baud touch (or a
// boot drive that is already there), the copy of the package's UF2 image,
// the wait for the panel's port and the check of the version it runs.
//
// Runs on the page call's thread; the controller's mutex is held only while
// the package and the connection are copied.
#include <set>

#include "base/format.h"
#include "panel/known.h"
#include "panel/panel.h"

namespace panel {

namespace {

constexpr auto kDriveLimit = std::chrono::seconds(20);
constexpr auto kDriveLookPause = std::chrono::milliseconds(300);
constexpr auto kPanelLimit = std::chrono::seconds(40);
constexpr auto kPanelLookPause = std::chrono::milliseconds(500);
constexpr auto kBeforeOpen = std::chrono::milliseconds(800);

const char* const kBootPrefix = "boot:";

// The card id a USB port is remembered under.
std::string portCardID(const core::PortInfo& port) {
  return port.Serial.empty() ? "usb:" + port.Name : panelID(port.Serial);
}

std::string portKey(const core::PortInfo& port) { return port.Conn + ":" + port.Name; }

// The keys of every listed port, with the card ids of the USB ones; empty
// when the list cannot be read.
std::set<std::string> portsSeen(backend::Backend& be) {
  std::set<std::string> seen;
  auto ports = be.Ports();
  if (!ports) return seen;
  for (const auto& p : *ports) {
    seen.insert(portKey(p));
    if (p.Conn == "usb") seen.insert(portCardID(p));
  }
  return seen;
}

std::string joinDrives(const std::vector<std::string>& drives) {
  std::string out;
  for (const auto& d : drives) out += (out.empty() ? "" : ", ") + d;
  return out;
}

}  // namespace

std::string Panel::RecoveryImage() const {
  std::lock_guard lock(mu_);
  if (!pkg_ || !pkg_->UF2) return "";
  return pkg_->Version + " (" + pkg_->Name + ")";
}

base::Result<std::optional<core::FlashResult>> Panel::Recover() {
  auto noImage = [] {
    return base::Error(
        "choose a .vjk file with a recovery image first (packages from firmware 1.0.15 on; older .vjk files have "
        "none)");
  };
  if (RecoveryImage().empty()) return noImage();
  auto lease = ctl_.acquire(core::BusyLabel::RecoveryInstall);
  if (!lease) return lease.error();
  if (recoverLabelled_) recoverLabelled_();
  // The package and the connection are read under the label, which keeps
  // another package out from here on: one loaded just before is the one the
  // page shows.
  std::shared_ptr<const fwpkg::Package> pkg;
  Controller::Connection conn;
  {
    std::lock_guard lock(mu_);
    pkg = pkg_;
    conn = ctl_.connectionLocked();
  }
  if (!pkg || !pkg->UF2) return noImage();

  core::FlashResult result;
  auto event = [&](const char* stage, const char* state, std::string message) {
    ctl_.events().Flash(core::FlashEvent{stage, state, -1, std::move(message)});
  };
  auto fail = [&](const char* stage, std::string eventText, std::string message) {
    event(stage, "fail", std::move(eventText));
    result.Message = std::move(message);
    return std::optional<core::FlashResult>(result);
  };

  const std::set<std::string> before = portsSeen(*be_);
  std::optional<std::string> drive;
  // The card id the panel's port comes back under: the port's own (its USB
  // serial, else its name), since the serial the firmware reports may
  // differ from the one the USB descriptor carries.
  std::string cardID;

  if (!conn.sess) {
    event("boot", "active", "Looking for the RPI-RP2 drive…");
    std::vector<std::string> drives;
    for (const auto& key : before) {
      if (key.starts_with(kBootPrefix)) drives.push_back(key.substr(std::string_view(kBootPrefix).size()));
    }
    if (drives.size() > 1) {
      return fail("boot", "Several RPI-RP2 drives",
                  "Several RP2040 boards are in update mode (" + joinDrives(drives) +
                      "). Leave only the KR4 connected and try again.");
    }
    if (drives.size() == 1) drive = drives.front();
  } else {
    cardID = conn.port.Name.empty() ? conn.sess->Device().CardID : portCardID(conn.port);
    if (conn.sess->Status().Moving) return base::Error("wait until the cover has stopped");
    event("boot", "active", "Restarting the panel into update mode…");
    ctl_.closeCurrent();
    if (auto st = be_->Touch1200(conn.port.Name); !st) ctl_.info("warn", "1200-baud touch: " + st.error().text());
    const auto deadline = clock_.Now() + kDriveLimit;
    while (!drive && clock_.Now() < deadline) {
      std::vector<std::string> fresh;
      if (auto ports = be_->Ports()) {
        for (const auto& p : *ports) {
          if (p.Conn == "boot" && !before.contains(portKey(p))) fresh.push_back(p.Name);
        }
      }
      if (fresh.size() > 1) {
        return fail("boot", "Several new RPI-RP2 drives",
                    "Several RP2040 drives appeared at once; nothing was written. Leave only the KR4 connected and "
                    "try again.");
      }
      if (fresh.size() == 1) drive = fresh.front();
      clock_.Sleep(kDriveLookPause);
    }
  }
  if (!drive) {
    return fail("boot", "No RPI-RP2 drive",
                "The RPI-RP2 drive did not appear. Hold the panel's BOOT button while connecting USB, then try "
                "again.");
  }

  event("boot", "ok", "RPI-RP2 drive " + *drive);
  const std::string_view image = *pkg->UF2;
  event("write", "active", base::Sprintf("Writing %d KiB to %s…", image.size() / 1024, *drive));
  if (auto st = be_->CopyUF2(*drive, image); !st) return fail("write", st.error().text(), st.error().text());
  event("write", "ok", "Image written; the bootloader installs it");
  event("restart", "active", "Waiting for the KR4…");

  std::optional<core::PortInfo> back;
  const auto deadline = clock_.Now() + kPanelLimit;
  while (!back && clock_.Now() < deadline) {
    if (auto ports = be_->Ports()) {
      for (const auto& p : *ports) {
        if (p.Conn != "usb" || !(p.KR4 || p.Possible)) continue;
        const std::string id = portCardID(p);
        if (cardID.empty() ? !before.contains(id) : id == cardID) back = p;
      }
    }
    clock_.Sleep(kPanelLookPause);
  }
  if (!back) {
    return fail("restart", "The KR4 did not start",
                "The image was written but the KR4 did not appear. Reconnect its USB cable.");
  }
  event("restart", "ok", "KR4 started");
  clock_.Sleep(kBeforeOpen);

  const std::string id = portCardID(*back);
  const core::PortInfo port = reg_.portFor(id).value_or(*back);
  auto opened = ctl_.openUSB(id, port);
  if (!opened) {
    return fail("verify", opened.error().text(), "The KR4 started but could not be opened: " + opened.error().text());
  }
  const std::string firmware = opened->Firmware;
  result.Version = firmware;
  if (!pkg->Version.empty() && pkg->Version != firmware) {
    return fail("verify", "Version " + firmware,
                base::Sprintf("The KR4 runs %s instead of %s.", firmware, pkg->Version));
  }
  event("verify", "ok", "Firmware " + firmware + " is running");
  result.Ok = true;
  result.Message = "Recovery finished: firmware " + firmware + " is running.";
  return std::optional<core::FlashResult>(result);
}

}  // namespace panel
