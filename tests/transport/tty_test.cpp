// The port at the level of the operating system, on a bare pseudo-terminal whose far side the test controls.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>

#include "base/error.h"
#include "transport/serial.h"
#include "transport/transport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair of which the test keeps only the master: nobody reads unless the test does.
class BarePty : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    ASSERT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    path_ = ::ttyname(slave);
    ::close(slave);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }

  int master_ = -1;
  std::string path_;
};

// Every descriptor of this process that is open on `path`.
std::vector<int> DescriptorsOn(const std::string& path) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent* e = ::readdir(dir)) {
    char target[PATH_MAX] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) fds.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return fds;
}

TEST_F(BarePty, ThePortIsNotInheritedByChildProcesses) {
  auto port = transport::OpenSerial(path_);
  ASSERT_TRUE(port) << port.error().text();
  auto fds = DescriptorsOn(path_);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE((*port)->Close());
  EXPECT_TRUE(DescriptorsOn(path_).empty());
}

TEST_F(BarePty, AWriteThatMakesNoProgressGivesUp) {
  auto port = transport::OpenSerial(path_);
  ASSERT_TRUE(port) << port.error().text();
  const std::string data(1 << 20, 'x');  // far more than the pseudo-terminal buffers
  const auto start = Clock::now();
  auto reply = (*port)->Upload("[UFRM1048576|0]", data, nullptr, 1s);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  const std::string text = reply.error().text();
  EXPECT_TRUE(text.starts_with("write failed at byte ")) << text;
  EXPECT_TRUE(text.ends_with(": write " + path_ + ": the port took no data for 2s")) << text;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 10s);
}

// Another program that took exclusive use of the port (without a lock): for anyone but root the system refuses
// the open itself.
TEST_F(BarePty, ExclusiveUseOfAnotherProgramIsBusy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  int other = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    std::string said = "cannot drop root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      auto second = transport::OpenSerial(path_);
      said = second ? "opened"
                    : (base::Is(second.error(), transport::ErrPortBusy) ? "busy: " : "") + second.error().text();
    }
    (void)!::write(toParent[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(toParent[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(toParent[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(toParent[0]);
  ::waitpid(child, nullptr, 0);
  ::close(other);
  EXPECT_EQ(said, "busy: cannot open " + path_ + ": " + transport::ErrPortBusy.text());
}

}  // namespace
