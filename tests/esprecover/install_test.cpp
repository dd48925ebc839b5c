/*
 * Tests esprecover::Install against MemoryTarget, an in-memory chip that records each write
 * offset, reset and close, keeps written bytes per offset, and can be made to fail one write,
 * return a wrong digest or refuse reads. Install() runs the installer on a bundle parsed from the
 * generated package and collects every progress call in order. The tests check the write order,
 * the settings backup file's name, content and permissions, that a failure stops before the next
 * image without resetting the chip, and that nothing is written when the backup or the bundle
 * check fails. BackupName is checked alone with the zone fixed to UTC.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/text.h"
#include "esprecover/esprecover.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

namespace fs = std::filesystem;

// A target in memory that reports its write progress in very large units, as a flasher counting
// bits of a large image could.
class MemoryTarget : public esprecover::Target {
 public:
  std::string Chip() override { return "ESP32-C3"; }
  void Close() override { ++closed; }
  // failAt is compared with the offset after widening, so the default -1 never matches any offset.
  base::Status Flash(std::string_view data, std::uint32_t offset, const Progress& progress) override {
    if (failAt == offset) return base::Error("the port was disconnected");
    writes.push_back(offset);
    constexpr std::int64_t kUnits = 4'000'000'000;
    // Calls progress with 0, 1e9, 2e9, 3e9 and 4e9 out of 4e9. These are five calls past the
    // 32-bit int range, so the installer must scale them without overflow and keep its percentages
    // within 0..100.
    for (std::int64_t w = 0; w <= kUnits; w += kUnits / 4) progress(w, kUnits);
    progress(1, 0);  // no total: ignored
    flash[offset] = std::string(data);
    return base::Ok();
  }
  // A missing offset reads back as an empty string through map::operator[]. badMD5At returns 32
  // '0' characters in place of the uppercase MD5 of the stored bytes.
  base::Result<std::string> FlashMD5(std::uint32_t offset, std::uint32_t size) override {
    std::string d = flash[offset].substr(0, size);
    return offset == badMD5At ? std::string(32, '0') : base::text::ToUpper(base::Md5Hex(d));
  }
  std::string MAC() override { return "34:85:18:0a:bc:de"; }
  // Each byte read is offset & 0x7F, so a backup's content shows which region was read.
  base::Result<std::string> ReadFlash(std::uint32_t offset, std::uint32_t size) override {
    if (!readable) return base::Error("no answer to command 0x0e");
    return std::string(size, static_cast<char>(offset & 0x7F));
  }
  void Reset() override { ++resets; }

  std::vector<std::uint32_t> writes;
  std::map<std::uint32_t, std::string> flash;
  // -1 means no failure is injected.
  std::int64_t failAt = -1, badMD5At = -1;
  bool readable = true;
  int closed = 0, resets = 0;
};

// Throws on a parse failure, so a broken package stops the test rather than yielding an empty
// bundle.
sysbundle::Bundle Bundle() {
  auto b = sysbundle::Parse(std::make_shared<const std::string>(pkggen::Package().bytes()));
  if (!b) throw std::runtime_error(b.error().text());
  return *b;
}

struct Run {
  esprecover::Installed got;
  std::vector<std::pair<int, std::string>> progress;
};

// The default bundle is parsed anew on each call. The callback appends to r by reference in the
// order the installer reports.
Run Install(MemoryTarget& t, const std::string& folder, const sysbundle::Bundle& b = Bundle()) {
  Run r;
  r.got = esprecover::Install(t, b, folder, [&](int p, const std::string& text) { r.progress.emplace_back(p, text); });
  return r;
}

TEST(Install, WritesEveryImageInOrderAndKeepsTheSettings) {
  testing_support::TempDir dir;
  MemoryTarget t;
  const std::string folder = (dir.path() / "data" / "backups" / "module").string();
  auto r = Install(t, folder);
  ASSERT_TRUE(r.got.status) << r.got.status.error().text();
  EXPECT_EQ(t.writes, (std::vector<std::uint32_t>{0x0, 0x8000, 0x20000, 0x10000}));  // OTA data last
  EXPECT_EQ(t.resets, 1);
  EXPECT_GE(t.closed, 1);

  // The percentages never go back, stay within 0..100 and end at 100.
  int last = 0;
  for (const auto& [p, text] : r.progress) {
    EXPECT_GE(p, last) << text;
    EXPECT_LE(p, 100) << text;
    last = p;
  }
  EXPECT_EQ(r.progress.front(), (std::pair<int, std::string>{0, "Backing up the module's settings"}));
  EXPECT_EQ(r.progress.back(), (std::pair<int, std::string>{100, "Flash verified; restarting the module"}));
  EXPECT_NE(std::find(r.progress.begin(), r.progress.end(), std::pair<int, std::string>{0, "Writing bootloader"}),
            r.progress.end());

  // The backup: a new private file in a private folder, named for the MAC and the time.
  fs::path backup(r.got.path);
  EXPECT_EQ(backup.parent_path(), fs::path(folder));
  // The name is the MAC in lowercase hex without colons, then 8 and 6 digits of date and time.
  EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex("3485180abcde-\\d{8}-\\d{6}-nvs\\.bin")))
      << backup;
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path() / "data" / "backups").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(backup, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // 0x6000 bytes filled as ReadFlash fills offset 0x9000, so the backup is that region read in one
  // piece.
  EXPECT_EQ(content, std::string(0x6000, static_cast<char>(0x9000 & 0x7F)));
}

TEST(Install, BackupNameUsesTheLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(esprecover::BackupName("34:85:18:0a:bc:de", 1765596245), "3485180abcde-20251213-032405-nvs.bin");
}

// The application failing at 0x20000 leaves only 0x0 and 0x8000 written. A bad digest at 0x8000
// stops right after that write, so each image is verified before the next one starts.
TEST(Install, FailuresStopBeforeTheNextImage) {
  struct Case {
    const char* name;
    std::int64_t failAt, badMD5At;
    const char* want;
    std::vector<std::uint32_t> written;
  } cases[] = {
      {"write of the application", 0x20000, -1,
       "installation interrupted during application: the port was disconnected — keep the settings backup and "
       "reconnect in boot mode to retry",
       {0x0, 0x8000}},
      {"digest of the partition table", -1, 0x8000,
       "the written partition-table could not be verified; reconnect in boot mode and retry", {0x0, 0x8000}},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    MemoryTarget t;
    t.failAt = c.failAt;
    t.badMD5At = c.badMD5At;
    auto r = Install(t, dir.str());
    ASSERT_FALSE(r.got.status) << c.name;
    EXPECT_EQ(r.got.status.error().text(), c.want) << c.name;
    EXPECT_EQ(t.writes, c.written) << c.name;
    // The backup is taken before any write, so it exists on every failure.
    EXPECT_TRUE(fs::exists(r.got.path)) << c.name;  // the answer names the backup
    EXPECT_EQ(t.resets, 0) << c.name;              // the chip stays in its loader
    EXPECT_GE(t.closed, 1) << c.name;              // and the port is released
  }
}

// The three cases cover an unreadable module, a blocked backup name, and a bundle that fails its
// own check.
TEST(Install, NothingIsWrittenWithoutABackup) {
  testing_support::TempDir dir;
  {
    MemoryTarget t;
    t.readable = false;
    auto r = Install(t, dir.str());
    EXPECT_EQ(testing_support::ErrorText(r.got.status),
              "cannot back up the module's settings; nothing was written: no answer to command 0x0e");
    EXPECT_TRUE(t.writes.empty());
    EXPECT_TRUE(r.got.path.empty());
  }
  {
    // The backup's name is taken by a link: it is not followed, and nothing is written.
    MemoryTarget t;
    const auto now = std::time(nullptr);
    // Links are made for the current second and the next two, so the name Install picks is taken
    // even if the clock ticks meanwhile.
    for (int s = 0; s < 3; ++s) {
      fs::create_symlink(dir.path() / "elsewhere", dir.path() / esprecover::BackupName(t.MAC(), now + s));
    }
    auto r = Install(t, dir.str());
    ASSERT_FALSE(r.got.status);
    EXPECT_TRUE(r.got.status.error().text().starts_with("cannot save the settings backup: ")) << r.got.status.error().text();
    EXPECT_TRUE(t.writes.empty());
    // The link's target was never created, so writing the backup did not follow the link.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  }
  {
    // A bundle whose module images do not check out is refused before the module is read.
    MemoryTarget t;
    auto b = Bundle();
    // A version that no longer matches the application image's descriptor. The refusal comes
    // before the backup folder is created or the chip is read.
    b.Version = "9.9.9";
    auto r = Install(t, (dir.path() / "other").string(), b);
    EXPECT_EQ(r.got.status.error().text(), "Application version descriptor does not match manifest");
    EXPECT_FALSE(fs::exists(dir.path() / "other"));
    EXPECT_TRUE(t.writes.empty());
    EXPECT_GE(t.closed, 1);
  }
}

}  // namespace
