// The module part of a combined install through the panel's bridge, beside
// what the simulated panel can take for the same envelope.
//
//   ModuleFloor    the same exchanges in plain system calls, each after the drain of stale input
//                  (input flushed, one empty 5 ms wait): the module calls through the mailbox
//                  ("MBGN", "MBWR" per 28 bytes, "MBGO", "GMBS", "GMBO" per 64 answer bytes) for
//                  the state read, the update session, the finish, one status read, the commit and
//                  the state read after the return, the two "GACC" reads, and the envelope's bulk
//                  exchanges as in BulkFloor: the simulator's own rate for the whole install.
//   ModuleBulkOnly the envelope's bulk exchanges alone (as BulkFloor), for comparison.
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
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"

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

using bench_support::Exchange;

// One module operation through the panel's mailbox in plain system calls; its answer, or none.
std::optional<base::Json> PlainCall(int fd, std::uint32_t id, const std::string& operation, const base::Json& args) {
  const std::string request = base::Dump(base::Json{{"operation", operation}, {"args", args}});
  std::string reply;
  if (!Exchange(fd, true, "MBGN" + std::to_string(id) + "|" + std::to_string(request.size()), reply)) return {};
  for (std::size_t off = 0; off < request.size(); off += 28) {
    const std::string chunk = base::text::HexUpper(std::string_view(request).substr(off, 28));
    if (!Exchange(fd, true, "MBWR" + std::to_string(off) + "|" + chunk, reply) || reply != "(OK)") return {};
  }
  if (!Exchange(fd, true, "MBGO" + std::to_string(id), reply) || reply != "(OK)") return {};
  if (!Exchange(fd, true, "GMBS", reply)) return {};
  const std::string prefix = "(" + std::to_string(id) + "|complete|0|";
  if (!reply.starts_with(prefix)) return {};
  const std::size_t length = std::stoul(reply.substr(prefix.size()));
  std::string answer;
  while (answer.size() < length) {
    if (!Exchange(fd, true, "GMBO" + std::to_string(answer.size()), reply) || reply.size() < 2) return {};
    auto bytes = base::text::DecodeHex(std::string_view(reply).substr(1, reply.size() - 2));
    if (!bytes || bytes->empty()) return {};
    answer += *bytes;
  }
  return base::ParseOrDiscarded(answer);
}

// The module's whole install in plain system calls; false on anything unexpected.
bool PlainInstall(int fd, std::uint32_t& id, const std::string& envelope) {
  const base::Json sections{{"sections", base::Json::array({"."})}};
  std::string reply;
  if (!PlainCall(fd, ++id, "state.read", sections) || !Exchange(fd, true, "GACC", reply)) return false;
  auto begun = PlainCall(fd, ++id, "update.begin",
                         base::Json{{"size", envelope.size()},
                                    {"format", "components-v2"},
                                    {"transport", "usb-bulk-v2"},
                                    {"baud", 921600},
                                    {"reinstall_esp", false}});
  if (!begun || !begun->is_object() || !begun->contains("session")) return false;
  const std::uint32_t session = (*begun)["session"].get<std::uint32_t>();
  const base::Json numbered{{"session", session}};
  return bench_support::PlainTransfer(fd, true, session, envelope) &&
         PlainCall(fd, ++id, "update.finish", numbered) && PlainCall(fd, ++id, "update.status", nullptr) &&
         PlainCall(fd, ++id, "update.commit", base::Json{{"session", session}, {"confirm", true}}) &&
         Exchange(fd, true, "GACC", reply) && PlainCall(fd, ++id, "state.read", sections);
}

void PlainRun(benchmark::State& state, bool whole) {
  auto pkg = Package();
  sim::Panel panel;
  panel.WatchBaud(false);
  panel.Edit([](sim::Model& m) { m.accessory = "mode=WIFI"; });
  const int fd = bench_support::OpenRaw(panel.path());
  if (!pkg || fd < 0) {
    state.SkipWithError("no package or no pseudo-terminal");
    return;
  }
  const std::string envelope = *pkg->Sys->EnvelopeV2(2);
  std::uint32_t id = 100;
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(panel);
    if (!whole) panel.Edit([&](sim::Model& m) { m.bulk.Bind(++id); });
    state.ResumeTiming();
    if (!(whole ? PlainInstall(fd, id, envelope) : bench_support::PlainTransfer(fd, true, id, envelope))) {
      state.SkipWithError("the exchanges failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
  ::close(fd);
}

void ModuleFloor(benchmark::State& state) { PlainRun(state, true); }
void ModuleBulkOnly(benchmark::State& state) { PlainRun(state, false); }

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
KR4_MODULE_BENCH(ModuleBulkOnly);

}  // namespace
BENCHMARK_MAIN();
