// The log of the run: the memory ring, the daily file, its failure notice,
// pruning, page lines and the support log.
#include "app/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "app/harness.h"
#include "base/digest.h"
#include "panel/support.h"
#include "support/package/package_gen.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::Harness;
using testing_support::LocalTime;
using testing_support::ReadFile;
using testing_support::WriteFile;

// LocalTime goes through mktime, so these texts hold in any time zone; 42 ms is zero-padded to
// ".042".
TEST(LogFormatTest, StampsAndNamesInLocalTime) {
  WallTime at = LocalTime(2026, 3, 4, 9, 7, 5, 42);
  EXPECT_EQ(LogStamp(at), "2026-03-04 09:07:05.042");
  EXPECT_EQ(LogFileName(at), "2026-03-04.log");
  EXPECT_EQ(FileStamp(at), "20260304-090705");
}

TEST(LogRingTest, KeepsTheLast5000Lines) {
  Harness h;
  h.env.clear();
  App& a = h.Start();
  for (int i = 2; i <= 5001; ++i) a.record("INFO line " + std::to_string(i));

  std::vector<std::string> lines = h.Lines();
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front(), "INFO line 2");  // the start line was the first
  EXPECT_EQ(lines.back(), "INFO line 5001");
}

// A plain file at the logs path makes opening the daily file fail with "not a directory"; the
// third record fails again but must not add a second notice.
TEST(LogFileTest, AFileThatCannotBeWrittenCostsOneNotice) {
  Harness h;
  h.opts.now = [] { return LocalTime(2026, 3, 14, 12, 0, 0); };
  WriteFile(h.DataDir() + "/logs", "a file where the folder belongs");
  App& a = h.Start();
  a.record("INFO second");
  ASSERT_TRUE(h.ctx.WaitForEvents("notice", 1));
  a.record("INFO third");
  // Resetting first means any second notice would already be recorded before the count is checked.
  h.app.reset();  // joins the notice's thread

  auto notices = h.ctx.Payloads("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "The log file could not be written (open " + h.DataDir() +
                            "/logs/2026-03-14.log: not a directory). The panel keeps working; Save support log "
                            "still works.");
}

// Even an empty file at the folder's path blocks the daily file, yet the ring keeps both lines.
TEST(LogFileTest, TheRingKeepsLinesTheFileLost) {
  Harness h;
  WriteFile(h.DataDir() + "/logs", "");
  App& a = h.Start();
  a.record("INFO kept");
  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)", "INFO kept"));
}

TEST(LogLineTest, ControlCharactersBecomeEscapesSoEveryRecordStaysOneLine) {
  // The console's form keeps the line breaks and nothing else: a text
  // without CR and LF reads the same in both.
  struct Case {
    std::string in, out, console;
  };
  const Case cases[] = {
      {"plain caf\xc3\xa9", "plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"a\nERROR forged", "a\\nERROR forged", "a\nERROR forged"},
      {"a\r\nb\tc", "a\\r\\nb\\tc", "a\nb\\tc"},
      {"a\rb\n\rc\r\r\n", "a\\rb\\n\\rc\\r\\r\\n", "a\nb\n\nc\n\n"},
      {"typed a\\n and a\\r", "typed a\\n and a\\r", "typed a\\n and a\\r"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f", "nul\\x00esc\\x1b del\\x7f"},
      {"nel\xc2\x85 ls\xe2\x80\xa8 ps\xe2\x80\xa9", "nel\\u0085 ls\\u2028 ps\\u2029", "nel\\u0085 ls\\u2028 ps\\u2029"},
      {"\xc2\xa0 \xe2\x80\xa6 \xe2\x80", "\xc2\xa0 \xe2\x80\xa6 \xe2\x80", "\xc2\xa0 \xe2\x80\xa6 \xe2\x80"},  // no-break space, ellipsis, a cut rune
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneLine(c.in), c.out) << c.in;
    EXPECT_EQ(ConsoleText(c.in), c.console) << c.in;
  }

  // Through the ring, the daily file and the saved support log alike.
  Harness h;
  h.opts.now = [] { return LocalTime(2026, 3, 14, 12, 0, 0); };
  App& a = h.Start();
  // The breaks inside this record become escapes, so the daily file holds exactly three newlines:
  // the start line, this record and the UI line.
  a.record("RX [GSID] (KR4)\n2026-03-14 12:00:00.000 ERROR forged\r\n");
  a.UILog("error: two\nlines");
  std::string daily = ReadFile(h.DataDir() + "/logs/2026-03-14.log");
  EXPECT_EQ(std::count(daily.begin(), daily.end(), '\n'), 3) << daily;
  EXPECT_NE(daily.find("RX [GSID] (KR4)\\n2026-03-14 12:00:00.000 ERROR forged\\r\\n\n"), std::string::npos);
  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)",
                                     "RX [GSID] (KR4)\\n2026-03-14 12:00:00.000 ERROR forged\\r\\n",
                                     "UI error: two\\nlines"));
  std::string out = h.tmp.path() + "/support.log";
  h.ctx.AnswerDialog(out);
  ASSERT_TRUE(a.SaveLog());
  std::string saved = ReadFile(out);
  // The saved file also has the support line about the connected panel.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 4) << saved;  // three lines and the support line
}

