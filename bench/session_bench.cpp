// Timing of the USB session against the simulated panel on a pseudo-terminal.
//
//   PtyRoundTrip      one "[GPOS]" written to the port and its reply read back, nothing else
//   DrainFloor        the floor of every exchange: a bare drain (input flushed, one empty 5 ms
//                     wait for stale bytes) and then the round trip above, in plain system calls
//   SerialExchange    the same command through the serial transport (which first drains stale
//                     input for a few milliseconds)
//   SessionCmd        the same command through an open session: job queue, worker, logging
//   ListPorts         one listing of this machine's serial ports from /sys, as the device list
//                     does every 2 s
//   IdleCpu/session:0 the process with the simulated panel alone, over 10 s
//   IdleCpu/session:1 the same with a connected session polling the panel on the real clock
//
// SerialExchange and SessionCmd are read against DrainFloor of the same run. The idle figures are
// the process's CPU time as a share of one core; there the simulator does not watch the line's
// speed (it sleeps until traffic comes), so the difference between the two rows is what the
// session and the panel's answers to its polls cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "bench_session.h"
#include "raw_port.h"
#include "session/session.h"
#include "sim/panel.h"
#include "transport/port.h"
#include "transport/serial.h"

namespace {

using bench_support::OpenRaw;
using bench_support::OpenSession;

using namespace std::chrono_literals;

constexpr auto kIdlePeriod = 10s;

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}


// Writes "[GPOS]" and reads until the reply's ")"; false on a failure.
bool RoundTrip(int fd, std::string& reply) {
  static const std::string command = "[GPOS]";
  if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return false;
  return bench_support::ReadReply(fd, reply);
}

// Round trips on the raw port; with `drain`, each first flushes the input and
// waits 5 ms for stale bytes, as every exchange does.
void RawRoundTrips(benchmark::State& state, bool drain) {
  sim::Panel panel;
  const int fd = OpenRaw(panel.path());
  if (fd < 0) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  std::string reply;
  for (auto _ : state) {
    if (drain) {
      (void)::tcflush(fd, TCIFLUSH);
      pollfd p{fd, POLLIN, 0};
      benchmark::DoNotOptimize(::poll(&p, 1, 5));
    }
    if (!RoundTrip(fd, reply)) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}

void PtyRoundTrip(benchmark::State& state) { RawRoundTrips(state, false); }
BENCHMARK(PtyRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void DrainFloor(benchmark::State& state) { RawRoundTrips(state, true); }
BENCHMARK(DrainFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SerialExchange(benchmark::State& state) {
  sim::Panel panel;
  auto link = transport::OpenSerial(panel.path());
  if (!link) {
    state.SkipWithError(link.error().text().c_str());
    return;
  }
  const transport::Request request{"GPOS", 1500ms, false, false};
  for (auto _ : state) {
    auto reply = (*link)->Exchange(request);
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(*reply);
  }
  (void)(*link)->Close();
}
BENCHMARK(SerialExchange)->Unit(benchmark::kMicrosecond)->UseRealTime();

void SessionCmd(benchmark::State& state) {
  sim::Panel panel;
  base::ManualClock clock;  // the poller stays quiet: only the measured commands use the link
  auto s = OpenSession(panel, clock);
  if (!s) {
    state.SkipWithError(s.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto reply = (*s)->Cmd("GPOS");
    if (!reply) {
      state.SkipWithError(reply.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(*reply);
  }
  (*s)->Close();
}
BENCHMARK(SessionCmd)->Unit(benchmark::kMicrosecond)->UseRealTime();

void ListPorts(benchmark::State& state) {
  for (auto _ : state) {
    auto ports = transport::ListPorts("/sys");
    if (!ports) {
      state.SkipWithError(ports.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(*ports);
  }
}
BENCHMARK(ListPorts)->Unit(benchmark::kMicrosecond);

void IdleCpu(benchmark::State& state) {
  sim::Panel panel;
  panel.WatchBaud(false);
  std::shared_ptr<session::Session> s;
  if (state.range(0) != 0) {
    auto opened = OpenSession(panel, base::RealClock());
    if (!opened) {
      state.SkipWithError(opened.error().text().c_str());
      return;
    }
    s = *opened;
  }
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kIdlePeriod);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = 1000.0 * cpu;
  }
  if (s) s->Close();
}
BENCHMARK(IdleCpu)->ArgName("session")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
