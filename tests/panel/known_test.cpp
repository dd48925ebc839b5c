/*
 * Tests the panel's remembered-devices file, devices.json, from both ends. They cover the exact
 * version-2 text it writes and reads back, the rewrite of a version-one list, the setting aside of
 * unreadable or oversized files, and the refusal to read anything but a regular file. They also
 * cover the merging of duplicate records, the atomic write helper, and the saves done by Forget
 * and SetModuleExpectation. Loading happens inside panel::New, so each test prepares a fresh
 * temporary folder first, builds a panel over it, then inspects the files left behind.
 */
#include "panel/known.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "panel/support.h"
#include "real/real.h"
#include "support/temp_dir.h"
#include "support/result_text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RecordingEvents;

using testing_support::TempDir;

// Reads the whole file in binary mode, so the bytes compare exactly with the expected text and no
// newline translation gets in between.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed at the end of this statement, before the caller
// builds a panel that opens the same path.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every panel here runs on the quiet real backend. Tests that inspect the log pass their own
// recorder; the others get a fresh one.
std::shared_ptr<panel::Panel> NewPanel(const std::string& dataDir,
                                       std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>()) {
  return panel::New(testing_support::QuietReal(), events, dataDir, "ua");
}

TEST(KnownFile, WritesTheExactDocument) {
  std::map<std::string, panel::Known> known;
  EXPECT_EQ(panel::encodeKnown(known), "{\n  \"version\": 2,\n  \"devices\": []\n}");
  // b is inserted first yet encoded second: the map orders records by ID, and "panel:A" sorts
  // before "panel:B<&>".
  panel::Known b{.ID = "panel:B<&>", .Serial = "B<&>", .Label = "KR4", .Product = 1, .Firmware = "2.0.1",
                 .Last = "2026-03-14T21:07:05+01:00", .Port = "/dev/ttyACM0", .Module = "unknown", .Route = "usb",
                 .Explicit = true};
  panel::Known a{.ID = "panel:A", .Label = "WJ6", .Product = 2, .Last = "2026-03-14T21:07:05Z", .Host = "kr4.local",
                 .ModuleID = "AA:BB", .Module = "expected", .Route = "wifi"};
  known[b.ID] = b;
  known[a.ID] = a;
  EXPECT_EQ(panel::encodeKnown(known),
            "{\n  \"version\": 2,\n  \"devices\": [\n"
            "    {\n      \"id\": \"panel:A\",\n      \"serial\": \"\",\n      \"label\": \"WJ6\",\n"
            "      \"product\": 2,\n      \"firmware\": \"\",\n      \"name\": \"\",\n"
            "      \"last\": \"2026-03-14T21:07:05Z\",\n      \"host\": \"kr4.local\",\n      \"moduleId\": \"AA:BB\",\n"
            "      \"module\": \"expected\",\n      \"route\": \"wifi\"\n    },\n"
            "    {\n      \"id\": \"panel:B\\u003c\\u0026\\u003e\",\n      \"serial\": \"B\\u003c\\u0026\\u003e\",\n"
            "      \"label\": \"KR4\",\n      \"product\": 1,\n      \"firmware\": \"2.0.1\",\n      \"name\": \"\",\n"
            "      \"last\": \"2026-03-14T21:07:05+01:00\",\n      \"port\": \"/dev/ttyACM0\",\n"
            "      \"module\": \"unknown\",\n      \"route\": \"usb\",\n      \"explicit\": true\n    }\n  ]\n}");
  // And it reads back to the same records.
  auto file = panel::decodeKnown(panel::encodeKnown(known));
  // Decoding gives the records in document order, equal field by field to the two that went in.
  ASSERT_TRUE(file);
  ASSERT_EQ(file->records.size(), 2u);
  EXPECT_EQ(file->records[0], a);
  EXPECT_EQ(file->records[1], b);
}

