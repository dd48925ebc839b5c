// The module recovery's host side against the simulated ROM loader on a pseudo-terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "real/esp.h"
#include "real/real.h"
#include "sim/esp_rom.h"
#include "support/esp_host.h"
#include "support/fake_sysfs.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::EspRom;
using testing_support::FakeSysfs;
using testing_support::TempDir;

// The USB serial that the fake sysfs reports for the module's port; ESPReady gets it together with
// kMac, which is in lowercase and which the tests compare with the MAC the opened target reports.
constexpr char kSerial[] = "34:85:18:0A:BC:DE";
constexpr char kMac[] = "34:85:18:0a:bc:de";

// Partition table written at 0x8000, padded with 0xFF up to 0x1000 bytes; the erased-table test
// fills the whole region with the same filler, and the table's content decides the plan Open
// reports.
std::string OtaTable() {
  std::string t = pkggen::PartitionTable(pkggen::DefaultPartitions());
  t.resize(0x1000, '\xFF');
  return t;
}

// The bytes are i*7+3 truncated to char: byte 0 is 3, byte 1 is 10, and byte 37 is 262 mod 256 =
// 6. An erased, zeroed or shifted region therefore cannot match, and the install tests compare
// both the flash and the backup file with this.
std::string Settings() {
  std::string s(0x6000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// A parse failure throws with the parser's text, which fails the calling test.
sysbundle::Bundle Bundle() {
  auto b = sysbundle::Parse(std::make_shared<const std::string>(pkggen::Package().bytes()));
  if (!b) throw std::runtime_error(b.error().text());
  return *b;
}

// True while any descriptor of this process refers to the path.
bool Held(const std::string& path) {
  // A descriptor that closes during the walk makes read_symlink fail and return an empty path,
  // which never equals the port path, so it is skipped.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) return true;
  }
  return false;
}

// The host with the module's port listed as /dev/ttyACM0 (its USB serial kSerial), which leads to
// the simulated loader, and waits on a manual clock.
struct Rig {
  // Member order matters: rom, sys, dev_ and clock exist before the body builds host from them,
  // and host is destroyed before all of them. The flash gets the table and settings first. The
  // fake sysfs then lists ttyACM0 under a USB device with VID 303A, PID 1001 and serial kSerial,
  // and the temp dev folder links ttyACM0 to the ROM's pseudo-terminal.
  explicit Rig(EspRom::Options o = {}) : rom(std::move(o)) {
    rom.SetFlash(0x8000, OtaTable());
    rom.SetFlash(0x9000, Settings());
    auto dev = sys.UsbDevice("1-2", "303A", "1001", "USB JTAG/serial debug unit", kSerial);
    sys.Tty("ttyACM0", dev);
    fs::create_directories(dev_.path());
    fs::create_symlink(rom.path(), dev_.path() / "ttyACM0");
    host = std::make_unique<real::Real>(testing_support::EspHostOptions(sys, dev_, clock));
  }

  std::string port() const { return (dev_.path() / "ttyACM0").string(); }

  base::Result<esprecover::Opened> Open(bool manual = true) {
    // Each progress line ESPOpen reports is appended to log in order, so tests can look for
    // particular attempt messages.
    return host->ESPOpen(port(), manual, [this](const std::string& line) { log.push_back(line); });
  }

  // ESPReady with the manual clock moved in step with its waits until it answers.
  base::Result<base::Json> Ready(const std::string& version = "1.4.0") {
    return testing_support::StepReadyWait(clock, rom,
                                          [&] { return host->ESPReady(port(), kSerial, version, kMac); });
  }

  EspRom rom;
  FakeSysfs sys;
  TempDir dev_{"kr4-dev"};
  TempDir data{"kr4-data"};
  testing_support::FollowedClock clock;
  std::unique_ptr<real::Real> host;
  std::vector<std::string> log;
};

TEST(ESPRecovery, InstallsAndVerifiesAndKeepsTheSettings) {
  Rig rig;
  auto opened = rig.Open();
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->plan, "Recover / reinstall production firmware");
  EXPECT_EQ(opened->target->Chip(), "ESP32-C3");
  EXPECT_EQ(opened->target->MAC(), kMac);
  // The first attempt's progress line is logged even when that attempt connects.
  EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "Connecting to the ROM loader (attempt 1 of 7)"), rig.log.end());

  const auto bundle = Bundle();
  const std::string folder = (rig.data.path() / "backups" / "module").string();
  std::vector<int> percents;
  auto got = esprecover::Install(*opened->target, bundle, folder,
                                 [&](int p, const std::string&) { percents.push_back(p); });
  ASSERT_TRUE(got.status) << got.status.error().text();
  EXPECT_FALSE(Held(rig.rom.path()));
  // Progress never goes backwards and ends at exactly 100.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);

  // Each image except the two rp- roles must sit in the ROM's flash byte for byte at its offset;
  // those two roles are not compared.
  for (const auto& im : bundle.Images) {
    if (im.Role == "rp-application" || im.Role == "rp-recovery") continue;
    EXPECT_EQ(rig.rom.Flash(im.Offset, static_cast<std::uint32_t>(im.Data.size())), im.Data) << im.Role;
  }
  EXPECT_EQ(rig.rom.Flash(0x9000, 0x6000), Settings());  // the settings region is untouched

  // The backup is owner read/write only and is named after kMac without colons
  // ("34:85:18:0a:bc:de" gives "3485180abcde-"). It holds exactly the settings region as it was
  // before the install.
  struct stat st {};
  ASSERT_EQ(::stat(got.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::path(got.path).filename().string().starts_with("3485180abcde-"));
  std::ifstream in(got.path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), Settings());

  // After the restart the application answers (with boot noise before its status line).
  auto status = rig.Ready();
  // The simulated application's status line is parsed despite the boot noise ahead of it.
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ((*status)["version"], "1.4.0");
  EXPECT_EQ((*status)["uptime"], 3);
}

