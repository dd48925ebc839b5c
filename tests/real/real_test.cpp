/*
 * Tests the real backend against temporary folders and a fake sysfs. It covers finding RP2 boot
 * drives from the user named in the environment, listing serial ports ahead of boot drives, and
 * writing UF2 images to a drive. It also covers dialing a simulated panel, the 1200-baud touch,
 * the user agent and the backend's name. Env turns a map into the lookup Real takes, and Drive
 * builds drive folders under a temp root, so no result depends on the machine's own mounts. The
 * UF2 tests check file modes, inodes and what is left behind after a failure.
 */
#include "real/real.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "real/recovery_image.h"
#include "real/user_agent.h"
#include "sim/panel.h"
#include "support/fake_sysfs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeSysfs;

using testing_support::TempDir;

// vars is captured by value, so the lookup outlives the caller's map; a missing key reads as an
// empty string, the same as a variable set to "".
real::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) {
    auto it = vars.find(k);
    return it == vars.end() ? std::string() : it->second;
  };
}

// A boot drive folder under root; info "" leaves INFO_UF2.TXT out.
std::string Drive(const fs::path& folder, const std::string& info) {
  fs::create_directories(folder);
  if (!info.empty()) FakeSysfs::Write(folder / "INFO_UF2.TXT", info);
  // The path is returned as a string for CopyUF2 and for the expected lists.
  return folder.string();
}

// The INFO_UF2.TXT text that marks a folder as a boot drive; a folder with other text or none is
// not one.
const char* kInfo = "UF2 Bootloader v3.0\nModel: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n";

TEST(BootDrives, CandidatesFollowTheUser) {
  TempDir root;
  Drive(root.path() / "Volumes/RPI-RP2", kInfo);
  Drive(root.path() / "media/ann/RPI-RP2", kInfo);
  Drive(root.path() / "run/media/ann/RPI-RP2", kInfo);
  Drive(root.path() / "media/bob/RPI-RP2", "not a boot drive");
  Drive(root.path() / "run/media/bob/RPI-RP2", "");
  // bob's media folder has the wrong info text and his run/media folder has none, so neither of
  // them is a drive.
  std::string r = root.path().string();
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {r + "/Volumes/RPI-RP2"}},
      {{{"USER", "ann"}}, {r + "/Volumes/RPI-RP2", r + "/media/ann/RPI-RP2", r + "/run/media/ann/RPI-RP2"}},
      {{{"USER", ""}, {"LOGNAME", "ann"}}, {r + "/Volumes/RPI-RP2", r + "/media/ann/RPI-RP2", r + "/run/media/ann/RPI-RP2"}},
      {{{"USER", "bob"}, {"LOGNAME", "ann"}}, {r + "/Volumes/RPI-RP2"}},
      {{{"USER", "../ann"}}, {r + "/Volumes/RPI-RP2"}},
      {{{"USER", ".."}}, {r + "/Volumes/RPI-RP2"}},
  };
  // Volumes is always listed, while media/<user> and run/media/<user> are listed only for a plain
  // user name. An empty USER falls back to LOGNAME, but a non-empty USER wins even when its
  // folders hold no drive (bob). Names containing ".." are not followed.
  for (const auto& c : cases) EXPECT_EQ(real::BootDrives(r, Env(c.env)), c.want);
}

TEST(Ports, SerialPortsThenBootDrives) {
  FakeSysfs sys;
  // The product text is trimmed and the IDs and serial come back uppercase. The 0x2e8a/0x000a
  // device is flagged kr4 only for its product text; the one with the same IDs but another product
  // is only possible, and the other VID is neither.
  auto kr4 = sys.UsbDevice("1-1", "2e8a", "000a", " orvenic kr4 ", "abc1");
  sys.Tty("ttyACM0", kr4 / "1-1:1.0");
  auto maybe = sys.UsbDevice("1-2", "2E8A", "000A", "Pico", "");
  sys.Tty("ttyACM1", maybe / "1-2:1.0");
  auto other = sys.UsbDevice("1-3", "303a", "1001", "USB JTAG/serial debug unit", "");
  sys.Tty("ttyACM2", other / "1-3:1.0");
  TempDir root;
  Drive(root.path() / "media/ann/RPI-RP2", kInfo);
  // Real takes the sysfs root, the root under which drives are searched, and the environment
  // lookup.
  real::Real be({sys.root().string(), root.path().string(), Env({{"USER", "ann"}})});

  auto ports = be.Ports();
  ASSERT_TRUE(ports) << ports.error().text();
  // Serial ports come first in tty order, then the boot drive, listed with IDs 2E8A/0003 and its
  // folder name as product.
  std::vector<core::PortInfo> want = {
      {"/dev/ttyACM0", "usb", true, false, "2E8A", "000A", "orvenic kr4", "ABC1"},
      {"/dev/ttyACM1", "usb", false, true, "2E8A", "000A", "Pico", ""},
      {"/dev/ttyACM2", "usb", false, false, "303A", "1001", "USB JTAG/serial debug unit", ""},
      {(root.path() / "media/ann/RPI-RP2").string(), "boot", false, false, "2E8A", "0003", "RPI-RP2", ""},
  };
  EXPECT_EQ(*ports, want);
  // The JSON keys follow the order of PortInfo's fields.
  EXPECT_EQ(base::Dump(base::Json(want[1])),
            R"({"name":"/dev/ttyACM1","conn":"usb","kr4":false,"possible":true,"vid":"2E8A","pid":"000A",)"
            R"("product":"Pico","serial":""})");
}

TEST(Ports, AFailedListHidesTheDrivesToo) {
  TempDir root;
  Drive(root.path() / "Volumes/RPI-RP2", kInfo);
  // The sysfs root does not exist, so the listing fails as a whole even though a valid boot drive
  // sits under root.
  real::Real be({(root.path() / "no-sysfs").string(), root.path().string(), Env({})});
  auto ports = be.Ports();
  EXPECT_FALSE(ports);
}

