// What the fixtures lean on in the simulated Wi-Fi module.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "sim/wifi_jobs.h"
#include "sim/wifi_module.h"

namespace {

using namespace std::chrono_literals;

// Whether a TCP connection to the port on loopback is taken.
bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A module that goes offline refuses the next connection, also while its
// keeper has not run yet (here it waits for the module's mutex): a client
// answered by the handler that restarted it cannot reach it again first.
TEST(SimWifiModule, GoingOfflineRefusesConnectionsAtOnce) {
  base::ManualClock clock;
  sim::WifiModule module;
  ASSERT_TRUE(Connects(module.port()));
  bool connected = true;
  module.Edit([&](sim::Model&, sim::ModuleState&) {
    module.GoOffline(clock, std::chrono::hours(1));
    connected = Connects(module.port());
  });
  EXPECT_FALSE(connected);
  module.ComeBack();
}

// A route's owner goes only once the request it serves has been answered:
// fixtures make it after the module, so it goes first, while a request a
// closed device let run on may still be in the server.
TEST(SimWifiModule, ARouteOwnerOutlivesTheRequestItServes) {
  sim::WifiModule module;
  auto jobs = std::make_unique<sim::ModuleJobs>(module);
  // While the module's mutex is held, a job posted waits inside the server.
  std::promise<void> release;
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    module.Edit([&](sim::Model&, sim::ModuleState&) {
      holding = true;
      release.get_future().wait();
    });
  });
  while (!holding) std::this_thread::sleep_for(1ms);
  std::atomic<bool> answered{false};
  std::thread client([&] {
    httplib::Client c("127.0.0.1", module.port());
    auto r = c.Post("/api/v2/operations", {{"X-KR4-Token", "t-11"}}, R"({"operation":"settings.read"})",
                    "application/json");
    answered = r && r->status == 200;
  });
  while (module.Serving() == 0) std::this_thread::sleep_for(1ms);

  std::atomic<int> servingWhenGone{-1};
  std::thread owner([&] {
    jobs.reset();
    servingWhenGone = module.Serving();
  });
  std::this_thread::sleep_for(20ms);
  release.set_value();
  owner.join();
  client.join();
  holder.join();
  EXPECT_EQ(servingWhenGone, 0);
  EXPECT_TRUE(answered);
}

}  // namespace
