// Install records and their words, the settings snapshot files, the wait
// for the panel's port, the restore of the last update's settings and the
// update entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "panel/snapshot_file.h"
#include "panel/support.h"
#include "sim/panel.h"
#include "support/clock_pump.h"
#include "support/package/package_gen.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using panel::PanelTestAccess;
using testing_support::RecordingEvents;

TEST(FlashRecordsTest, VerdictOverTheResultWords) {
  struct Case {
    std::string panel, module;
    bool ok;
  };
  // In these rows the verdict is true only when the panel word is installed-and-verified or
  // already-current and the module word is verified, not selected or no module answered. A module
  // result beginning with Unknown or Not attempted fails the install even when the panel is
  // verified.
  const std::vector<Case> cases = {
      {"Installed and verified", "Installed and verified", true},
      {"Installed and verified", "Not selected", true},
      {"Installed and verified", "No Wi-Fi module answered; only the panel is updated", true},
      {"Already current", "Installed and verified", true},
      {"Not installed: the panel still runs 2.0.1", "Not selected", false},
      {"Installed and verified", "Unknown: a panel restart cannot be proven (boot id unknown)", false},
      {"Installed and verified", "Not attempted: the panel is no longer connected", false},
      {"Unknown", "Installed and verified", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::InstallOk(c.panel, c.module), c.ok) << c.panel << " / " << c.module;
  }
  // A detail is joined to the word by a colon and a space; without a detail only the word remains.
  EXPECT_EQ(core::BoardResult(core::ResultWord::NotAttempted, "the panel is no longer connected"),
            "Not attempted: the panel is no longer connected");
  EXPECT_EQ(core::BoardResult(core::ResultWord::InstalledAndVerified), "Installed and verified");
}

TEST(FlashRecordsTest, JsonAsThePageReadsAndSendsIt) {
  core::FlashResult r;
  r.PanelResult = "Installed and verified";
  // Every field is written even at its default, and the empty differences list is written as null.
  EXPECT_EQ(base::Dump(base::Json(r)),
            R"({"ok":false,"version":"","message":"","snapshot":"","settingsDiffer":false,"settingsCheck":"",)"
            R"("differences":null,"backupConsent":false,"panelResult":"Installed and verified","moduleResult":""})");
  EXPECT_EQ(base::Dump(base::Json(core::FlashEvent{"panel", "active", 40, "Sending…"})),
            R"({"stage":"panel","state":"active","percent":40,"message":"Sending…"})");
  // Unknown keys such as other are ignored. The three options compare in order: withoutBackup, a
  // second option left false, then reinstallModule.
  auto opts = base::Json::parse(R"({"withoutBackup":true,"reinstallModule":true,"other":1})").get<core::FlashOptions>();
  EXPECT_EQ(opts, (core::FlashOptions{true, false, true}));
  // A value of the wrong type throws instead of being coerced to a boolean.
  EXPECT_THROW((void)base::Json::parse(R"({"withoutBackup":"yes"})").get<core::FlashOptions>(), base::Json::exception);
}

TEST(SnapshotFileTest, NamesFromACleanedSerial) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"KR4-000123", "KR4-000123"},
      {"", "kr4"},
      {"../../etc/x", "______etc_x"},
      {"..", "__"},
      {"a b\\c\n", "a_b_c_"},
      {"S\xc3\xa9rie_1", "S__rie_1"},
      {std::string(100, 'A'), std::string(64, 'A')},
  };
  // Each byte that is not a letter, digit, hyphen or underscore becomes an underscore, including
  // every byte of a multi-byte character. An empty serial becomes kr4, and the result is cut to 64
  // characters.
  for (const auto& [serial, want] : cases) EXPECT_EQ(panel::snapshotSerial(serial), want) << serial;
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from zero. tm_isdst of -1 lets mktime decide on daylight
  // saving, so the name shows the same local fields that were set.
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  tm.tm_isdst = -1;
  // The name is the cleaned serial, the date as eight digits, the time as six, and a fixed suffix.
  EXPECT_EQ(panel::snapshotName("", std::mktime(&tm)), "kr4-20261203-040506-settings.json");
}