TEST(CopyUF2, WritesTheImageWithMode0644) {
  TempDir root;
  std::string drive = Drive(root.path() / "RPI-RP2", kInfo);
  real::Real be({"/sys", root.path().string(), Env({})});
  ASSERT_TRUE(be.CopyUF2(drive, "UF2 image bytes"));
  std::vector<fs::path> files;
  // INFO_UF2.TXT is left out, so only what CopyUF2 wrote is counted.
  for (const auto& e : fs::directory_iterator(drive)) {
    if (e.path().filename() != "INFO_UF2.TXT") files.push_back(e.path());
  }
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  // Exactly one new file, named kr4-*.uf2, with mode 0644 and 15 bytes, the length of "UF2 image
  // bytes".
  EXPECT_TRUE(name.starts_with("kr4-") && name.ends_with(".uf2")) << name;
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(fs::file_size(files[0]), 15u);
}

// The boot drive takes the image block by block and may restart before a
// rename could happen: the image is written under its own name, an
// existing file of that name truncated in place.
TEST(CopyUF2, WritesUnderTheFinalNameAndTruncatesInPlace) {
  TempDir dir;
  const fs::path target = dir.path() / "kr4-1.uf2";
  FakeSysfs::Write(target, std::string(300, 'o'));
  struct stat was{};
  ASSERT_EQ(::stat(target.c_str(), &was), 0);
  ASSERT_TRUE(real::WriteRecoveryImage(target.string(), "new image"));
  struct stat now{};
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  // The inode is unchanged, so the 300-byte file was truncated and rewritten rather than replaced.
  // The folder holds one entry, so no temporary file was left.
  EXPECT_EQ(now.st_ino, was.st_ino);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new image");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(CopyUF2, RefusesAFolderThatIsNoBootDrive) {
  TempDir root;
  std::string bare = Drive(root.path() / "RPI-RP2", "");
  std::string wrong = Drive(root.path() / "other/RPI-RP2", "hello");
  real::Real be;
  for (const auto& d : {bare, wrong}) {
    auto st = be.CopyUF2(d, "x");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), d + " is not an RP2040 bootloader drive");
    // The folder without INFO_UF2.TXT stays empty and the one with the wrong text keeps only that
    // file: nothing was written to either.
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), d == bare ? 0 : 1);
  }
}

TEST(CopyUF2, AFailedWriteLeavesNoImageBehind) {
  TempDir dir;
  std::string target = (dir.path() / "kr4-1.uf2").string();
  // A file size limit makes the write fail part-way ("file too large").
  struct sigaction ignore{}, old{};
  // Ignoring SIGXFSZ turns the over-limit write into a "file too large" error instead of ending
  // the process. The 1000-byte limit is below the 5000-byte image.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit was{};
  ::getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto st = real::WriteRecoveryImage(target, std::string(5000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("writing the recovery image failed: write ")) << st.error().text();
  EXPECT_NE(st.error().text().find("file too large"), std::string::npos) << st.error().text();
  // Neither the target nor a .tmp file beside it may remain after the failure.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".tmp"));
}

TEST(CopyUF2, ADriveThatVanishesCountsAsSuccess) {
  struct Case {
    const char* text;
    bool gone;
  } cases[] = {
      {"write /media/u/RPI-RP2/kr4-1.uf2: input/output error", true},
      {"sync x: No such device", true},
      {"close x: device is not ready", true},
      {"write x: no space left on device", false},
      {"write x: permission denied", false},
  };
  // Input/output errors, missing devices and devices that are not ready count as the drive having
  // left after taking the image. A full drive or a denied permission stays a failure.
  for (const auto& c : cases) EXPECT_EQ(real::isGone(c.text), c.gone) << c.text;
}

TEST(Dial, OpensSerialPortsOnly) {
  sim::Panel panel;
  real::Real be;
  // A boot-drive entry is refused before anything is opened.
  auto boot = be.Dial(core::PortInfo{"/media/u/RPI-RP2", "boot"});
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error().text(), "not a serial port");
  auto link = be.Dial(core::PortInfo{panel.path(), "usb"});
  ASSERT_TRUE(link) << link.error().text();
  // GPOS with a 1.5 s timeout; the simulated panel answers with its cover position in parentheses.
  auto reply = (*link)->Exchange(transport::Request{"GPOS", std::chrono::milliseconds(1500)});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "(270)");
  EXPECT_TRUE((*link)->Close());
}

TEST(Touch1200, ReachesThePanelAt1200Baud) {
  sim::Panel panel;
  real::Real be;
  // The panel records the baud rates its port was opened at.
  ASSERT_TRUE(be.Touch1200(panel.path()));
  EXPECT_TRUE(panel.SawBaud(1200));
}

TEST(UserAgent, DefaultThenSet) {
  EXPECT_EQ(real::UserAgent(), "VJK-KR4-ControlPanel");
  real::SetUserAgent("VJK-KR4-ControlPanel/2.0.0");
  EXPECT_EQ(real::UserAgent(), "VJK-KR4-ControlPanel/2.0.0");
  // Restores the default so that later tests in the same process see it.
  real::SetUserAgent(real::kDefaultUserAgent);
}

TEST(RealBackend, NameAndNoSimulation) {
  real::Real be;
  EXPECT_EQ(be.Name(), "real");
  // The real backend offers no simulation controls and passes Wi-Fi host names through unchanged.
  EXPECT_TRUE(be.SimControls().empty());
  EXPECT_EQ(be.WiFiHost("kr4.local"), "kr4.local");
}

}  // namespace
