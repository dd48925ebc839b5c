// Measures the program as a user runs it, under a private X server with the
// simulated panel listed as a USB port:
//   - start-up: from starting the program to the home view's text painted,
//     with the page's document start and its scripts run on the way;
//   - idle CPU of the whole program (its own process and WebKit's processes,
//     which are its children) on the home view with nothing plugged in, on
//     the home view with a panel plugged in, and connected to the panel;
//   - status latency: from the panel's last reply of a poll cycle that
//     carries a change to the changed text drawn on the page.
//   - beside the start-up and each idle view, its floor taken in the same
//     run (measure_floor: a bare window with a web view and a still page),
//     started the same way, or idling over the same seconds as the program;
//   - where the idle time goes: for each view, every thread of the tree with
//     its CPU time and its wake-ups (voluntary context switches) per second.
// Run it from a release build: tools/measure.sh idle (or tools/measure.sh
// startup for the start-up figures alone).
//
// Usage: measure_idle [--startup-only] [--seconds N] [--windows N] [--runs N] [--samples N] [--threads N]
//   --startup-only  time the program's starts beside the floor's, and stop
//   --seconds  length of one idle window (default 10)
//   --windows  idle windows per view, for min/median/max (default 3)
//   --runs     program starts timed (default 5)
//   --samples  status changes timed (default 25)
//   --threads  busiest threads listed per view (default 12; 0 lists none)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/panel.h"
#include "support/fake_sysfs.h"
#include "support/gui_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing_support::Child;
using testing_support::Desktop;
using testing_support::FakeSysfs;
using testing_support::ReadText;

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Wall-clock milliseconds of a steady time point, through the offset now.
double WallOf(Steady::time_point at) {
  const double offset = WallMs() - std::chrono::duration<double, std::milli>(Steady::now().time_since_epoch()).count();
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count() + offset;
}

// A process's parent and name.
struct ProcStat {
  long ppid = 0;
  std::string name;
};

std::optional<ProcStat> ReadStat(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 13) return std::nullopt;
  s.ppid = std::stol(fields[1]);
  return s;
}

// Every process of the tree under `root` (itself included): pid -> stat.
std::map<long, ProcStat> Tree(long root) {
  std::map<long, ProcStat> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (auto s = ReadStat(std::stol(name))) all[std::stol(name)] = *s;
  }
  std::map<long, ProcStat> tree;
  bool grew = true;
  if (all.count(root)) tree[root] = all[root];
  while (grew) {
    grew = false;
    for (const auto& [pid, s] : all) {
      if (!tree.count(pid) && tree.count(s.ppid)) {
        tree[pid] = s;
        grew = true;
      }
    }
  }
  return tree;
}

// One thread's counters: CPU time on the processor (ns, from schedstat) and
// voluntary context switches (each is one sleep ended by a wake-up).
struct ThreadStat {
  long pid = 0;
  std::string process, name;
  unsigned long long cpuNs = 0, wakeups = 0;
};

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Every thread of the given processes: "pid/tid" -> counters.
std::map<std::string, ThreadStat> Threads(const std::map<long, ProcStat>& procs) {
  std::map<std::string, ThreadStat> out;
  for (const auto& [pid, p] : procs) {
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      ThreadStat t;
      t.pid = pid;
      t.process = p.name + "[" + std::to_string(pid) + "]";
      t.name = FirstLine(task.path() / "comm");
      t.cpuNs = std::strtoull(FirstLine(task.path() / "schedstat").c_str(), nullptr, 10);
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:")) t.wakeups = std::strtoull(line.c_str() + 24, nullptr, 10);
      }
      out[std::to_string(pid) + "/" + task.path().filename().string()] = t;
    }
  }
  return out;
}

struct ThreadUse {
  long pid = 0;
  std::string process, name;
  double cpuMsPerS = 0, wakeupsPerS = 0;
};

struct Share {
  double total = 0, program = 0, web = 0;
  std::vector<ThreadUse> threads;  // busiest first
};
using Shares = std::vector<Share>;

