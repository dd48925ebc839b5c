/*
 * Finds the Wi-Fi modules. probeHost rejects IPv6 text, resolves a name to an IPv4 address, then
 * asks the module for its state and its protocol schema. discover probes each given host, with
 * four attempts, and each address the broadcast reports, with two, each on its own thread under
 * one budget context. It keeps one result per MAC, preferring usable results, and among equally
 * usable ones a host name over an address literal. Kept results reach onFound one at a time, in
 * the order they were kept. Discover wires in the real probe and alpacaStream.
 */
#include "wifi/search.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "wifi/client.h"

namespace wifi {
namespace {

// A name look-up on a helper thread of its own, so that the caller can stop
// waiting for a stalled resolver when its context ends. The helper keeps the
// shared state alive and finishes on its own.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Result<std::string> addr{base::Error("no answer")};
};

base::Result<std::string> ResolveIPv4(const base::Context& ctx, const std::string& name) {
  auto l = std::make_shared<Lookup>();
  std::thread([l, name] {
    addrinfo hints{};
    // AF_UNSPEC also accepts IPv6 answers, so an IPv4-mapped address can be used. The first IPv4
    // address found wins.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    base::Result<std::string> out{base::Errorf("%s has no IPv4 address", name)};
    if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res); rc != 0) {
      out = base::Errorf("cannot resolve %s: %s", name, gai_strerror(rc));
    } else {
      for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
          inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
        } else if (a->ai_family == AF_INET6) {
          const auto* in6 = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
          if (!IN6_IS_ADDR_V4MAPPED(in6)) continue;
          inet_ntop(AF_INET, in6->s6_addr + 12, text, sizeof text);
        } else {
          continue;
        }
        out = std::string(text);
        break;
      }
      freeaddrinfo(res);
    }
    {
      std::lock_guard lock(l->mu);
      l->addr = std::move(out);
      l->done = true;
    }
    l->cv.notify_all();
  }).detach();

  auto watch = ctx.OnCancel([l] {
    std::lock_guard lock(l->mu);
    l->cv.notify_all();
  });
  base::Clock& clock = ctx.clock();
  std::unique_lock lock(l->mu);
  while (!l->done && !ctx.Done()) {
    // Without a deadline it waits in steps of an hour; completion or a cancel wakes it sooner.
    auto until = ctx.Deadline().value_or(clock.Now() + std::chrono::hours(1));
    clock.WaitUntil(lock, l->cv, until, [&] { return l->done || ctx.Done(); });
  }
  // When the context ends first, its error is returned. The detached thread still holds the shared
  // Lookup and finishes on its own.
  if (!l->done) return *ctx.Err();
  return l->addr;
}

// The host part and the port part ("" when none) of "name[:port]".
std::pair<std::string, std::string> SplitPort(const std::string& host) {
  // Exactly one colon splits the text. "panel.local:8080" gives "panel.local" and "8080", while
  // "fe80::1" stays whole with no port.
  auto colon = host.find(':');
  if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return {host, ""};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

bool IsIPv6Text(const std::string& host) {
  return host.starts_with('[') || std::count(host.begin(), host.end(), ':') > 1;
}

}  // namespace

bool usable(const core::NetDevice& d) { return d.V2 && d.Note.empty(); }

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return true;
  return inet_pton(AF_INET, SplitPort(host).first.c_str(), buf) == 1;
}

std::string firmwareOf(std::string_view identity) {
  const std::string lower = base::text::ToLower(identity);
  auto at = lower.find("version=");
  if (at == std::string::npos) return "";
  // The offset found in the lower-case copy is applied to the original text. "KR4 (Version=1.2)"
  // gives "1.2".
  std::string_view v = identity.substr(at + 8);
  if (v.ends_with(')')) v.remove_suffix(1);
  return std::string(base::text::TrimSpace(v));
}

base::Status checkProbeHost(const std::string& host) {
  if (IsIPv6Text(host)) {
    return base::Errorf("%s is an IPv6 address; enter the module's IPv4 address or host name", host);
  }
  return base::Ok();
}

