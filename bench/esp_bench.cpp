// Timing of the module flasher's compressed write against the simulated ROM loader on a
// pseudo-terminal, next to what the pseudo-terminal itself carries in the same run.
//
//   CompressedWrite  a 1.9 MB application compressed and written through the simulated loader in
//                    1 KiB blocks, each answered before the next goes (the ROM loader's rule)
//   Compress         the compression alone, which comes before the first block
//   ExchangeFloor    the same blocks (same count and sizes, SLIP-framed) written to a bare peer that
//                    answers each with a 14-byte frame, in plain system calls: the floor of the
//                    loader's block exchange on this machine
//   RawStream        the same bytes streamed one way with nothing answered
//
// Counters: wire bytes (framed blocks) and image bytes per second. Read CompressedWrite's wire rate
// against ExchangeFloor's; RawStream shows what a protocol without answers would get.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "real/esp_loader.h"
#include "sim/esp_rom.h"

namespace {

constexpr std::size_t kAppSize = 1'900'000;
constexpr std::size_t kBlock = 0x400;

// An application-like image: code-like words drawn from a small vocabulary, some tables and some
// erased padding; it compresses to roughly 0.6 like a real application.
const std::string& App() {
  static const std::string app = [] {
    std::mt19937 rng(7);
    std::string s;
    s.reserve(kAppSize);
    while (s.size() < kAppSize) {
      std::uint32_t r = rng();
      if (r % 97 == 0) {
        s.append(std::min<std::size_t>(kAppSize - s.size(), 64 + r % 256), '\xFF');
      } else {
        for (int i = 0; i < 4 && s.size() < kAppSize; ++i) s.push_back(static_cast<char>((r >> (8 * i)) & 0x3F));
      }
    }
    return s;
  }();
  return app;
}

std::string Compressed() {
  uLongf n = compressBound(kAppSize);
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(App().data()), kAppSize,
            Z_BEST_COMPRESSION);
  z.resize(n);
  return z;
}

// The framed blocks the flasher sends for the compressed image.
const std::vector<std::string>& Frames() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> out;
    const std::string z = Compressed();
    for (std::size_t at = 0; at < z.size(); at += kBlock) {
      std::string raw(8 + 16, '\0');
      raw[1] = 0x11;
      raw += z.substr(at, kBlock);
      out.push_back(real::esp::SlipEncode(raw));
    }
    return out;
  }();
  return frames;
}

std::size_t WireBytes() {
  std::size_t n = 0;
  for (const auto& f : Frames()) n += f.size();
  return n;
}

void Counters(benchmark::State& state, std::size_t wire) {
  state.counters["wire_Bps"] = benchmark::Counter(static_cast<double>(wire), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["image_Bps"] =
      benchmark::Counter(static_cast<double>(kAppSize), benchmark::Counter::kIsIterationInvariantRate);
}

void CompressedWrite(benchmark::State& state) {
  sim::EspRom rom;
  real::esp::Loader::Settings s;
  s.resetUSBJTAG = false;
  auto loader = real::esp::Loader::Connect(rom.path(), s);
  if (!loader) {
    state.SkipWithError(loader.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto st = (*loader)->WriteCompressed(App(), 0x20000, nullptr);
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  Counters(state, WireBytes());
}

void Compress(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Compressed());
  Counters(state, WireBytes());
}

// A pseudo-terminal pair: the master non-blocking, the slave raw and non-blocking.
struct Pair {
  Pair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  ~Pair() {
    close(slave);
    close(master);
  }
  int master = -1, slave = -1;
};

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    }
  }
}

// Reads until `count` frame ends (0xC0 closing a frame) arrived; returns false when the fd ends.
bool ReadFrames(int fd, int count, char* buf, std::size_t size) {
  bool inFrame = false;
  while (count > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    ssize_t n = read(fd, buf, size);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (static_cast<unsigned char>(buf[i]) != 0xC0) continue;
      if (inFrame) --count;
      inFrame = !inFrame;
    }
  }
  return true;
}

void ExchangeFloor(benchmark::State& state) {
  Pair pair;
  std::atomic<bool> stop{false};
  const std::string ack = real::esp::SlipEncode(std::string("\x01\x11\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12));
  std::thread peer([&] {
    char buf[65536];
    while (!stop) {
      if (!ReadFrames(pair.master, 1, buf, sizeof buf)) continue;
      WriteAll(pair.master, ack);
    }
  });
  char buf[256];
  for (auto _ : state) {
    for (const auto& f : Frames()) {
      WriteAll(pair.slave, f);
      ReadFrames(pair.slave, 1, buf, sizeof buf);
    }
  }
  stop = true;
  peer.join();
  Counters(state, WireBytes());
}

void RawStream(benchmark::State& state) {
  Pair pair;
  std::atomic<std::size_t> got{0};
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    char buf[65536];
    while (!stop) {
      pollfd p{pair.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(pair.master, buf, sizeof buf);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  });
  const std::size_t wire = WireBytes();
  for (auto _ : state) {
    const std::size_t want = got + wire;
    for (const auto& f : Frames()) WriteAll(pair.slave, f);
    while (got < want) std::this_thread::yield();
  }
  stop = true;
  peer.join();
  Counters(state, wire);
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define ESP_BENCH(fn)                                                                                        \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(7)->ComputeStatistics( \
      "min", Min)->ComputeStatistics("max", Max)

ESP_BENCH(CompressedWrite);
ESP_BENCH(Compress);
ESP_BENCH(ExchangeFloor);
ESP_BENCH(RawStream);

}  // namespace

BENCHMARK_MAIN();