// A version-one file is a bare array whose records may use lowercase or capitalized keys. Building
// the panel copies it unchanged to devices.json.v1 and rewrites devices.json as version 2.
TEST(KnownFile, MigratesAVersionOneList) {
  TempDir dir;
  const std::string v1 =
      R"([{"id":"usb:ab12","conn":"usb","address":"/dev/ttyACM3","serial":"ab12","label":"KR4","product":1,)"
      R"("last":"2025-01-01T10:00:00Z"},)"
      R"({"ID":"wifi:kr4-x","Conn":"wifi","Address":"kr4-x.local","Serial":"AA:BB:CC","Label":"KR4+",)"
      R"("Product":4,"last":"2025-01-02T10:00:00Z"}])";
  Write(dir.path() / "devices.json", v1);
  auto p = NewPanel(dir.str());
  EXPECT_EQ(Read(dir.path() / "devices.json.v1"), v1);
  auto file = panel::decodeKnown(Read(dir.path() / "devices.json"));
  ASSERT_TRUE(file);
  // The rewritten file is already version 2, so decoding it needs no further migration.
  EXPECT_FALSE(file->migrated);
  ASSERT_EQ(file->records.size(), 2u);
  const auto& usb = file->records[0];
  // A USB record's ID is rebuilt from its serial in capitals (ab12 becomes panel:AB12), and its
  // address becomes the port.
  EXPECT_EQ(usb.ID, "panel:AB12");
  EXPECT_EQ(usb.Port, "/dev/ttyACM3");
  EXPECT_EQ(usb.Route, "usb");
  EXPECT_EQ(usb.Module, "unknown");
  const auto& wifi = file->records[1];
  EXPECT_EQ(wifi.ID, "wifi:kr4-x");
  EXPECT_EQ(wifi.Host, "kr4-x.local");
  // For a Wi-Fi record the old serial is the module's ID, not the panel's, so Serial is left empty
  // and the module is marked expected.
  EXPECT_EQ(wifi.ModuleID, "AA:BB:CC");
  EXPECT_EQ(wifi.Serial, "");
  EXPECT_EQ(wifi.Module, "expected");
  EXPECT_EQ(wifi.Route, "wifi");
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "devices.json").c_str(), &st), 0);
  // The rewritten file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KnownFile, AnUnreadableFileIsSetAside) {
  // The texts cover a missing version, version 1 inside an object, text that is not JSON, and a
  // bare number.
  for (const char* text : {R"({"devices":[]})", R"({"version":1,"devices":[]})", "not json", "42"}) {
    TempDir dir;
    Write(dir.path() / "devices.json", text);
    auto p = NewPanel(dir.str());
    EXPECT_FALSE(fs::exists(dir.path() / "devices.json")) << text;
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      // The moved file is named devices.json.bad- followed by 15 characters, and it keeps the
      // original text.
      if (name.starts_with("devices.json.bad-") && name.size() == std::string("devices.json.bad-").size() + 15) {
        ++aside;
        EXPECT_EQ(Read(e.path()), text);
      }
    }
    EXPECT_EQ(aside, 1) << text;
    // The rest of the program works: a device list, and the next save.
    EXPECT_TRUE(p->Devices());
    p->Forget("panel:X");
    // The next save writes the empty version-2 document over the path that was cleared.
    EXPECT_EQ(Read(dir.path() / "devices.json"), "{\n  \"version\": 2,\n  \"devices\": []\n}");
  }
}

// What stands in place of "devices.json" is opened without following a link
// and without waiting, and read only when it is a regular file of a sane
// size: anything else leaves the program starting with no records, and
// only a file too large to be ours is set aside.
TEST(KnownFile, OnlyARegularFileOfSaneSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool setAside;
  };
  const std::string valid = R"({"version":2,"devices":[{"id":"panel:A"}]})";
  // Only the oversized file is moved away. A FIFO, a folder, a dangling link and even a link to a
  // valid document all stay in place and are simply not read.
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); }, false},
      {"a dangling link", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone.json", f); }, false},
      {"a link to a valid document",
       [&](const fs::path& f) {
         Write(f.parent_path() / "real.json", valid);
         fs::create_symlink(f.parent_path() / "real.json", f);
       },
       false},
      {"a 2 MiB file", [&](const fs::path& f) { Write(f, valid + std::string(2 << 20, ' ')); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "devices.json";
    c.make(file);
    // Loading runs on its own thread, so a loader blocked on the FIFO fails the test instead of
    // hanging it.
    auto loading = std::async(std::launch::async, [&] { return NewPanel(dir.str()); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A loader waiting for a FIFO's writer: give it one so the test ends.
      int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      ADD_FAILURE() << "loading did not finish";
    }
    auto p = loading.get();
    EXPECT_TRUE(panel::PanelTestAccess::known(*p).empty());
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("devices.json.bad-")) aside.push_back(e.path().string());
    }
    if (c.setAside) {
      ASSERT_EQ(aside.size(), 1u);
      // 2 << 20 is 2,097,152 bytes of padding after the valid document, and the moved file keeps
      // all of it.
      EXPECT_EQ(fs::file_size(aside[0]), valid.size() + (2 << 20));
      EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(fs::exists(fs::symlink_status(file)));  // left where it was
    }
  }
}

