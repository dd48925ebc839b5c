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
#include "raw_port.h"
#include "base/digest.h"
#include "session/session.h"
#include "sim/panel.h"
#include "transport/serial.h"

namespace {

using bench_support::OpenRaw;
using bench_support::ReadReply;

constexpr std::size_t kImage = 1u << 20;
constexpr std::size_t kBlock = 2048;
constexpr int kCredits = 4;

class Discard : public session::Emitter {
 public:
  void Device(const core::DeviceInfo&) override {}
  void Log(const core::LogLine&) override {}
  void Lost(const std::string&) override {}
  void Status(const core::Status&) override {}
};

std::string Image() {
  std::string s(kImage, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

void Bind(sim::Panel& panel, std::uint32_t id) {
  panel.Edit([id](sim::Model& m) { m.bulk.Bind(id); });
}


bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}


void Drain(int fd) {
  (void)::tcflush(fd, TCIFLUSH);
  pollfd p{fd, POLLIN, 0};
  benchmark::DoNotOptimize(::poll(&p, 1, 5));
}

bool Exchange(int fd, bool drain, const std::string& command, std::string& reply) {
  if (drain) Drain(fd);
  return WriteAll(fd, "[" + command + "]") && ReadReply(fd, reply);
}

// The bulk transfer's exchanges in plain system calls; false on anything unexpected.
bool PlainTransfer(int fd, bool full, std::uint32_t id, const std::string& image) {
  std::string reply;
  if (full && !Exchange(fd, true, "GBST", reply)) return false;
  int credits = kCredits;
  for (std::size_t offset = 0; offset < image.size(); offset += kBlock) {
    if (full && credits == 0) {
      if (!Exchange(fd, true, "GBST", reply)) return false;
      credits = kCredits;
    }
    const std::string_view block = std::string_view(image).substr(offset, kBlock);
    const std::string command = "UBWR" + std::to_string(id) + "|" + std::to_string(offset) + "|" +
                                std::to_string(block.size()) + "|" + std::to_string(base::Crc32(block));
    if (!Exchange(fd, full, command, reply) || reply != "(READY)") return false;
    if (!WriteAll(fd, block) || !ReadReply(fd, reply)) return false;
    if (reply != "(STORED|" + std::to_string(offset + block.size()) + ")") return false;
    --credits;
    if (!full) {  // nothing reads the status: the module takes what the panel holds
      // A status read is what lets the simulated module take the buffered blocks.
      if (credits == 0 && !Exchange(fd, false, "GBST", reply)) return false;
      if (credits == 0) credits = kCredits;
    }
  }
  return !full || Exchange(fd, true, "GBST", reply);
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
  auto link = transport::OpenSerial(panel.path());
  if (!link) {
    state.SkipWithError(link.error().text().c_str());
    return;
  }
  auto s = session::Session::Open(std::move(*link), "usb:bench", panel.path(), "", std::make_shared<Discard>(), clock);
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