// The CPU share of one core that each tree used over the same `period`, as a
// whole, for the root process itself, and for its children (WebKit's).
std::vector<Share> CpuShares(const std::vector<long>& roots, std::chrono::seconds period) {
  std::vector<std::map<long, ProcStat>> before;
  std::vector<std::map<std::string, ThreadStat>> threadsBefore;
  for (long root : roots) {
    before.push_back(Tree(root));
    threadsBefore.push_back(Threads(before.back()));
  }
  auto t0 = Steady::now();
  std::this_thread::sleep_for(period);
  std::vector<std::map<long, ProcStat>> after;
  std::vector<std::map<std::string, ThreadStat>> threadsAfter;
  for (long root : roots) {
    after.push_back(Tree(root));
    threadsAfter.push_back(Threads(after.back()));
  }
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  std::vector<Share> shares(roots.size());
  for (std::size_t r = 0; r < roots.size(); ++r) {
    Share& share = shares[r];
    for (const auto& [key, t] : threadsAfter[r]) {
      auto was = threadsBefore[r].find(key);
      ThreadStat zero;
      const ThreadStat& b = was == threadsBefore[r].end() ? zero : was->second;
      share.threads.push_back(ThreadUse{t.pid, t.process, t.name, static_cast<double>(t.cpuNs - b.cpuNs) / 1e6 / wall,
                                        static_cast<double>(t.wakeups - b.wakeups) / wall});
    }
    std::sort(share.threads.begin(), share.threads.end(), [](const ThreadUse& a, const ThreadUse& b) {
      return a.cpuMsPerS != b.cpuMsPerS ? a.cpuMsPerS > b.cpuMsPerS : a.wakeupsPerS > b.wakeupsPerS;
    });
    // Shares from the threads' CPU time (nanoseconds, so a quiet window is
    // not rounded to the clock's ticks); a thread that ended inside the
    // window is not counted.
    for (const auto& t : share.threads) {
      double pct = t.cpuMsPerS / 10.0;
      share.total += pct;
      (t.pid == roots[r] ? share.program : share.web) += pct;
    }
  }
  return shares;
}

std::string Stats(std::vector<double> v, int decimals) {
  if (v.empty()) return "no samples";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)]; };
  char buf[160];
  std::snprintf(buf, sizeof buf, "min %.*f / median %.*f / max %.*f (p95 %.*f, n=%zu)", decimals, v.front(), decimals,
                at(0.5), decimals, v.back(), decimals, at(0.95), v.size());
  return buf;
}

class Rig {
 public:
  explicit Rig(bool plugged) {
    // A tree like a desktop's: virtual consoles without a device, plus the panel when plugged in.
    for (int i = 0; i < 64; ++i) sysfs_.Console("tty" + std::to_string(i));
    fs::create_directories(desktop_.dir() / "dev");
    if (plugged) {
      auto usb = sysfs_.UsbDevice("1-1", "2e8a", "000a", "Orvenic KR4", "kr4-000123");
      sysfs_.Tty("ttyACM0", usb / "1-1:1.0");
      fs::create_symlink(sim_.path(), desktop_.dir() / "dev" / "ttyACM0");
    }
  }
  bool ok() const { return desktop_.ok(); }
  sim::Panel& sim() { return sim_; }

  // Starts the program with the page script in `mode`; answers the wall
  // time of the start.
  double Start(const std::string& mode) {
    fs::path script = desktop_.dir() / ("measure-" + mode + ".js");
    std::ofstream(script) << "window.__KR4_MEASURE_MODE = \"" << mode << "\";\n" << ReadText(KR4_MEASURE_SCRIPT);
    fs::remove_all(LogDir());
    auto env = desktop_.Env({
        "KR4_TEST_SYSFS=" + sysfs_.root().string(),
        "KR4_TEST_DEV=" + (desktop_.dir() / "dev").string(),
        "KR4_TEST_DRIVES=" + (desktop_.dir() / "drives").string(),
        "KR4_TEST_SCRIPT=" + script.string(),
    });
    const double t = WallMs();
    child_ = std::make_unique<Child>(
        Child::Spec{{KR4_TEST_SHELL_PATH}, env, desktop_.dir().string(), (desktop_.dir() / "stderr.log").string()});
    return t;
  }
  void Stop() { End(child_); }
  long pid() const { return child_ ? child_->pid() : -1; }

  // Starts the floor (a bare window with a web view and a still page) on
  // the same desktop; answers the milliseconds from its start to its text
  // painted and to its document starting, or nullopt.
  std::optional<std::pair<double, double>> StartFloor() {
    const double t = WallMs();
    floor_ = std::make_unique<Child>(Child::Spec{{KR4_FLOOR_PATH}, desktop_.Env(), desktop_.dir().string(), ""});
    auto line = floor_->ReadLine(30s);
    double painted = 0, origin = 0;
    if (!line || std::sscanf(line->c_str(), "painted %lf %lf", &painted, &origin) != 2) return std::nullopt;
    return std::make_pair(painted - t, origin - t);
  }
  void StopFloor() { End(floor_); }
  long floorPid() const { return floor_ ? floor_->pid() : -1; }