// The two panel:S1 records merge into one card that keeps the USB and Wi-Fi routes, in that order.
// The IDs with a path climb, a control character, an unknown prefix or no text, and the null
// entry, are all dropped.
TEST(KnownFile, DuplicatesMergeAndImplausibleIdsAreSkipped) {
  TempDir dir;
  Write(dir.path() / "devices.json",
        R"({"version":2,"devices":[)"
        R"({"id":"panel:S1","label":"KR4","product":1,"last":"2026-01-01T10:00:00+02:00","port":"/dev/ttyACM0",)"
        R"("route":"usb","module":"unknown"},)"
        R"({"id":"panel:S1","label":"KR4+","product":4,"last":"2026-01-01T09:30:00Z","name":"Roof","host":"h",)"
        R"("route":"wifi","module":"expected"},)"
        R"({"id":"panel:../../etc","label":"x"},)"
        R"({"id":"usb:/dev/../etc/passwd","label":"x"},)"
        R"({"id":"panel:a\u0001b","label":"x"},)"
        R"({"id":"other:1","label":"x"},)"
        R"({"id":"","label":"x"},null]})");
  auto p = NewPanel(dir.str());
  auto cards = p->Devices();
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  const auto& c = cards->front();
  EXPECT_EQ(c.ID, "panel:S1");
  // 09:30Z is later than 10:00+02:00 (08:00Z): compared as times, not text.
  EXPECT_EQ(c.Label, "KR4+");
  EXPECT_EQ(c.Product, 4);
  EXPECT_EQ(c.Name, "Roof");
  EXPECT_EQ(c.Module, "expected");
  EXPECT_EQ(c.Conn, "wifi");
  ASSERT_EQ(c.Routes.size(), 2u);
  EXPECT_EQ(c.Routes[0], (core::Route{"usb", "/dev/ttyACM0", false, ""}));
  EXPECT_EQ(c.Routes[1], (core::Route{"wifi", "h", false, ""}));
  // The card comes only from the file, so it is saved but not present.
  EXPECT_TRUE(c.Saved);
  EXPECT_FALSE(c.Present);
}

TEST(WriteFileAtomic, FailuresLeaveTheOldFileWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "devices.json";
  Write(target, "old");
  // A successful write leaves the new text in place with mode 0600.
  ASSERT_TRUE(panel::writeFileAtomic(target.string(), "new"));
  EXPECT_EQ(Read(target), "new");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The temporary file cannot be created: a folder stands in its way.
  fs::create_directory(dir.path() / "devices.json.tmp");
  EXPECT_FALSE(panel::writeFileAtomic(target.string(), "newer"));
  EXPECT_EQ(Read(target), "new");
  fs::remove(dir.path() / "devices.json.tmp");

  // The rename fails (the target is a non-empty folder): the temporary file stays.
  const fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  // The temporary file sits beside the target, at the target's path plus ".tmp". Renaming it onto
  // a non-empty folder fails, and it is left behind.
  auto st2 = panel::writeFileAtomic(folder.string(), "data");
  ASSERT_FALSE(st2);
  EXPECT_TRUE(fs::exists(dir.path() / "taken.tmp"));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Values outside the known set are refused, as are IDs with no record. A valid change is saved at
// once.
TEST(Remembered, ForgetAndModuleExpectation) {
  TempDir dir;
  Write(dir.path() / "devices.json",
        R"({"version":2,"devices":[{"id":"panel:S1","label":"KR4","product":1,"last":"x","module":"unknown"}]})");
  auto p = NewPanel(dir.str());
  EXPECT_EQ(testing_support::ErrorText(p->SetModuleExpectation("panel:S1", "maybe")), "invalid module expectation \"maybe\"");
  EXPECT_EQ(testing_support::ErrorText(p->SetModuleExpectation("panel:S2", "expected")), "connect to this panel once first");
  ASSERT_TRUE(p->SetModuleExpectation("panel:S1", "not_fitted"));
  EXPECT_NE(Read(dir.path() / "devices.json").find("\"module\": \"not_fitted\""), std::string::npos);
  p->Forget("panel:nothing");  // still rewrites the file
  p->Forget("panel:S1");
  EXPECT_EQ(Read(dir.path() / "devices.json"), "{\n  \"version\": 2,\n  \"devices\": []\n}");
}

// The data folder's parent does not exist. The refused expectation writes nothing, while Forget
// tries to save and logs exactly one warning, whose text shows that opening the file failed.
TEST(Remembered, ASaveThatFailsWarnsAndKeepsTheRecords) {
  TempDir dir;
  auto events = std::make_shared<RecordingEvents>();
  auto p = NewPanel((dir.path() / "missing-parent" / "data").string(), events);
  ASSERT_TRUE(testing_support::ErrorText(p->SetModuleExpectation("panel:S1", "expected")) == "connect to this panel once first");
  p->Forget("panel:S1");
  auto logs = events->LogTexts();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("warn devices.json could not be saved: open ")) << logs[0];
}

// With no data folder, Forget attempts no save and logs nothing.
TEST(Remembered, NoDataDirectoryWritesNothing) {
  auto events = std::make_shared<RecordingEvents>();
  auto p = NewPanel("", events);
  p->Forget("panel:S1");
  EXPECT_TRUE(events->LogTexts().empty());
}

}  // namespace
