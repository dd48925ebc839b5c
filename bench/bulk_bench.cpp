// A 1 MiB module image through the bulk transfer, next to what the simulated panel can take.
//
//   BulkFloor     the same exchanges in plain system calls on the pseudo-terminal: for every
//                 2048-byte block the drain of stale input that every exchange begins with (input
//                 flushed, one empty 5 ms wait), "[UBWR…]", "(READY)", the block, "(STORED|…)";
//                 and a status read ("[GBST]", also after a drain) whenever four blocks used up the
//                 credits, once to bind and once to finish. The simulator's own rate for the image.
//   BulkPtyRaw    the block exchanges without the drains and status reads: the pseudo-terminal and
//                 the simulator alone.
//   BulkSend      Session::BulkSend on an open session: job queue, worker, serial transport, checks.
//
// BulkSend is read against BulkFloor of the same run (the drains are the protocol's, not the
// program's); each runs 7 times and reports its min, median and max rate.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/digest.h"
#include "bench_session.h"
#include "raw_port.h"
#include "session/session.h"
#include "sim/panel.h"
#include "transport/serial.h"

namespace {

using bench_support::OpenRaw;
using bench_support::PlainTransfer;

constexpr std::size_t kImage = 1u << 20;

std::string Image() {
  std::string s(kImage, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

void Bind(sim::Panel& panel, std::uint32_t id) {
  panel.Edit([id](sim::Model& m) { m.bulk.Bind(id); });
}

void PlainRun(benchmark::State& state, bool full) {
  sim::Panel panel;
  panel.WatchBaud(false);
  const int fd = OpenRaw(panel.path());
  if (fd < 0) {
    state.SkipWithError("cannot open the pseudo-terminal");
    return;
  }
  const std::string image = Image();
  std::uint32_t id = 100;
  for (auto _ : state) {
    state.PauseTiming();
    Bind(panel, ++id);
    state.ResumeTiming();
    if (!PlainTransfer(fd, full, id, image)) {
      state.SkipWithError("the transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImage));
  ::close(fd);
}

void BulkFloor(benchmark::State& state) { PlainRun(state, true); }
void BulkPtyRaw(benchmark::State& state) { PlainRun(state, false); }

void BulkSend(benchmark::State& state) {
  sim::Panel panel;
  panel.WatchBaud(false);
  base::ManualClock clock;  // the poller stays quiet; a module that takes every block never makes it wait
  auto s = bench_support::OpenSession(panel, clock);
  if (!s) {
    state.SkipWithError(s.error().text().c_str());
    return;
  }
  const std::string image = Image();
  std::uint32_t id = 100;
  for (auto _ : state) {
    state.PauseTiming();
    Bind(panel, ++id);
    state.ResumeTiming();
    auto st = (*s)->BulkSend(id, image, nullptr);
    if (!st) {
      state.SkipWithError(st.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImage));
  (*s)->Close();
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define KR4_BULK_BENCH(fn)                                                                                  \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7)               \
      ->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)

KR4_BULK_BENCH(BulkFloor);
KR4_BULK_BENCH(BulkSend);
KR4_BULK_BENCH(BulkPtyRaw);

}  // namespace
BENCHMARK_MAIN();