  fs::path LogDir() const { return desktop_.dir() / "config" / "Orvenic" / "KR4-ControlPanel" / "logs"; }
  std::string Log() const {
    std::string text;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(LogDir(), ec)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) text += ReadText(f);
    return text;
  }
  // The rest of the first line after `key` that comes after `from` in the
  // log; waits up to `limit`.
  std::optional<std::string> WaitLine(const std::string& key, std::size_t& from, std::chrono::seconds limit) {
    auto end = Steady::now() + limit;
    while (Steady::now() < end) {
      std::string log = Log();
      auto at = log.find(key, from);
      if (at != std::string::npos) {
        auto eol = log.find('\n', at);
        from = eol == std::string::npos ? log.size() : eol;
        return log.substr(at + key.size(), eol - at - key.size());
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  sim::Panel sim_;
  FakeSysfs sysfs_;
  Desktop desktop_;
  std::unique_ptr<Child> child_, floor_;

  static void End(std::unique_ptr<Child>& child) {
    if (!child) return;
    ::kill(-child->pid(), SIGTERM);
    if (!child->Wait(10s)) ::kill(-child->pid(), SIGKILL);
    child.reset();
    std::this_thread::sleep_for(300ms);
  }
};

bool Flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

int Arg(int argc, char** argv, const std::string& name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr auto kSettle = 5s;
  const auto seconds = std::chrono::seconds(Arg(argc, argv, "--seconds", 10));
  const int windows = Arg(argc, argv, "--windows", 3);
  // The program's idle windows, each beside the floor's over the same
  // seconds (the floor runs on the same desktop meanwhile).
  auto measure = [&](Rig& rig, Shares& floor) {
    Shares out;
    (void)rig.StartFloor();
    std::this_thread::sleep_for(kSettle);
    for (int i = 0; i < windows; ++i) {
      auto both = CpuShares({rig.pid(), rig.floorPid()}, seconds);
      out.push_back(both[0]);
      floor.push_back(both[1]);
    }
    rig.StopFloor();
    return out;
  };
  const int runs = Arg(argc, argv, "--runs", 5);
  const int samples = Arg(argc, argv, "--samples", 25);
  const auto listed = static_cast<std::size_t>(std::max(0, Arg(argc, argv, "--threads", 12)));

  // Start-up, and the home view with a panel plugged in.
  Rig plugged(true);
  if (!plugged.ok()) {
    std::fprintf(stderr, "cannot start the private X server (is Xvfb installed?)\n");
    return 1;
  }
  // Each start is paired with the floor's start just before it, so that the
  // difference of the pair holds still while the machine's load moves.
  std::vector<double> startup, toPage, floorStartup, floorToPage, toLoaded, overFloor;
  // The page's own steps, in the order it first reported them.
  std::vector<std::pair<std::string, std::vector<double>>> breakdown;
  for (int i = 0; i < runs; ++i) {
    std::optional<double> floorPainted;
    if (auto floor = plugged.StartFloor()) {
      floorStartup.push_back(floor->first);
      floorToPage.push_back(floor->second);
      floorPainted = floor->first;
    }
    plugged.StopFloor();
    double t0 = plugged.Start("home");
    std::size_t from = 0;
    auto line = plugged.WaitLine("UI measure: home painted ", from, 30s);
    if (line) {
      std::istringstream fields(*line);
      double painted = 0, origin = 0, loaded = 0;
      fields >> painted >> origin >> loaded;
      startup.push_back(painted - t0);
      toPage.push_back(origin - t0);
      toLoaded.push_back(loaded);
      if (floorPainted) overFloor.push_back(painted - t0 - *floorPainted);
      if (auto parts = plugged.WaitLine("UI measure: home breakdown ", from, 10s)) {
        std::istringstream fields(*parts);
        std::string part;
        while (fields >> part) {
          auto eq = part.find('=');
          if (eq == std::string::npos) continue;
          std::string key = part.substr(0, eq);
          auto at = std::find_if(breakdown.begin(), breakdown.end(), [&](const auto& b) { return b.first == key; });
          if (at == breakdown.end()) at = breakdown.insert(breakdown.end(), {key, {}});
          at->second.push_back(std::atof(part.c_str() + eq + 1));
        }
      }
    }
    if (i + 1 < runs) plugged.Stop();
  }
  std::printf("start-up to the home view's text painted, ms: %s\n", Stats(startup, 0).c_str());
  std::printf("  of which start-up to the page's document starting, ms: %s\n", Stats(toPage, 0).c_str());
  std::printf("  document start to its scripts run (DOMContentLoaded), ms: %s\n", Stats(toLoaded, 0).c_str());
  std::printf("  floor: a bare web view's still page painted, ms: %s\n", Stats(floorStartup, 0).c_str());
  std::printf("    of which to its document starting, ms: %s\n", Stats(floorToPage, 0).c_str());
  std::printf("  the program's start minus the floor's just before it, ms: %s\n", Stats(overFloor, 0).c_str());
  std::printf("  the page's steps since its document started, ms:\n");
  for (const auto& [key, values] : breakdown) std::printf("    %-16s %s\n", key.c_str(), Stats(values, 0).c_str());
  std::fflush(stdout);
  if (Flag(argc, argv, "--startup-only")) {
    plugged.Stop();
    return 0;
  }
  std::this_thread::sleep_for(kSettle);
  Shares homeFloor, emptyFloor, connectedFloor;
  Shares home = measure(plugged, homeFloor);
  plugged.Stop();

  Shares empty;
  {
    Rig none(false);
    none.Start("home");
    std::size_t from = 0;
    (void)none.WaitLine("UI measure: home painted ", from, 30s);
    std::this_thread::sleep_for(kSettle);
    empty = measure(none, emptyFloor);
    none.Stop();
  }

  // Connected, idle; then the latency of changes of the light's brightness.
  plugged.sim().Edit([](sim::Model& m) {
    m.lightOn = true;
    m.brightness = 1000;
  });
  plugged.Start("connect");
  std::size_t from = 0;
  if (!plugged.WaitLine("UI measure: connected ", from, 60s)) {
    std::fprintf(stderr, "the page did not connect the panel\n");
    return 1;
  }
  std::this_thread::sleep_for(kSettle);
  Shares connected = measure(plugged, connectedFloor);

  std::vector<double> latency, toText;
  for (int i = 0; i < samples; ++i) {
    const int value = 1001 + i;
    // Changed at a random point of the poll period.
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i % 7) + 50));
    plugged.sim().Edit([value](sim::Model& m) { m.brightness = value; });
    auto line = plugged.WaitLine("UI measure: light-line ", from, 10s);
    while (line && line->find("(" + std::to_string(value) + ")") == std::string::npos) {
      line = plugged.WaitLine("UI measure: light-line ", from, 10s);
    }
    if (!line) continue;
    std::istringstream fields(*line);
    double changed = 0, shown = 0;
    fields >> changed >> shown;
    // The last command the panel received before the page showed the change
    // ends the poll cycle that carried it.
    double last = 0;
    for (const auto& c : plugged.sim().Commands()) {
      double at = WallOf(c.at);
      if (at <= changed) last = std::max(last, at);
    }
    if (last > 0) {
      latency.push_back(shown - last);
      toText.push_back(changed - last);
    }
  }
  plugged.Stop();

  auto row = [listed](const char* name, const Shares& shares) {
    std::vector<double> total, program, web;
    for (const auto& s : shares) {
      total.push_back(s.total);
      program.push_back(s.program);
      web.push_back(s.web);
    }
    std::printf("idle CPU, %s %% of one core: %s\n  program %s\n  WebKit processes %s\n", name,
                Stats(total, 2).c_str(), Stats(program, 2).c_str(), Stats(web, 2).c_str());
    if (listed == 0 || shares.empty()) return;
    // The threads of the last window; wake-ups of the whole tree first.
    const auto& threads = shares.back().threads;
    double wakeups = 0;
    for (const auto& t : threads) wakeups += t.wakeupsPerS;
    std::printf("  threads of the last window (%zu, %.1f wake-ups/s in all), CPU ms/s and wake-ups/s:\n",
                threads.size(), wakeups);
    for (std::size_t i = 0; i < threads.size() && i < listed; ++i) {
      std::printf("    %7.3f %6.1f  %s %s\n", threads[i].cpuMsPerS, threads[i].wakeupsPerS, threads[i].process.c_str(),
                  threads[i].name.c_str());
    }
  };
  std::printf("idle windows of %lld s each, after %lld s of settling\n", static_cast<long long>(seconds.count()),
              static_cast<long long>(kSettle.count()));
  row("home view, nothing plugged in:", empty);
  row("  floor beside it:", emptyFloor);
  row("home view, panel plugged in:", home);
  row("  floor beside it:", homeFloor);
  row("connected, idle:", connected);
  row("  floor beside it:", connectedFloor);
  std::printf("last poll reply to the changed text in the page, ms: %s\n", Stats(toText, 2).c_str());
  std::printf("last poll reply to the changed text painted, ms:    %s\n", Stats(latency, 2).c_str());
  return 0;
}
