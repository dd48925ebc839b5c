// Opening and verifying a package of nearly 8 MiB: the archive, the
// signature, every image's digest, the image checks and the UF2 decoding.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "fwpkg/package.h"
#include "support/package/package_gen.h"

namespace {

std::shared_ptr<const std::string> LargePackage() {
  pkggen::Package p;
  p.img.rpApp = pkggen::RPApp(2 * 1024 * 1024);
  p.img.uf2 = pkggen::UF2(p.img.rpApp);
  // The module application: its descriptor segment, then bulk.
  std::string descriptor = pkggen::EspApp(p.espVersion, false).substr(32, 256);
  p.img.espApp = pkggen::EspImage({descriptor, std::string(1900000, 'e')}, {.hash = true});
  auto bytes = std::make_shared<const std::string>(p.bytes());
  if (bytes->size() > 8 * 1024 * 1024) throw std::runtime_error("package too large");
  return bytes;
}

void BM_OpenPackage(benchmark::State& state) {
  auto bytes = LargePackage();
  for (auto _ : state) {
    auto pkg = fwpkg::Open("KR4-System.vjk", bytes);
    if (!pkg) {
      state.SkipWithError(pkg.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(pkg);
  }
  state.counters["bytes"] = static_cast<double>(bytes->size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK(BM_OpenPackage)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(false);

}  // namespace

BENCHMARK_MAIN();