// Every field is given a value, so the JSON round trip below compares real data and not only
// defaults.
session::Snapshot SampleSnapshot(const std::string& serial) {
  session::Snapshot s;
  s.Time = "2026-12-13T03:30:00Z";
  s.ID = "usb:/dev/ttyACM0";
  s.Serial = serial;
  s.Product = 1;
  s.Firmware = "2.0.1";
  s.Settings = core::Settings{};
  s.Brightness = 1200;
  s.Heater = 2;
  return s;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Masks off the file type and keeps the permission bits, including the setuid, setgid and sticky
// bits.
mode_t Mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The panel writes under the temporary folder, which is removed when the fixture ends.
struct SnapshotFixture {
  testing_support::TempDir dir;
  std::shared_ptr<panel::Panel> p =
      panel::New(testing_support::QuietReal(), std::make_shared<RecordingEvents>(), dir.str(), "ua");
};

TEST(SnapshotFileTest, WritesIntoBackupsAtomicallyAndPrivately) {
  SnapshotFixture f;
  // The third serial tries to climb out of the data folder; cleaning turns its dots and slashes
  // into underscores.
  for (const std::string serial : {"KR4-000123", "", "../../outside/x"}) {
    SCOPED_TRACE(serial);
    const session::Snapshot snap = SampleSnapshot(serial);
    auto path = f.p->saveSnapshot(snap);
    ASSERT_TRUE(path) << path.error().text();
    const fs::path backups = f.dir.path() / "backups";
    EXPECT_EQ(fs::path(*path).parent_path(), backups);
    EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(),
                                 std::regex(panel::snapshotSerial(serial) + R"(-\d{8}-\d{6}-settings\.json)")))
        << *path;
    // The snapshot is readable only by its owner, and the backups folder is open only to its
    // owner.
    EXPECT_EQ(Mode(*path), 0600u);
    EXPECT_EQ(Mode(backups), 0700u);
    const std::string text = ReadFile(*path);
    // The file holds the snapshot's JSON indented by two spaces, and parsing it back gives an
    // equal snapshot.
    EXPECT_EQ(text, base::Dump(base::Json(snap), 2));
    EXPECT_EQ(base::Json::parse(text).get<session::Snapshot>(), snap);
    // Once a path is returned, no .tmp companion may remain beside it.
    EXPECT_FALSE(fs::exists(*path + ".tmp"));
  }
  // Nothing left the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(f.dir.path() / "outside"));
}

TEST(SnapshotFileTest, AFailedWriteNamesNoFile) {
  SnapshotFixture f;
  // "backups" is a file: the snapshot cannot be written under it.
  std::ofstream(f.dir.path() / "backups") << "not a folder";
  auto path = f.p->saveSnapshot(SampleSnapshot("KR4-000123"));
  ASSERT_FALSE(path);
  // The error names the intended file under backups even though nothing was written.
  EXPECT_THAT(path.error().text(), testing::HasSubstr("backups/KR4-000123-"));
  // The file that blocks the folder keeps its content.
  EXPECT_EQ(ReadFile(f.dir.path() / "backups"), "not a folder");

  // A panel created with an empty data folder refuses before it builds any path.
  auto none = panel::New(testing_support::QuietReal(), std::make_shared<RecordingEvents>(), "", "ua");
  auto nofolder = none->saveSnapshot(SampleSnapshot("KR4-000123"));
  ASSERT_FALSE(nofolder);
  EXPECT_EQ(nofolder.error().text(), "no data folder");
}

// A host whose panel port is listed only while `present` says so at the
// clock's time; every listing is recorded.
class TimedPorts : public testing_support::FakeBackend {
 public:
  // The start time is taken at construction, so listings are timed from the backend's creation.
  TimedPorts(base::ManualClock& clock, std::function<bool(std::chrono::milliseconds)> present)
      : clock_(clock), start_(clock.Now()), present_(std::move(present)) {}
  base::Result<std::vector<core::PortInfo>> Ports() override {
    auto t = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_);
    // The presence function is called outside the lock; only the record of listings is guarded.
    bool here = present_(t);
    {
      std::lock_guard lock(mu);
      seen.emplace_back(t, here);
    }
    // While the port is absent, the listing succeeds with no ports instead of failing.
    if (!here) return std::vector<core::PortInfo>{};
    // The port's USB serial matches the card id that WaitFor waits on.
    return std::vector<core::PortInfo>{core::PortInfo{"/dev/ttyACM7", "usb", true, false, "2e8a", "000a", "KR4",
                                                      "E6614103E7"}};
  }
  // Each entry holds a listing's time and whether the port was in it; WaitFor reads them once the
  // wait has ended.
  std::vector<std::pair<std::chrono::milliseconds, bool>> seen;  // under mu

 private:
  base::ManualClock& clock_;
  base::Clock::TimePoint start_;
  std::function<bool(std::chrono::milliseconds)> present_;
};

