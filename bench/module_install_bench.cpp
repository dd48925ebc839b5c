// The module part of a combined install through the panel's bridge, beside
// what the simulated panel can take for the same envelope.
//
//   ModuleFloor    the envelope's bulk exchanges in plain system calls, with the drains and
//                  status reads of the protocol (as BulkFloor): the simulator's own rate.
//   ModuleInstall  Panel::moduleUSB on an open connection: the module's state read, the update
//                  session, the envelope through Session::BulkSend, the validation, the commit,
//                  the module's return behind the panel and the proofs, each module call through
//                  the panel's mailbox.
//
// Both move the signed envelope of a package whose module application is 1 MiB; each runs 7
// times and reports its min, median and max rate. ModuleInstall is read against ModuleFloor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fwpkg/package.h"
#include "panel/device_list.h"
#include "panel/support.h"
#include "raw_port.h"
#include "sim/panel.h"
#include "support/package/package_gen.h"

namespace {

const std::string kBridgeCaps =
    "v=2,staging=1,bridge=1,bulk=2,bulk_window=4,component_stream=1,brightness_min=0,brightness_max=4096,heater=0|2";

class Discard : public panel::Events {
 public:
  void Device(const core::DeviceInfo&) override {}
  void Flash(const core::FlashEvent&) override {}
  void Log(const core::LogLine&) override {}
  void Lost(const std::string&) override {}
  void Status(const core::Status&) override {}
};

std::shared_ptr<const fwpkg::Package> Package() {
  pkggen::Package pkg;
  pkg.espVersion = "1.5.0";
  pkg.img.espApp = pkggen::EspApp(pkg.espVersion, true, 1u << 20);
  auto opened = fwpkg::Open("KR4-System.vjk", std::make_shared<const std::string>(pkg.bytes()));
  return opened ? std::make_shared<const fwpkg::Package>(std::move(*opened)) : nullptr;
}

// The module as it is before each install: the old version, nothing under way; it validates
// and comes back at once, so the controller's waits never sleep.
void Fresh(sim::Panel& panel) {
  panel.Edit([](sim::Model& m) {
    m.mailbox.module.version = "1.4.2";
    m.mailbox.module.calls.clear();
    m.mailbox.module.update.validatingReads = 0;
    m.mailbox.module.update.returnReads = 0;
  });
}

void ModuleFloor(benchmark::State& state) {
  auto pkg = Package();
  sim::Panel panel;
  panel.WatchBaud(false);
  const int fd = bench_support::OpenRaw(panel.path());
  if (!pkg || fd < 0) {
    state.SkipWithError("no package or no pseudo-terminal");
    return;
  }
  const std::string envelope = *pkg->Sys->EnvelopeV2(2);
  std::uint32_t id = 100;
  for (auto _ : state) {
    state.PauseTiming();
    panel.Edit([&](sim::Model& m) { m.bulk.Bind(++id); });
    state.ResumeTiming();
    if (!bench_support::PlainTransfer(fd, true, id, envelope)) {
      state.SkipWithError("the transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
  ::close(fd);
}

void ModuleInstall(benchmark::State& state) {
  panel::flashContext ctx;
  ctx.package = Package();
  sim::Panel panel;
  panel.WatchBaud(false);
  panel.Edit([](sim::Model& m) {
    m.capabilities = kBridgeCaps;
    m.accessory = "mode=WIFI";
  });
  base::ManualClock clock;
  auto be = std::make_shared<testing_support::FakeBackend>();
  const core::PortInfo port{panel.path(), "usb", true, false, "2e8a", "000a", "KR4", "E6614103E7A1"};
  be->SetPorts({port});
  auto p = panel::New(be, std::make_shared<Discard>(), "", "bench", clock);
  auto opened = panel::PanelTestAccess::openUSB(*p, panel::portCardID(port.Name, port.Serial), port);
  if (!ctx.package || !opened) {
    state.SkipWithError("no package or no connection");
    return;
  }
  auto sess = panel::PanelTestAccess::session(*p);
  const std::size_t bytes = ctx.package->Sys->EnvelopeV2(2)->size();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(panel);
    state.ResumeTiming();
    const std::string result = p->moduleUSB(sess, ctx, false);
    if (result != "Installed and verified") {
      state.SkipWithError(result.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  p->Close();
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

#define KR4_MODULE_BENCH(fn)                                                                                \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(7)               \
      ->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)

KR4_MODULE_BENCH(ModuleFloor);
KR4_MODULE_BENCH(ModuleInstall);

}  // namespace
BENCHMARK_MAIN();
