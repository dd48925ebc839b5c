// The program as released keeps WebKit's remote inspector closed: with its
// variables set, nothing listens on the address they name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/program_run.h"
#include "support/x_windows.h"

namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using testing_support::ReadText;

// A loopback TCP port that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// True when /proc/net/tcp lists a listening socket on the port.
bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    auto colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

// True when a TCP connection to the loopback port is taken.
bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(RemoteInspector, ItsVariablesOpenNoListeningSocket) {
  e2e::ProgramRun run;
  KR4_REQUIRE_DESKTOP(run);
  int httpPort = FreePort(), port = FreePort();
  ASSERT_GT(httpPort, 0);
  ASSERT_GT(port, 0);
  std::string script = (run.desktop().dir() / "probe.js").string();
  std::ofstream(script) << "window.kr4bridge.call('UILog', 'probe: page up');\n";

  run.Start(script, {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(httpPort),
                     "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(port)});
  // The page has loaded in its web process, so WebKit has long been up.
  ASSERT_TRUE(run.WaitForLog("UI probe: page up", Clock::now() + 60s))
      << run.Log() << ReadText(run.stderrPath(), 6000);

  for (int p : {httpPort, port}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(Listening(p));
    EXPECT_FALSE(Accepts(p));
  }

  testing_support::XWindows x(run.desktop().display());
  ASSERT_TRUE(x.ok());
  unsigned long window = x.Find(std::string("Orvenic · KR4 Control Panel v2.0.0"), 10s);
  ASSERT_NE(window, 0u);
  x.SendClose(window);
  EXPECT_EQ(run.program()->Wait(15s), 0);
}

}  // namespace