struct WaitOutcome {
  bool back;
  std::chrono::milliseconds at;                     // when waitPort answered
  std::optional<std::chrono::milliseconds> seenAt;  // first listing with the port after it was gone
};

// Runs waitPort on a thread of its own, moving the clock only while that thread sleeps. It returns
// the answer, when it came, and when the port was first listed again. With vanishFirst the port
// has to be seen gone before its return counts.
WaitOutcome WaitFor(std::function<bool(std::chrono::milliseconds)> present, bool vanishFirst) {
  testing_support::FollowedClock clock;
  const auto start = clock.Now();
  auto be = std::make_shared<TimedPorts>(clock, std::move(present));
  auto p = panel::New(be, std::make_shared<RecordingEvents>(), "", "ua", clock);
  std::atomic<bool> done{false};
  bool back = false;
  std::thread waiter([&] {
    clock.Follow();
    back = p->waitPort("panel:E6614103E7", 5s, vanishFirst);
    done = true;
  });
  // The clock moves 10 ms at a time while the wait sleeps, each step once
  // the wait has seen the last.
  testing_support::Lockstep lockstep(clock);
  // The manual clock moves only when this loop moves it, so a real-time limit of 60 s stops a wait
  // that would never end.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < end) {
    // The clock steps only while some thread sleeps on it, so the wait sees every step.
    if (clock.Sleepers() >= 1) lockstep.Step(10ms);
    std::this_thread::sleep_for(100us);
  }
  if (!done) {
    ADD_FAILURE() << "the wait did not end";
    // An hour ahead passes the wait's 5 s deadline, so the thread ends and join cannot hang.
    clock.Advance(1h);
  }
  waiter.join();
  WaitOutcome out{back, std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start), std::nullopt};
  std::lock_guard lock(be->mu);
  // When the port need not vanish first it counts as already gone, so the first listing that
  // contains it is recorded.
  bool gone = !vanishFirst;
  for (const auto& [t, here] : be->seen) {
    if (!here) gone = true;
    if (here && gone) {
      out.seenAt = t;
      break;
    }
  }
  p->Close();
  return out;
}

TEST(WaitPortTest, VanishesThenReturnsAndIsGivenTimeToSettle) {
  // The port is listed before 1 s, absent until 3 s, and listed again from then on.
  auto r = WaitFor([](auto t) { return t < 1s || t >= 3s; }, true);
  EXPECT_TRUE(r.back);
  ASSERT_TRUE(r.seenAt);
  EXPECT_GE(*r.seenAt, 3s);
  // Reported 600 ms after it is first seen again (the clock moves in steps).
  EXPECT_GE(r.at - *r.seenAt, 600ms);
  EXPECT_LT(r.at - *r.seenAt, 700ms);
}

TEST(WaitPortTest, FalseAtTheDeadline) {
  // Never vanishes.
  auto stays = WaitFor([](auto) { return true; }, true);
  // A port that never vanishes is not accepted while vanishing is required, so the wait runs to
  // its 5 s deadline.
  EXPECT_FALSE(stays.back);
  EXPECT_GE(stays.at, 5s);
  EXPECT_LT(stays.at, 5s + 400ms);
  // Vanishes and never comes back.
  auto gone = WaitFor([](auto t) { return t < 500ms; }, true);
  EXPECT_FALSE(gone.back);
  // The port is gone from 500 ms and never returns, so the answer also comes at the deadline.
  EXPECT_LT(gone.at, 5s + 500ms);
  // Without having to vanish, a listed port is reported at once.
  auto here = WaitFor([](auto) { return true; }, false);
  EXPECT_TRUE(here.back);
  // Without a vanish, the answer comes within 700 ms, the window allowed for the 600 ms settle
  // seen above.
  EXPECT_LT(here.at, 700ms);
}

