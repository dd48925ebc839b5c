// Start, package arguments, the hand-over of a second start, the close guard
// and the wait for the start hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "app/harness.h"
#include "base/clock.h"
#include "panel/support.h"

namespace app {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::FakeServiceDevice;
using testing_support::Harness;
using testing_support::Notices;
using testing_support::WriteFile;

TEST(DataDirTest, FollowsTheConfigurationFolderRules) {
  struct Case {
    std::string xdg, home, want;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/Orvenic/KR4-ControlPanel"},
      {"/cfg/", "", "/cfg/Orvenic/KR4-ControlPanel"},
      {"relative/cfg", "/home/u", "/home/u/.config/Orvenic/KR4-ControlPanel"},
      {"", "/home/u", "/home/u/.config/Orvenic/KR4-ControlPanel"},
      {"relative", "", ""},
      {"", "", ""},
  };
  // XDG_CONFIG_HOME is used only when it is absolute, with a trailing slash dropped. Otherwise
  // HOME plus .config is used. When neither is usable the answer is empty, which means there is no
  // data folder.
  for (const Case& c : cases) {
    // env answers the case's two variables and an empty string for any other name.
    auto env = [&](const std::string& name) {
      return name == "XDG_CONFIG_HOME" ? c.xdg : name == "HOME" ? c.home : "";
    };
    EXPECT_EQ(DataDir(env), c.want) << "XDG_CONFIG_HOME=" << c.xdg << " HOME=" << c.home;
  }
}

TEST(StartTest, RecordsTheStartLineInMemoryAndInTheDailyFile) {
  Harness h;
  // The fixed time has 42 milliseconds, which the log writes as .042.
  h.opts.now = [] { return testing_support::LocalTime(2026, 3, 14, 21, 7, 5, 42); };
  // A daily file of last year is pruned at start, one of yesterday kept.
  WriteFile(h.DataDir() + "/logs/2025-01-01.log", "old\n");
  WriteFile(h.DataDir() + "/logs/2026-03-13.log", "yesterday\n");
  App& a = h.Start();

  // The in-memory line starts with the full local date and time; the daily file is named after the
  // same date.
  EXPECT_THAT(a.LogLines(), ElementsAre("2026-03-14 21:07:05.042 INFO KR4 Control Panel 2.0.0 started (real backend)"));
  std::string file = h.DataDir() + "/logs/2026-03-14.log";
  EXPECT_EQ(testing_support::ReadFile(file),
            "2026-03-14 21:07:05.042 INFO KR4 Control Panel 2.0.0 started (real backend)\n");
  EXPECT_FALSE(std::filesystem::exists(h.DataDir() + "/logs/2025-01-01.log"));
  EXPECT_TRUE(std::filesystem::exists(h.DataDir() + "/logs/2026-03-13.log"));
  EXPECT_EQ(a.Info()["dataDir"], h.DataDir());
}

// The data folder and the logs folder are private to the owner (0700), and so is the daily file
// (0600).
TEST(StartTest, MakesTheLogFolderAndFilePrivate) {
  Harness h;
  h.opts.now = [] { return testing_support::LocalTime(2026, 3, 14, 21, 7, 5); };
  h.Start();
  EXPECT_EQ(testing_support::Mode(h.DataDir()), 0700);
  EXPECT_EQ(testing_support::Mode(h.DataDir() + "/logs"), 0700);
  EXPECT_EQ(testing_support::Mode(h.DataDir() + "/logs/2026-03-14.log"), 0600);
}

TEST(StartTest, WithoutAConfigurationFolderKeepsTheLogInMemoryOnly) {
  Harness h;
  // With the environment cleared, DataDir is empty. Logging stays in memory, no home folder is
  // created, and opening the logs folder fails quietly without a notice.
  h.env.clear();
  App& a = h.Start();

  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)"));
  EXPECT_EQ(a.Info()["dataDir"], "");
  EXPECT_FALSE(std::filesystem::exists(h.tmp.path() + "/home"));
  auto opened = a.OpenLogsFolder();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "no data folder");
  EXPECT_THAT(Notices(h), IsEmpty());
}

