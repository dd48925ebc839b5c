/*
 * Starts and drives the helper processes of the window tests. Child forks a program into a process
 * group of its own, with pipes on its standard input and output, an optional stderr file and
 * working folder, and kills that group when it goes. Desktop starts Xvfb and reads the display
 * number it prints, then optionally a session bus and the address it prints. Env builds
 * environments that point a program at both and at private XDG folders, and Screenshot runs
 * ImageMagick's import as one more Child under such an environment. Every read and wait is bounded
 * on the steady clock.
 */
#include "support/gui_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pointers point into `strings`, which must stay alive and unresized until execve; the
// trailing nullptr ends the list as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// "A=b" gives "A"; a bare "A" has no '=' so substr keeps it whole, which lets Env match removal
// entries by name.
std::string Name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::string SearchPath() { return getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"; }

}  // namespace

// If either pipe fails, pid_ stays -1 and both descriptors -1, so ReadLine and Wait answer nullopt
// and WriteLine does nothing.
Child::Child(const Spec& spec) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // The argument and environment arrays are built before fork, so the forked child only makes
  // system calls before execve.
  std::vector<std::string> argv = spec.argv, env = spec.env;
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  pid_ = fork();
  if (pid_ == 0) {
    // Both sides call setpgid, so the group exists before either the parent's kill(-pid_) or the
    // child's exec, whichever runs first.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    // dup2 does not carry O_CLOEXEC over, so descriptors 0 and 1 survive execve while every pipe
    // end closes.
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!spec.stderrPath.empty()) {
      int err = open(spec.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err >= 0) dup2(err, 2);
    }
    // A failed chdir exits 126 and a failed execve 127; Wait reports these as the exit status.
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  // status_ set means Wait already reaped the child, so waitpid would not find it again.
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  } else if (pid_ > 0) {
    kill(-pid_, SIGKILL);  // whatever the program left running in its group
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// Returns a line without its '\n' and keeps the rest buffered: "ab\ncd" gives "ab" and leaves
// "cd". A last line without '\n' is never returned.
std::optional<std::string> Child::ReadLine(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    // Interrupted polls retry with the time left recomputed from the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t got = read(out_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

void Child::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  // Ignored for the whole test process, so writing to a child that closed its input fails with
  // EPIPE instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  if (in_ >= 0 && write(in_, text.data(), text.size()) < 0) {
    std::cerr << "writing to the child: " << std::strerror(errno) << "\n";
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Exit 3 gives 3; killed by SIGKILL (9) gives 137. Caching lets later calls and the
      // destructor see the child is reaped.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string ReadText(const std::filesystem::path& file, std::size_t tail) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  // A 10-byte file with tail 4 gives its last 4 bytes.
  return tail > 0 && text.size() > tail ? text.substr(text.size() - tail) : text;
}

std::string FindProgram(const std::string& name) {
  std::stringstream dirs(SearchPath());
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped; the first executable match wins.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Desktop::Desktop(bool withBus) {
  std::vector<std::string> env = {"PATH=" + SearchPath()};
  std::string xlog = (temp_.path() / "xvfb.log").string();
  xserver_ = std::make_unique<Child>(
      Child::Spec{{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                  env,
                  "",
                  xlog});
  // With -displayfd 1 Xvfb writes its display number to stdout; if nothing comes within 30 s
  // display_ stays empty and ok() is false.
  if (auto number = xserver_->ReadLine(30s); number && !number->empty()) display_ = ":" + *number;
  if (!withBus) {
    // An address with nothing behind it keeps programs off any session bus.
    busAddress_ = "unix:path=/nonexistent";
    return;
  }
  // What the bus starts (the accessibility bus among them) keeps its
  // sockets in this desktop's folders, apart from other desktops.
  std::filesystem::create_directories(temp_.path() / "home");
  std::filesystem::create_directories(temp_.path() / "run");
  // XDG_RUNTIME_DIR must be accessible to its owner only.
  std::filesystem::permissions(temp_.path() / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> busEnv = env;
  busEnv.push_back("HOME=" + (temp_.path() / "home").string());
  busEnv.push_back("XDG_RUNTIME_DIR=" + (temp_.path() / "run").string());
  busEnv.push_back("DISPLAY=" + display_);
  bus_ = std::make_unique<Child>(
      Child::Spec{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                  busEnv,
                  "",
                  (temp_.path() / "bus.log").string()});
  if (auto address = bus_->ReadLine(30s)) busAddress_ = *address;
  // Without a bus address the desktop reports itself not ok.
  if (busAddress_.empty()) display_.clear();
}

Desktop::~Desktop() = default;

std::vector<std::string> Desktop::Env(const std::vector<std::string>& extra) const {
  const auto& d = temp_.path();
  for (const char* sub : {"home", "config", "data", "cache", "run", "bin"}) {
    std::filesystem::create_directories(d / sub);
  }
  std::filesystem::permissions(d / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> env = {
      "PATH=" + (d / "bin").string() + ":" + SearchPath(),
      "HOME=" + (d / "home").string(),
      "XDG_CONFIG_HOME=" + (d / "config").string(),
      "XDG_DATA_HOME=" + (d / "data").string(),
      "XDG_CACHE_HOME=" + (d / "cache").string(),
      "XDG_RUNTIME_DIR=" + (d / "run").string(),
      "DISPLAY=" + display_,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
      "GDK_BACKEND=x11",
      "NO_AT_BRIDGE=1",
      "LANG=C.UTF-8",
  };
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
    if (const char* v = getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  // Each extra first drops any entry of the same name; only entries with '=' are added back.
  for (const auto& e : extra) {
    std::erase_if(env, [&](const std::string& have) { return Name(have) == Name(e); });
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  return env;
}

bool Desktop::Screenshot(const std::filesystem::path& png, unsigned long window,
                         std::chrono::milliseconds limit) const {
  std::string import = FindProgram("import");
  if (import.empty() || !ok()) return false;
  std::error_code ignored;
  // Removed first, so a file found afterwards was written by this import.
  std::filesystem::remove(png, ignored);
  std::string which = window == 0 ? "root" : std::to_string(window);
  Child shot({{import, "-window", which, png.string()}, Env(), "", (dir() / "import.log").string()});
  // At the limit Wait gives nullopt, and shot's destructor kills import's group.
  auto status = shot.Wait(limit);
  return status == 0 && std::filesystem::file_size(png, ignored) > 0;
}

}  // namespace testing_support