TEST(ESPRecovery, AnErasedTableIsAFirstInstallation) {
  Rig rig;
  // Overwriting the whole 0x1000-byte table with 0xFF turns the plan from a recovery into a first
  // installation.
  rig.rom.SetFlash(0x8000, std::string(0x1000, '\xFF'));
  auto opened = rig.Open();
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->plan, "First installation");
}

TEST(ESPRecovery, RefusedChipsAreNeverWritten) {
  struct Case {
    const char* name;
    EspRom::Options o;
    const char* want;
  };
  // Each option set breaks one of the checks Open makes; the case names say which.
  EspRom::Options notC3;
  notC3.chipId = 9;
  notC3.magic = 0x00000009;
  EspRom::Options small;
  small.jedec = 0x1540EF;
  EspRom::Options secureBoot;
  secureBoot.securityFlags = 1;
  EspRom::Options secureDownload;
  secureDownload.securityFlags = 4;
  EspRom::Options encrypted;
  encrypted.cryptCount = 1;
  const char* secured = "secured/encrypted chips need a separate recovery procedure; nothing was written";
  Case cases[] = {
      {"not a C3", notC3, "this is not the KR4 Wi-Fi module (ESP32-C3 expected)"},
      {"2 MB flash", small, "could not verify the required 4 MB flash"},
      {"secure boot", secureBoot, secured},
      {"secure download", secureDownload, secured},
      {"encrypted flash", encrypted, secured},
  };
  // Each case gets a fresh rig. A refused chip must give the expected text, must never receive the
  // flash-deflate-begin command, and must leave the port released.
  for (auto& c : cases) {
    Rig rig(c.o);
    auto opened = rig.Open();
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().text(), c.want) << c.name;
    EXPECT_FALSE(rig.rom.Received(real::esp::kFlashDeflBegin)) << c.name;
    EXPECT_FALSE(Held(rig.rom.path())) << c.name;
  }
}

TEST(ESPRecovery, ALoaderThatNeverAnswersIsGivenSevenAttempts) {
  EspRom::Options o;
  // With sync off the simulated loader never answers, so every attempt runs out.
  o.sync = false;
  Rig rig(o);
  auto opened = rig.Open(false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(),
            "cannot connect: the ROM loader did not answer after 7 attempts. Keep the panel powered; hold BOOT, pulse "
            "EN or cycle the power, release BOOT, then try manual boot mode");
  // The last progress line names the seventh attempt, so no eighth is made.
  EXPECT_EQ(rig.log.back(), "Connecting to the ROM loader (attempt 7 of 7)");
  EXPECT_EQ(rig.rom.Commands().size(), 14u);  // 7 attempts of 2 syncs
  EXPECT_FALSE(Held(rig.rom.path()));
}

