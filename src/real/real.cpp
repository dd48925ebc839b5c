/*
 * Implements the host backend's port listing, dialing, network search, 1200-baud touch and UF2
 * copy, mostly by handing off to transport, wifi and recovery-image code. Ports joins the sysfs
 * serial ports with any boot drives found, and each drive gets a fixed entry whose connection is
 * "boot". Dial accepts only "usb" entries, the connection serialPorts gives every serial port.
 */
#include "real/real.h"
#include "real/recovery_image.h"

#include <ctime>

#include "base/format.h"
#include "transport/port.h"
#include "transport/serial.h"
#include "real/user_agent.h"
#include "wifi/search.h"

namespace real {

// A failed serial listing fails the whole call; drives are appended after the serial ports.
base::Result<std::vector<core::PortInfo>> Real::Ports() {
  auto out = serialPorts();
  if (!out) return out.error();
  for (const auto& drive : BootDrives(opts_.driveRoot, opts_.env)) {
    out->push_back(core::PortInfo{drive, "boot", false, false, "2E8A", "0003", "RPI-RP2", ""});
  }
  return out;
}

base::Result<std::vector<core::PortInfo>> Real::serialPorts() {
  auto ports = transport::ListPorts(opts_.sysfsRoot);
  if (!ports) return ports.error();
  std::vector<core::PortInfo> out;
  for (const auto& p : *ports) {
    core::PortInfo info;
    info.Name = p.Name;
    // With a test devRoot, /dev/ttyACM0 becomes devRoot plus /ttyACM0; substr(4) keeps the leading
    // slash.
    if (opts_.devRoot != "/dev" && info.Name.starts_with("/dev/")) info.Name = opts_.devRoot + info.Name.substr(4);
    info.Conn = "usb";
    info.VID = p.VID;
    info.PID = p.PID;
    info.Product = p.Product;
    info.Serial = p.Serial;
    info.KR4 = p.IsKR4();
    // Possible marks ports with this identification that are not already recognized as KR4.
    info.Possible = p.VID == "2E8A" && p.PID == "000A" && !info.KR4;
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<std::unique_ptr<transport::Transport>> Real::Dial(const core::PortInfo& port) {
  if (port.Conn != "usb") return base::Error("not a serial port");
  auto serial = transport::OpenSerial(port.Name);
  if (!serial) return serial.error();
  return std::unique_ptr<transport::Transport>(std::move(*serial));
}

core::NetFound Real::Discover(const base::Context& ctx, const std::vector<std::string>& hosts,
                              const std::function<void(const core::NetDevice&)>& onFound) {
  // An injected search replaces the real one entirely.
  if (opts_.discover) return opts_.discover(ctx, hosts, onFound);
  return wifi::Discover(ctx, hosts, UserAgent(), onFound);
}

base::Status Real::Touch1200(const std::string& port) { return transport::Touch1200(port); }

base::Status Real::CopyUF2(const std::string& drive, std::string_view image) {
  if (!isBootDrive(drive)) return base::Errorf("%s is not an RP2040 bootloader drive", drive);
  // The current time in seconds goes into the name, so copies made in different seconds get
  // different names.
  const std::string name = base::Sprintf("%s/kr4-%d.uf2", drive, static_cast<long long>(std::time(nullptr)));
  return WriteRecoveryImage(name, image);
}

}  // namespace real