base::Result<core::NetDevice> probeHost(const base::Context& ctx, const std::string& host,
                                        const std::string& userAgent) {
  if (auto ok = checkProbeHost(host); !ok) return ok.error();
  auto [name, port] = SplitPort(host);
  std::string addr = name;
  unsigned char buf[4];
  // A numeric IPv4 address skips resolution. Any port is added back onto the resolved address
  // afterwards.
  if (inet_pton(AF_INET, name.c_str(), buf) != 1) {
    auto r = ResolveIPv4(ctx, name);
    if (!r) return r.error();
    addr = *r;
  }
  const std::string target = port.empty() ? addr : addr + ":" + port;

  auto st = NewClient(target, userAgent)->State(ctx);
  if (!st) return st.error();
  core::NetDevice d;
  d.Host = host;
  d.Name = st->Settings.Name;
  d.MAC = st->Identity;
  d.Version = st->Version;
  d.Product = static_cast<int>(st->Panel.Product);
  d.Serial = st->Panel.Serial;
  d.BootID = st->BootID;
  // A reply without an identity is not taken as a module.
  if (d.MAC.empty()) return base::Error("not an KR4 WiFi controller");
  d.Firmware = firmwareOf(st->Panel.Identity);

  auto schema = NewClient(target, userAgent)->Schema(ctx);
  if (schema) {
    // A module without protocol v2 is still returned, with a note that makes it unusable. Any
    // other schema failure fails the probe.
    d.V2 = true;
  } else if (base::Is(schema.error(), ErrNoProtocolV2)) {
    d.V2 = false;
    d.Note = "module firmware without protocol v2 — update the module";
  } else {
    return base::Errorf("%s: schema not confirmed: %w", host, schema.error());
  }
  return d;
}

Found discover(const base::Context& ctx, const std::vector<std::string>& hosts, base::Context::Duration budget,
               const probeFunc& probe, const broadcastFunc& broadcast, const FoundFunc& onFound) {
  const base::Context sctx = ctx.WithTimeout(budget);

  std::mutex mu;  // guards the six below
  std::map<std::string, core::NetDevice> byMAC;
  std::vector<std::string> order;
  std::set<std::string> handed;
  std::vector<std::thread> workers;
  std::deque<core::NetDevice> unreported;  // kept results not yet reported, in the order they were kept
  bool reporting = false;                  // a worker is reporting them

  // Keeps a result if it is the module's first or a better one, and reports
  // what was kept in the order it was kept: one worker at a time reports,
  // without the mutex, every result kept until none is left.
  auto merge = [&](const core::NetDevice& r) {
    std::unique_lock lock(mu);
    auto it = byMAC.find(r.MAC);
    if (it == byMAC.end()) {
      byMAC.emplace(r.MAC, r);
      order.push_back(r.MAC);
    } else {
      const bool oldUsable = usable(it->second), newUsable = usable(r);
      if (!((newUsable && !oldUsable) ||
            (newUsable == oldUsable && IsAddressLiteral(it->second.Host) && !IsAddressLiteral(r.Host)))) {
        return;
      }
      it->second = r;
    }
    unreported.push_back(r);
    // If another thread is already reporting, that thread picks up this result. The reporting
    // thread drains the queue with the mutex released, so a slow onFound holds up no one else.
    // Results are not reported once the budget has ended.
    if (reporting) return;
    reporting = true;
    while (!unreported.empty()) {
      const core::NetDevice next = std::move(unreported.front());
      unreported.pop_front();
      lock.unlock();
      if (!sctx.Done() && onFound) onFound(next);
      lock.lock();
    }
    reporting = false;
  };

  auto worker = [&](std::string host, int attempts) {
    for (int k = 1; k <= attempts && !sctx.Done(); ++k) {
      auto r = probe(sctx, host);
      if (r) {
        merge(*r);
        return;
      }
      // After a failed attempt k it waits k seconds: 1, then 2, then 3.
      sctx.Sleep(std::chrono::seconds(k));
    }
  };

  auto handOver = [&](const std::string& host, int attempts) {
    std::lock_guard lock(mu);
    // A host already handed over, whether given or broadcast, gets no second worker.
    if (!handed.insert(host).second) return;
    workers.emplace_back(worker, host, attempts);
  };

  for (const auto& h : hosts) {
    std::string host = NormalizeHost(h);
    if (!host.empty()) handOver(host, 4);
  }

  base::Status broadcastErr;
  std::thread bcast([&] { broadcastErr = broadcast(sctx, [&](const std::string& addr) { handOver(addr, 2); }); });
  bcast.join();
  // Threads are taken in batches until none remain, so a worker added while others are joined is
  // joined too.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mu);
      batch.swap(workers);
    }
    if (batch.empty()) break;
    for (auto& t : batch) t.join();
  }
  sctx.Cancel();

  Found out;
  for (const auto& mac : order) out.Devices.push_back(byMAC.at(mac));
  // A cancelled or expired caller context takes precedence over a broadcast error. When only the
  // search budget runs out, no error is set.
  if (auto err = ctx.Err()) {
    out.Err = *err;
  } else if (!broadcastErr) {
    out.Err = broadcastErr.error();
  }
  return out;
}

Found Discover(const base::Context& ctx, const std::vector<std::string>& hosts, const std::string& userAgent,
               const FoundFunc& onFound) {
  return discover(
      ctx, hosts, kSearchBudget,
      [userAgent](const base::Context& c, const std::string& host) { return probeHost(c, host, userAgent); },
      alpacaStream, onFound);
}

}  // namespace wifi
