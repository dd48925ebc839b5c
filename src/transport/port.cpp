/*
 * Lists the serial ports the kernel shows under <root>/class/tty and adds USB details to each. An
 * entry is kept only if its "device" link exists and resolves and it is not a placeholder UART.
 * The resolved path is then climbed to the nearest folder with idVendor and idProduct, whose
 * attribute files supply the ids, product and serial. The list is sorted by device path, and
 * Port's checks compare against these normalised strings.
 */
#include "transport/port.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/format.h"

namespace transport {
namespace {

namespace fs = std::filesystem;

// Upper-case hex, the form ListPorts stores after Upper(), so "2e8a" read from sysfs compares
// equal.
constexpr char kPicoVID[] = "2E8A";
constexpr char kPicoPID[] = "000A";
constexpr char kKR4Product[] = "Orvenic KR4";

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Strips whitespace at both ends: "  KR4 \n" becomes "KR4", and a string of only spaces becomes
// empty.
std::string Trim(std::string s) {
  auto notSpace = [](char c) { return !IsSpace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The sizes are compared first, so std::equal never reads past the end of b.
bool EqualFoldASCII(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A sysfs attribute without its line end; "" when it cannot be read.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The USB device folder (the one with idVendor and idProduct) at or above `dir`, not above `root`.
std::optional<fs::path> UsbDeviceOf(fs::path dir, const fs::path& root) {
  std::error_code ec;
  // Stops at an empty path, at the root, or at a path that is its own parent. A failed exists()
  // check counts as absent, and the climb goes on.
  for (; !dir.empty() && dir != root && dir != dir.parent_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
  }
  return std::nullopt;
}

// A serial-core port whose "type" is 0 has no UART behind it (the placeholder ttyS ports).
bool IsPlaceholderUart(const fs::path& ttyDir) {
  std::error_code ec;
  if (!fs::exists(ttyDir / "type", ec)) return false;
  return Trim(Attribute(ttyDir / "type")) == "0";
}

}  // namespace

bool Port::IsPicoID() const { return VID == kPicoVID && PID == kPicoPID; }

bool Port::IsKR4() const { return IsPicoID() && EqualFoldASCII(Trim(Product), kKR4Product); }

base::Result<std::vector<Port>> ListPorts(const std::string& sysfsRoot) {
  std::error_code ec;
  // Used only as the upper bound of the USB climb; its error code is not checked.
  const fs::path root = fs::weakly_canonical(fs::path(sysfsRoot), ec);
  const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
  fs::directory_iterator it(classDir, ec);
  if (ec) return base::Errorf("list serial ports: %s: %s", classDir.string(), ec.message());

  std::vector<Port> ports;
  // A failed iteration step ends the whole listing with an error, not just that entry.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Errorf("list serial ports: %s: %s", classDir.string(), ec.message());
    const fs::path ttyDir = it->path();
    std::error_code linkEc;
    // Virtual consoles and pseudo-terminals have no device behind them: one
    // look at the link passes them over, before resolving any path.
    if (!fs::is_symlink(ttyDir / "device", linkEc)) continue;
    const fs::path device = fs::canonical(ttyDir / "device", linkEc);
    if (linkEc || IsPlaceholderUart(ttyDir)) continue;

    Port port;
    port.Name = "/dev/" + ttyDir.filename().string();
    if (auto usb = UsbDeviceOf(device, root)) {
      port.USB = true;
      port.VID = Upper(Trim(Attribute(*usb / "idVendor")));
      port.PID = Upper(Trim(Attribute(*usb / "idProduct")));
      port.Product = Trim(Attribute(*usb / "product"));
      port.Serial = Upper(Trim(Attribute(*usb / "serial")));
      if (port.Serial.find('&') != std::string::npos) port.Serial.clear();
    }
    ports.push_back(std::move(port));
  }
  // Plain byte order, so "/dev/ttyACM0" comes before "/dev/ttyS0" whatever order the directory
  // gave.
  std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) { return a.Name < b.Name; });
  return ports;
}

}  // namespace transport