TEST(PackageArgumentTest, OpensPackagesAndReportsEachFailure) {
  Harness h;
  h.RecordLoads();
  std::string dir = h.tmp.path() + "/args";
  struct Case {
    std::string file;
    std::size_t size;   // bytes written; npos: made otherwise or not at all
    std::string error;  // "" when loaded or ignored
    bool loads;
  };
  const std::size_t none = std::string::npos;
  // Only the .vjk extension, in any case, is tried, so notes.txt is skipped without a message. A
  // file of exactly kLargestPackage bytes loads, and one byte more is refused. bad.vjk is loaded
  // and then fails with Truncated archive, so both loads and error hold for it.
  const Case cases[] = {
      {"a.VJK", 10, "", true},
      {"notes.txt", 10, "", false},
      {"exact.vjk", kLargestPackage, "", true},
      {"big.vjk", kLargestPackage + 1, "big.vjk is too large", false},
      {"pipe.vjk", none, "pipe.vjk is not a regular file", false},
      {"folder.vjk", none, "folder.vjk is not a regular file", false},
      {"missing.vjk", none, "open " + dir + "/missing.vjk: no such file or directory", false},
      {"bad.vjk", 3, "Truncated archive", true},
  };
  std::filesystem::create_directories(dir + "/folder.vjk");
  ASSERT_EQ(::mkfifo((dir + "/pipe.vjk").c_str(), 0600), 0);
  for (const Case& c : cases) {
    if (c.size != none) WriteFile(dir + "/" + c.file, std::string(c.size, 'x'));
    h.opts.args.push_back(dir + "/" + c.file);
  }
  h.Start();

  std::vector<std::string> wantLoads, wantErrors, wantNotices;
  for (const Case& c : cases) {
    if (c.loads) wantLoads.push_back(c.file);
    if (!c.error.empty()) {
      // Each failure is logged with the full path and shown to the user with only the base name.
      wantErrors.push_back("ERROR opening " + dir + "/" + c.file + ": " + c.error);
      wantNotices.push_back("Could not open " + c.file + ": " + c.error);
    }
  }
  std::vector<std::string> gotLoads;
  for (const auto& l : h.Loads()) gotLoads.push_back(l.name);
  EXPECT_EQ(gotLoads, wantLoads);
  // Loads()[1] is exact.vjk, the second file handed to loading.
  EXPECT_EQ(h.Loads()[1].size, kLargestPackage);

  std::vector<std::string> lines = h.Lines();
  EXPECT_EQ(lines.front(), "INFO KR4 Control Panel 2.0.0 started (real backend)");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), wantErrors);
  EXPECT_EQ(Notices(h), wantNotices);
  auto packages = h.ctx.Payloads("package");
  // Three files are loaded but only two reach the page, and the first event is a.VJK's, carrying
  // just its name.
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0], (base::Json{{"name", "a.VJK"}}));
}

TEST(SecondStartTest, OpensTheHandedOverPackagesFromItsWorkingDirectory) {
  Harness h;
  h.RecordLoads();
  std::string wd = h.tmp.path() + "/dl";
  WriteFile(wd + "/fw.vjk", "one");
  WriteFile(wd + "/fw2.vjk", "two");
  App& a = h.Start();

  wl::SecondStart data;
  data.WorkingDirectory = wd;
  // Arguments are joined to the working directory and cleaned, so sub/../fw2.vjk opens fw2.vjk. An
  // absolute path is kept as given, each missing file is logged, and the empty argument and
  // notes.txt are skipped without a log line.
  data.Args = {"fw.vjk", "sub/../fw2.vjk", "gone.vjk", "/nowhere/abs.vjk", "", "notes.txt"};
  a.secondInstance(h.ctx, data);

  EXPECT_EQ(h.ctx.Presents(), 1);
  ASSERT_EQ(h.Loads().size(), 2u);
  EXPECT_EQ(h.Loads()[0].name, "fw.vjk");
  EXPECT_EQ(h.Loads()[1].name, "fw2.vjk");
  // 3 bytes, because fw2.vjk holds the text two.
  EXPECT_EQ(h.Loads()[1].size, 3u);
  std::vector<std::string> lines = h.Lines();
  EXPECT_THAT(lines,
              ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)",
                          "ERROR opening " + wd + "/gone.vjk: open " + wd + "/gone.vjk: no such file or directory",
                          "ERROR opening /nowhere/abs.vjk: open /nowhere/abs.vjk: no such file or directory"));
}

