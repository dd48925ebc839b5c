// Putting a program update in place of the running AppImage and the
// delayed relaunch.
#include "app/appimage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/harness.h"

namespace app {
namespace {

using testing_support::Mode;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The first bytes of a type 2 AppImage (or, with another type byte, not).
std::string Image(char type, const std::string& rest) {
  // The explicit length of 10 keeps every byte of the literal, which a plain C string would cut at
  // its zero byte; the type byte and rest follow.
  return std::string("\x7f" "ELF\x02\x01\x01\x00" "AI", 10) + std::string(1, type) + rest;
}

// Stands in for starting a process: each request is stored for the test to check, and 0 is
// answered.
struct Recorder {
  std::vector<SpawnRequest> seen;
  Spawner spawner() {
    return [this](const SpawnRequest& r) -> base::Result<int> {
      seen.push_back(r);
      return 0;  // nothing to wait for
    };
  }
};

class AppImageTest : public ::testing::Test {
 protected:
  // The running executable lies inside the fake mount that APPDIR names, which makes the program
  // count as running from its image.
  AppImageTest() {
    WriteFile(mount + "/usr/bin/kr4", "running program");
    WriteFile(installed, Image('\x02', "old program"));
    WriteFile(fresh, "new program");
    env["APPDIR"] = mount;
  }
  RestartOptions options() {
    RestartOptions o;
    // A key missing from env reads as "".
    o.env = [this](const std::string& k) { return env.count(k) ? env[k] : std::string(); };
    o.selfExe = mount + "/usr/bin/kr4";
    o.spawn = rec.spawner();
    return o;
  }
  std::vector<std::string> relaunch(const std::string& target) {
    // The shell reads its stdin to the end before it execs the target; with a pipe on stdin (see
    // stdinFd) that happens only once every write end is closed. The target is passed as $1 rather
    // than spliced into the script, so quotes or "$(" in a path stay data.
    return {"/bin/sh", "-c", "cat >/dev/null && exec \"$1\"", "kr4-restart", target};
  }
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().filename().string().starts_with(".kr4-upgrade-")) out.push_back(e.path());
    }
    return out;
  }

  TempDir tmp;
  std::string mount = tmp.path() + "/mount";
  std::string installed = tmp.path() + "/apps/KR4.AppImage";
  std::string fresh = tmp.path() + "/downloads/KR4-ControlPanel-2.1.0.AppImage";
  std::map<std::string, std::string> env;
  Recorder rec;
};

// Through a link: the file it points to is replaced and made 0700, the link stays a link, no
// upgrade file is left behind, and the relaunch runs in the image's folder.
TEST_F(AppImageTest, ReplacesTheRunningImageThroughALinkAndRelaunchesIt) {
  std::string link = tmp.path() + "/KR4 link.AppImage";
  std::filesystem::create_symlink(installed, link);
  env["APPIMAGE"] = link;
  ASSERT_TRUE(restartAppImage(fresh, options()));
  EXPECT_EQ(ReadFile(installed), "new program");
  EXPECT_EQ(Mode(installed), 0700);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(leftovers(tmp.path() + "/apps").empty());
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].argv, relaunch(installed));
  EXPECT_EQ(rec.seen[0].workdir, tmp.path() + "/apps");
  EXPECT_TRUE(rec.seen[0].keepChild);
  EXPECT_GE(rec.seen[0].stdinFd, 0);
}

TEST_F(AppImageTest, WithoutItsOwnImageTheDownloadedFileStartsItself) {
  // No APPIMAGE; then one that names an image this program does not run
  // from (the executable lies outside APPDIR).
  for (bool foreign : {false, true}) {
    // The loop runs twice, so the recorder starts empty for each case.
    rec.seen.clear();
    if (foreign) {
      env["APPIMAGE"] = installed;
      env["APPDIR"] = tmp.path() + "/other-mount";
      std::filesystem::create_directories(env["APPDIR"]);
    }
    ASSERT_TRUE(restartAppImage(fresh, options()));
    EXPECT_EQ(ReadFile(installed), Image('\x02', "old program"));
    EXPECT_EQ(Mode(fresh), 0700);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0].argv, relaunch(fresh));
  }
}

TEST_F(AppImageTest, RefusesWhatIsNotATypeTwoImage) {
  env["APPIMAGE"] = installed;
  // A type 1 image, a header too short to carry a type, and a shell script: each is refused with
  // the same text and left as it was.
  for (std::string running : {Image('\x01', "old"), std::string("\x7f" "ELF", 4), std::string("#!/bin/sh\nexit 0\n")}) {
    WriteFile(installed, running);
    auto st = restartAppImage(fresh, options());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "current executable is not a Type 2 AppImage");
    EXPECT_EQ(ReadFile(installed), running);
  }
  env["APPIMAGE"] = tmp.path() + "/missing.AppImage";
  EXPECT_FALSE(restartAppImage(fresh, options()));
  EXPECT_TRUE(rec.seen.empty());
}

TEST_F(AppImageTest, AReadOnlyFolderIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  env["APPIMAGE"] = installed;
  // Read and enter but no write; the mode is put back before the asserts so that a failure cannot
  // leave the temporary folder undeletable.
  std::filesystem::permissions(tmp.path() + "/apps", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto st = restartAppImage(fresh, options());
  std::filesystem::permissions(tmp.path() + "/apps", std::filesystem::perms::owner_all);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("the AppImage folder must be writable: ")) << st.error().text();
  EXPECT_EQ(ReadFile(installed), Image('\x02', "old program"));
}

// The real helper starts the new program only once the process that asked
// for it has ended, and hands it no descriptor of that process.
TEST_F(AppImageTest, TheRelaunchWaitsForTheEndOfTheProgram) {
  // A folder name with quotes and a command substitution shows whether the path ever gets parsed
  // by a shell.
  std::string folder = tmp.path() + "/a \"quoted\" $(touch pwned) folder";
  std::string marker = tmp.path() + "/started";
  std::string target = folder + "/KR4.AppImage";
  // The new program writes its descriptor list to a side file and renames it, so the marker only
  // appears complete.
  WriteFile(target, "#!/bin/sh\nls -l /proc/$$/fd > \"" + marker + ".part\"\nmv \"" + marker + ".part\" \"" + marker +
                        "\"\n");
  // The restart runs in a child, so the process that asked for it can end here while the relaunch
  // is watched from outside.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A descriptor of ours that is not closed on exec.
    (void)::open((tmp.path() + "/held-open").c_str(), O_CREAT | O_WRONLY, 0600);
    RestartOptions o;
    o.env = [](const std::string&) { return std::string(); };
    auto st = restartAppImage(target, o);
    // Give the helper time to misbehave, had it not waited.
    ::usleep(300 * 1000);
    ::_exit(st ? (std::filesystem::exists(marker) ? 3 : 0) : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The relaunch starts only after the child has exited, so the marker is polled for up to 10 s.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  // No descriptor of the program reached the new one.
  EXPECT_THAT(ReadFile(marker), testing::Not(testing::HasSubstr("held-open")));
  // The new program's stdin is still the pipe that held it back.
  EXPECT_THAT(ReadFile(marker), testing::HasSubstr(" 0 -> pipe:"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace app
