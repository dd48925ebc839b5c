// The desktop opener is started with the folder as its one argument.
#include "app/openfolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "app/harness.h"

namespace app {
namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Replaces PATH for the guard's lifetime and puts the earlier value back on destruction; an unset
// PATH is saved as an empty string, so it comes back set but empty.
class PathGuard {
 public:
  explicit PathGuard(const std::string& path) : old_(getenv("PATH") ? getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(OpenFolderTest, StartsXdgOpenWithoutWaiting) {
  TempDir tmp;
  std::string bin = tmp.path() + "/bin";
  std::string seen = tmp.path() + "/seen";
  // The fake opener writes its arguments once it has run.
  WriteFile(bin + "/xdg-open",
            "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + seen + ".part\"\nmv \"" + seen + ".part\" \"" + seen + "\"\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  // The folder name holds a space, a semicolon and a command substitution. The opener must get it
  // as one argument that no shell reads, so no pwned file may appear.
  std::string folder = tmp.path() + "/a folder; $(touch pwned)";

  {
    PathGuard path(bin + ":/usr/bin:/bin");
    ASSERT_TRUE(openFolder(folder));
  }
  // openFolder returns without waiting for the opener, so the test polls for up to ten seconds.
  // The script writes to .part and then renames it, so once seen exists it is complete.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(seen), folder + "|");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/pwned"));
}

TEST(OpenFolderTest, AnswersTheErrorOfStartingTheOpener) {
  TempDir tmp;
  // PATH names only the empty temporary folder, so xdg-open cannot be found and starting it fails.
  PathGuard path(tmp.path());
  auto st = openFolder("/tmp");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("xdg-open"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace app