TEST(ESPRecovery, AWrongDigestStopsTheInstall) {
  EspRom::Options o;
  // The simulated ROM reports a wrong digest for the image at 0x20000. Install must fail with the
  // application text, keep the backup file and leave the bytes at 0x10000 as they were.
  o.wrongMD5At = 0x20000;
  Rig rig(o);
  auto opened = rig.Open();
  ASSERT_TRUE(opened) << opened.error().text();
  // Read before Install so that any later write to this range would show.
  const std::string before = rig.rom.Flash(0x10000, 0x2000);
  auto got = esprecover::Install(*opened->target, Bundle(), rig.data.str(), nullptr);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "the written application could not be verified; reconnect in boot mode and retry");
  EXPECT_TRUE(fs::exists(got.path));
  EXPECT_EQ(rig.rom.Flash(0x10000, 0x2000), before);  // the OTA data was not written
  EXPECT_FALSE(Held(rig.rom.path()));
  // The port is free for the retry the message advises.
  rig.rom.EnterLoader();
  auto again = rig.Open();
  EXPECT_TRUE(again) << again.error().text();
}

TEST(ESPRecovery, PowerLossDuringTheApplication) {
  EspRom::Options o;
  o.hangUpAfterBlocks = 2;  // bootloader and partition table go through
  Rig rig(o);
  auto opened = rig.Open();
  ASSERT_TRUE(opened) << opened.error().text();
  // The ROM hangs up once two blocks have gone through. The error names the application stage,
  // ends with the retry advice, and the backup written earlier remains.
  auto got = esprecover::Install(*opened->target, Bundle(), rig.data.str(), nullptr);
  ASSERT_FALSE(got.status);
  const std::string text = got.status.error().text();
  EXPECT_TRUE(text.starts_with("installation interrupted during application: ")) << text;
  EXPECT_TRUE(text.ends_with(" — keep the settings backup and reconnect in boot mode to retry")) << text;
  EXPECT_TRUE(fs::exists(got.path));
  EXPECT_FALSE(Held(rig.rom.path()));
}

TEST(ESPReady, TheApplicationMustConfirmInTime) {
  struct Case {
    const char* name;
    // Each case sets the application's behaviour, the version it reports and how long after the
    // rig's start it first answers.
    EspRom::App app;
    std::string version;
    std::chrono::milliseconds answerAfter;
    bool ok;
  } cases[] = {
      {"answers after 10 s", EspRom::App::Answer, "1.4.0", 10s, true},
      {"never answers", EspRom::App::Silent, "1.4.0", 0s, false},
      // The attempts ask at 0.65, 4.55, … 31.85 s on the clock (StepReadyWait); the one after
      // starts at 35.1 s, past the 35 s limit, and would ask at 35.75 s.
      {"answers after 35.5 s", EspRom::App::Answer, "1.4.0", 35500ms, false},
      {"wrong version", EspRom::App::Answer, "1.3.9", 0s, false},
      {"floods without its marker", EspRom::App::Flood, "1.4.0", 0s, false},
  };
  for (const auto& c : cases) {
    EspRom::Options o;
    o.app = c.app;
    o.version = c.version;
    // Set once the rig stands; the loader's thread reads them.
    std::atomic<base::ManualClock*> clock{nullptr};
    std::atomic<std::chrono::steady_clock::time_point> started{};
    // started is stored before clock, so a thread that sees a non-null clock also sees the start
    // time; until then answerNow returns false. With answerAfter 10s, the app answers once the
    // manual clock is 10 s past the rig's start.
    o.answerNow = [&] {
      base::ManualClock* now = clock.load();
      return now != nullptr && now->Now() - started.load() >= c.answerAfter;
    };
    Rig rig(o);
    started = rig.clock.Now();
    clock = &rig.clock;
    const auto start = started.load();
    // Open leaves the chip restarting into the simulated application that Ready then asks.
    ASSERT_TRUE(rig.Open());  // a session with the loader, then the chip restarts
    auto status = rig.Ready();
    EXPECT_EQ(static_cast<bool>(status), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(testing_support::ErrorText(status),
                "flash verified, but the module application did not confirm its start — power-cycle the panel and "
                "check the module before assuming it is ready")
          << c.name;
      // A failed wait must have used at least 35 s of the manual clock before giving up.
      EXPECT_GE(rig.clock.Now() - start, 35s) << c.name;
      EXPECT_GT(rig.rom.StatusRequests(), 1) << c.name;  // asked again on each opening
    }
    // The port is released whether the application confirmed or not.
    EXPECT_FALSE(Held(rig.rom.path())) << c.name;
  }
}

}  // namespace
