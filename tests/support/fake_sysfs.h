// A small /sys for tests: ports are linked from class/tty into the device
// tree as the kernel does it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

namespace fs = std::filesystem;

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (fs::temp_directory_path() / "kr4-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "class" / "tty");
  }
  ~FakeSysfs() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  const fs::path& root() const { return root_; }

  // A USB device folder with its attributes; "" leaves an attribute out.
  fs::path UsbDevice(const std::string& bus, const std::string& vid, const std::string& pid, const std::string& product,
                     const std::string& serial) {
    fs::path dir = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / bus;
    fs::create_directories(dir);
    Write(dir / "idVendor", vid + "\n");
    Write(dir / "idProduct", pid + "\n");
    Write(dir / "manufacturer", "Maker\n");
    if (!product.empty()) Write(dir / "product", product + "\n");
    if (!serial.empty()) Write(dir / "serial", serial + "\n");
    return dir;
  }

  // A tty whose device is `device` (a folder under devices/), as .../<device>/tty/<name>.
  void Tty(const std::string& name, const fs::path& device, const std::string& type = "") {
    fs::path node = device / "tty" / name;
    fs::create_directories(node);
    fs::create_directory_symlink(fs::relative(device, node), node / "device");
    if (!type.empty()) Write(node / "type", type + "\n");
    fs::create_directory_symlink(fs::relative(node, root_ / "class" / "tty"), root_ / "class" / "tty" / name);
  }

  // A virtual console: listed in class/tty without a device behind it.
  void Console(const std::string& name) {
    fs::path node = root_ / "devices" / "virtual" / "tty" / name;
    fs::create_directories(node);
    fs::create_directory_symlink(fs::relative(node, root_ / "class" / "tty"), root_ / "class" / "tty" / name);
  }

  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

 private:
  fs::path root_;
};

}  // namespace testing_support
