/*
 * ListPorts is tested against a fake device tree built by FakeSysfs, then IsPicoID and IsKR4 are
 * checked on hand-made ports. The tree mixes USB ACM devices, a USB-serial adapter whose tty sits
 * one folder deeper, a built-in UART, a placeholder UART and a console. The expected list has five
 * entries, ids are upper-cased, the product is trimmed, and the adapter's instance id is not
 * reported as a serial.
 */
#include "transport/port.h"

#include "support/fake_sysfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using testing_support::FakeSysfs;

TEST(ListPorts, ReadsUsbDetailsFromTheDeviceTree) {
  FakeSysfs sys;
  // Ids and the serial are given in lower case, and the product with surrounding spaces. The
  // checks below expect them upper-cased and trimmed.
  fs::path kr4 = sys.UsbDevice("1-1", "2e8a", "000a", "  orvenic kr4  ", "e660c0d1c7a1b22f");
  sys.Tty("ttyACM0", kr4 / "1-1:1.0");
  fs::path other = sys.UsbDevice("1-2", "1a86", "000a", "Orvenic KR4", "");
  sys.Tty("ttyACM1", other / "1-2:1.0");
  fs::path pico = sys.UsbDevice("1-3", "2E8A", "000A", "Pico", "ABC");
  sys.Tty("ttyACM2", pico / "1-3:1.0");
  // A USB-serial adapter: the tty sits one folder deeper, under its usb-serial port.
  fs::path adapter = sys.UsbDevice("1-4", "0403", "6001", "FT232R USB UART", "5&2c7b1a&0&3");
  sys.Tty("ttyUSB0", adapter / "1-4:1.0" / "ttyUSB0");
  // A built-in UART, a placeholder UART without hardware, and a console.
  fs::path platform = sys.root() / "devices" / "pnp0" / "00:01";
  // Of these three, only ttyS0 appears in the result. ttyS1 and the console tty1 are left out.
  sys.Tty("ttyS0", platform, "4");
  sys.Tty("ttyS1", sys.root() / "devices" / "platform" / "serial8250", "0");
  sys.Console("tty1");

  auto ports = transport::ListPorts(sys.root().string());
  ASSERT_TRUE(ports) << ports.error().text();
  // The expected order, ACM0, ACM1, ACM2, S0, USB0, is the order of the device names.
  ASSERT_EQ(ports->size(), 5u);
  const auto& p = *ports;

  EXPECT_EQ(p[0].Name, "/dev/ttyACM0");
  EXPECT_TRUE(p[0].USB);
  EXPECT_EQ(p[0].VID, "2E8A");
  EXPECT_EQ(p[0].PID, "000A");
  EXPECT_EQ(p[0].Product, "orvenic kr4");
  EXPECT_EQ(p[0].Serial, "E660C0D1C7A1B22F");
  EXPECT_TRUE(p[0].IsPicoID());
  EXPECT_TRUE(p[0].IsKR4());

  EXPECT_EQ(p[1].Name, "/dev/ttyACM1");
  EXPECT_EQ(p[1].VID, "1A86");
  EXPECT_EQ(p[1].Serial, "");
  EXPECT_FALSE(p[1].IsPicoID());
  EXPECT_FALSE(p[1].IsKR4());  // right product, another vendor

  EXPECT_EQ(p[2].Name, "/dev/ttyACM2");
  EXPECT_TRUE(p[2].IsPicoID());
  EXPECT_FALSE(p[2].IsKR4());

  EXPECT_EQ(p[3].Name, "/dev/ttyS0");
  EXPECT_FALSE(p[3].USB);
  EXPECT_EQ(p[3].VID, "");
  EXPECT_EQ(p[3].Product, "");
  EXPECT_FALSE(p[3].IsPicoID());

  EXPECT_EQ(p[4].Name, "/dev/ttyUSB0");
  EXPECT_TRUE(p[4].USB);
  EXPECT_EQ(p[4].VID, "0403");
  EXPECT_EQ(p[4].Product, "FT232R USB UART");
  EXPECT_EQ(p[4].Serial, "");  // an instance id, not a serial number
}

TEST(ListPorts, FailsWithoutTheTtyClass) {
  FakeSysfs sys;
  // A root without the tty class fails with an error that starts with "list serial ports: ".
  auto ports = transport::ListPorts((sys.root() / "nothing").string());
  ASSERT_FALSE(ports);
  EXPECT_NE(ports.error().text().find("list serial ports: "), std::string::npos) << ports.error().text();
}

TEST(Port, IsKR4NeedsTheIdsAndTheProductInAnyCase) {
  struct Case {
    transport::Port port;
    bool pico, kr4;
  };
  // IsPicoID needs VID 2E8A and PID 000A in upper case exactly. IsKR4 also needs the product text,
  // ignoring surrounding whitespace and letter case but not extra words.
  const Case cases[] = {
      {{"/dev/ttyACM0", true, "2E8A", "000A", "Orvenic KR4", "1"}, true, true},
      {{"/dev/ttyACM0", true, "2E8A", "000A", " \tORVENIC kr4 \n", ""}, true, true},
      {{"/dev/ttyACM0", true, "2E8A", "000A", "Orvenic KR4 Pro", ""}, true, false},
      {{"/dev/ttyACM0", true, "2E8A", "000A", "", ""}, true, false},
      {{"/dev/ttyACM0", true, "2E8B", "000A", "Orvenic KR4", ""}, false, false},
      {{"/dev/ttyACM0", true, "2E8A", "0003", "Orvenic KR4", ""}, false, false},
      {{"/dev/ttyACM0", true, "2e8a", "000a", "Orvenic KR4", ""}, false, false},  // ids come upper-cased
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.port.IsPicoID(), c.pico) << c.port.VID << ":" << c.port.PID << " " << c.port.Product;
    EXPECT_EQ(c.port.IsKR4(), c.kr4) << c.port.VID << ":" << c.port.PID << " " << c.port.Product;
  }
}

}  // namespace