// The cut-off is noon 60 days back, 2026-01-13 12:00; a file's date counts from its midnight, so
// 01-13 falls before it while 01-14 is the 60th date kept. Names that are not a real dated ".log",
// and folders, are never touched.
TEST(PruneLogsTest, DeletesOnlyDatedLogFilesOlderThanSixtyDays) {
  testing_support::TempDir tmp;
  std::string dir = tmp.path();
  struct Case {
    std::string name;
    bool folder;
    bool kept;
  };
  const Case cases[] = {
      {"2026-01-12.log", false, false},  // 61 days ago
      {"2026-01-13.log", false, false},  // its midnight lies before the cut-off at noon
      {"2026-01-14.log", false, true},   // the 60th date, today included
      {"2026-01-15.log", false, true},   // 59 days ago
      {"2026-03-14.log", false, true},   // today
      {"2030-01-01.log", false, true},   // the future
      {"notes.log", false, true},       {"2025-01-01.txt", false, true}, {"2025-01-01.log", true, true},  // a folder
      {"2025-02-30.log", false, true},  // no such date
      {"2025-1-01.log", false, true},   {"x025-01-01.log", false, true}, {"2025-01-01.log.bak", false, true},
  };
  for (const Case& c : cases) {
    if (c.folder) {
      std::filesystem::create_directories(dir + "/" + c.name);
    } else {
      WriteFile(dir + "/" + c.name, "x");
    }
  }
  pruneLogs(dir, LocalTime(2026, 3, 14, 12, 0, 0));
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir + "/" + c.name), c.kept) << c.name;
  }
  // Pruning a folder that does not exist returns without throwing.
  pruneLogs(dir + "/missing", LocalTime(2026, 3, 14, 12, 0, 0));  // nothing to list: no harm
}

// 1999 'a' plus the two-byte é is 2001 bytes, so the byte cut keeps only the é's first byte;
// lines[0] is the start line.
TEST(UILogTest, CutsThePageTextAt2000Bytes) {
  Harness h;
  h.env.clear();
  App& a = h.Start();
  std::string text = std::string(1999, 'a') + "\xC3\xA9" + "tail";  // the é straddles the cut
  a.UILog(text);
  a.UILog("error: not connected");
  std::vector<std::string> lines = h.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "UI " + std::string(1999, 'a') + "\xC3");
  EXPECT_EQ(lines[2], "UI error: not connected");
}