// The restore of the last update's settings, on the simulated panel.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { p->Close(); }
  // Opens the simulated panel over USB under the card id usb:<path>. SetUp calls it, and the
  // restore test calls it again after a disconnect.
  void Open() {
    auto opened = PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true});
    ASSERT_TRUE(opened) << opened.error().text();
  }
  // Reads the brightness straight from the simulator's model, without going through the
  // controller.
  int Brightness() {
    int b = -1;
    sim.Edit([&](sim::Model& m) { b = m.brightness; });
    return b;
  }

  sim::Panel sim;
  std::shared_ptr<panel::Panel> p =
      panel::New(testing_support::QuietReal(), std::make_shared<RecordingEvents>(), "", "ua");
};

TEST_F(RestoreTest, WritesTheSnapshotBackUntilTheConnectionCloses) {
  // Before any update has stored a snapshot, a restore is refused.
  auto none = p->RestoreSettings();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error.error().text(), "no settings backup from the last update on this connection");

  sim.Edit([](sim::Model& m) { m.brightness = 1000; });
  // The snapshot is taken through the session at brightness 1000 and stored as the last update's.
  // Brightness then goes to 3000, so a restore shows as a change.
  auto snap = PanelTestAccess::session(*p)->Snapshot();
  ASSERT_TRUE(snap) << snap.error().text();
  PanelTestAccess::setUpdateSnapshot(*p, *snap);
  sim.Edit([](sim::Model& m) { m.brightness = 3000; });

  // Refused while another operation holds the label.
  PanelTestAccess::setBusy(*p, core::BusyLabel::Calibration);
  // The busy rule refuses before anything is written, so the model stays at 3000.
  auto busy = p->RestoreSettings();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error.error().text(), "wait \u2014 calibration in progress");
  EXPECT_EQ(Brightness(), 3000);
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);

  for (int i = 0; i < 2; ++i) {  // as often as the user asks
    // Each restore writes 1000 back and releases the busy label. Brightness is set to 3000 again,
    // so the second round proves the snapshot is kept after use.
    auto restored = p->RestoreSettings();
    ASSERT_TRUE(restored.ok()) << restored.error.error().text();
    ASSERT_TRUE(restored.value);
    EXPECT_TRUE(restored.value->Errors.empty());
    EXPECT_EQ(Brightness(), 1000);
    EXPECT_EQ(p->Busy(), core::BusyLabel::None);
    sim.Edit([](sim::Model& m) { m.brightness = 3000; });
  }

  // A new connection has no backup of its own.
  p->Disconnect();
  auto closed = p->RestoreSettings();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error.error().text(), "not connected");
  // Reopening gives a new connection without the earlier snapshot, so brightness stays at 3000.
  Open();
  auto again = p->RestoreSettings();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error.error().text(), "no settings backup from the last update on this connection");
  EXPECT_EQ(Brightness(), 3000);
}

TEST(UpdateEntryTest, RefusalsBeforeAnInstallStarts) {
  auto events = std::make_shared<RecordingEvents>();
  auto p = panel::New(testing_support::QuietReal(), events, "", "ua");
  // With no connection the refusal names the missing panel.
  auto unplugged = p->Flash(false);
  ASSERT_FALSE(unplugged);
  EXPECT_EQ(unplugged.error().text(), "Connect a panel first.");

  // The busy label is checked before the connection: this panel is still unconnected, yet the
  // refusal names the busy operation.
  PanelTestAccess::setBusy(*p, core::BusyLabel::RecoveryInstall);
  auto busy = p->Flash(false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "wait \u2014 recovery install in progress");
  PanelTestAccess::setBusy(*p, core::BusyLabel::None);

  sim::Panel sim;
  ASSERT_TRUE(PanelTestAccess::openUSB(*p, "usb:" + sim.path(), core::PortInfo{sim.path(), "usb", true}));
  // Connected and idle, the missing package is the last refusal, and it leaves the busy label
  // clear.
  auto nopkg = p->Flash(false);
  ASSERT_FALSE(nopkg);
  EXPECT_EQ(nopkg.error().text(), "choose a firmware package first");
  EXPECT_EQ(p->Busy(), core::BusyLabel::None);
  p->Close();
}

}  // namespace
