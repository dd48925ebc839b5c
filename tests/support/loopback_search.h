// Network search helpers for tests. LoopbackDiscover is a search that stays
// on this machine: no discovery broadcast, no name look-ups, and only hosts
// written as loopback addresses (127.x.x.x, usually with a port) are probed,
// over HTTP as the program does.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/net_device.h"
#include "wifi/search.h"

namespace testing_support {

// A found module as a search reports it.
inline core::NetDevice NetModule(std::string host, std::string mac, bool v2 = true, std::string note = "") {
  core::NetDevice d;
  d.Host = std::move(host);
  d.MAC = std::move(mac);
  d.V2 = v2;
  d.Note = std::move(note);
  return d;
}

// A search that finds nothing and ends only when it is cancelled. It waits
// without the clock, so a manual clock's sleepers stay the test's own.
inline core::NetFound UntilCancelled(const base::Context& ctx) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  {
    auto watch = ctx.OnCancel([&] {
      {
        std::lock_guard lock(mu);
        done = true;
      }
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  return core::NetFound{{}, ctx.Err()};
}

inline core::NetFound LoopbackDiscover(const base::Context& ctx, const std::vector<std::string>& hosts,
                                       const std::function<void(const core::NetDevice&)>& onFound) {
  auto probe = [](const base::Context& c, const std::string& host) -> base::Result<core::NetDevice> {
    if (!host.starts_with("127.") || !wifi::IsAddressLiteral(host)) return base::Error("not probed in tests");
    return wifi::probeHost(c, host, "VJK-KR4-ControlPanel/test");
  };
  auto noBroadcast = [](const base::Context&, const wifi::HostFunc&) { return base::Ok(); };
  return wifi::discover(ctx, hosts, wifi::kSearchBudget, probe, noBroadcast, onFound);
}

}  // namespace testing_support