// A panel whose debug dump has carriage returns, blank lines and padding.
class DumpingDevice : public testing_support::FakeServiceDevice {
 public:
  core::DeviceInfo Info() const override {
    core::DeviceInfo d;
    d.Conn = core::ConnKind::USB;
    d.Address = "/dev/ttyACM0";
    d.Label = "KR4+";
    d.Firmware = "3.1.0";
    d.Serial = "A1";
    d.Accessory = "WIFI";
    return d;
  }
  base::Result<std::string> Debug() override {
    if (fail) return base::Error("panel did not answer");
    // The padding, blank lines and CRs in this dump are dropped, so it becomes the two lines "DEBG
    // motor ok" and "DEBG light 12".
    return std::string(" motor ok \r\n\r\n  light 12\n\t\n");
  }
  bool fail = false;
};

TEST(SaveLogTest, SavesTheRingWithSupportLines) {
  Harness h;
  h.env.clear();
  App& a = h.Start();
  auto dev = std::make_shared<DumpingDevice>();
  panel::PanelTestAccess::attach(*h.Panel(), dev);
  std::string out = h.tmp.path() + "/support.log";
  h.ctx.AnswerDialog(out);

  // SaveLog adds the SUPPORT and DEBG lines to the ring before writing, so the file is exactly the
  // ring's lines ending in CRLF, with mode 0600 and a proposed name stamped by date and time.
  ASSERT_TRUE(a.SaveLog());

  EXPECT_THAT(h.Lines(), ElementsAre("INFO KR4 Control Panel 2.0.0 started (real backend)",
                                     "SUPPORT KR4+ over usb (/dev/ttyACM0), firmware 3.1.0, serial A1, accessory WIFI",
                                     "DEBG motor ok", "DEBG light 12"));
  std::string want;
  for (const std::string& line : a.LogLines()) want += line + "\r\n";
  EXPECT_EQ(ReadFile(out), want);
  EXPECT_EQ(testing_support::Mode(out), 0600);
  ASSERT_EQ(h.ctx.SaveAsked().size(), 1u);
  EXPECT_TRUE(std::regex_match(h.ctx.SaveAsked()[0], std::regex(R"(KR4-ControlPanel-\d{8}-\d{6}\.log)")))
      << h.ctx.SaveAsked()[0];

  // No dialog answer is queued, so the save is a cancel; the failed dump is still recorded and the
  // earlier file stays unchanged.
  dev->fail = true;
  ASSERT_TRUE(a.SaveLog());  // cancelled: nothing written, no error
  EXPECT_EQ(h.Lines().back(), "SUPPORT [DEBG] failed: panel did not answer");
  EXPECT_EQ(ReadFile(out), want);
}

TEST(SaveLogTest, NamesTheLoadedPackage) {
  Harness h;
  h.env.clear();
  App& a = h.Start();
  const std::string bytes = pkggen::Package().bytes();
  std::string path = h.tmp.path() + "/KR4-System-2.1.0.vjk";
  WriteFile(path, bytes);
  h.ctx.AnswerDialog(path);
  // The dialog's path chooses the package; the empty answer queued next cancels the save, but the
  // package line is still recorded.
  auto view = a.ChoosePackage();
  ASSERT_TRUE(view && *view);
  h.ctx.AnswerDialog(std::string());
  ASSERT_TRUE(a.SaveLog());
  EXPECT_EQ(h.Lines().back(),
            "SUPPORT package KR4-System-2.1.0.vjk " + (*view)->Version + " sha256 " + base::Sha256Hex(bytes));
}

// The dialog's error becomes SaveLog's error, and the no-panel line is recorded before the save
// fails.
TEST(SaveLogTest, SaysWhenNoPanelIsConnectedAndPassesDialogErrors) {
  Harness h;
  h.env.clear();
  App& a = h.Start();
  h.ctx.AnswerDialog(base::Error("no display"));
  auto st = a.SaveLog();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no display");
  EXPECT_EQ(h.Lines().back(), "SUPPORT no panel connected");
}

}  // namespace
}  // namespace app