TEST(CloseGuardTest, HoldsTheWindowOnlyForTheFourLongOperations) {
  // Each busy label gets a fresh harness. Only firmware update, recovery install, module recovery
  // and calibration hold the window, with a notice and no device call. Any other state lets the
  // window go after the device receives Close.
  for (core::BusyLabel busy : testing_support::kAllBusyLabels) {
    const std::string label(core::BusyText(busy));
    SCOPED_TRACE("busy label \"" + label + "\"");
    Harness h;
    App& a = h.Start();
    auto dev = std::make_shared<FakeServiceDevice>();
    panel::PanelTestAccess::attach(*h.Panel(), dev);
    panel::PanelTestAccess::setBusy(*h.Panel(), busy);

    bool keep = a.beforeClose(h.ctx);

    bool held = label == "firmware update" || label == "recovery install" || label == "module recovery" ||
                label == "calibration";
    EXPECT_EQ(keep, held);
    if (held) {
      EXPECT_THAT(Notices(h), ElementsAre("Wait until the " + label + " has finished before closing."));
      EXPECT_THAT(dev->Calls(), IsEmpty());
    } else {
      EXPECT_THAT(Notices(h), IsEmpty());
      EXPECT_THAT(dev->Calls(), ElementsAre("Close"));
    }
  }
}

TEST(StartWaitTest, CallsBeforeTheStartHookWaitForIt) {
  Harness h;
  App& a = h.Make();
  // Info and the hand-over run on their own threads before startup. After 50 ms Info still has not
  // answered, and both finish only once startup has run.
  auto info = std::async(std::launch::async, [&] { return a.Info(); });
  auto handover = std::async(std::launch::async, [&] {
    wl::SecondStart data;
    data.WorkingDirectory = h.tmp.path();
    data.Args = {"missing.vjk"};
    a.secondInstance(h.ctx, data);
  });
  EXPECT_EQ(info.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  a.startup(h.ctx);

  EXPECT_EQ(info.get()["dataDir"], h.DataDir());
  handover.get();
  // The hand-over's notice was not lost before the context was stored.
  EXPECT_THAT(Notices(h), ElementsAre("Could not open missing.vjk: open " + h.tmp.path() +
                                      "/missing.vjk: no such file or directory"));
}

TEST(StartWaitTest, AStartHookThatNeverEndsAnswersStarting) {
  base::ManualClock clock;
  Harness h;
  h.opts.clock = &clock;
  App& a = h.Make();
  auto ops = a.Operations();
  auto call = [&](const char* name) {
    return std::async(std::launch::async, [&ops, name] { return ops.at(name).handler(base::Json::array()); });
  };
  auto stop = call("Stop");
  auto device = call("Device");
  auto close = std::async(std::launch::async, [&] { return a.beforeClose(h.ctx); });
  auto status = std::async(std::launch::async, [&] { return a.GetStatus(); });
  // The manual clock lets the test wait until all four callers are blocked and then move time 61
  // seconds on. This makes each wait give up without real time passing.
  ASSERT_TRUE(clock.AwaitSleepers(4));
  clock.Advance(std::chrono::seconds(61));

  // An operation that can fail answers the error starting.
  EXPECT_EQ(stop.get().error, "starting");
  wl::CallResult none = device.get();  // an operation that never fails answers its empty value
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.value.is_null());
  EXPECT_FALSE(close.get());  // nothing to close yet: the window may go
  // The status is the controller's own answer for "nothing connected".
  core::Status st0 = status.get();
  EXPECT_EQ(st0, panel::NoDeviceStatus());
  EXPECT_FALSE(st0.Connected);
}

TEST(StartWaitTest, EventsBeforeTheContextIsStoredAreDropped) {
  Harness h;
  App& a = h.Make();
  // An event emitted before startup stores the context is dropped, not queued, so only late
  // reaches the notices.
  a.emit("notice", "early");
  a.startup(h.ctx);
  a.emit("notice", "late");
  EXPECT_THAT(Notices(h), ElementsAre("late"));
}

}  // namespace
}  // namespace app
