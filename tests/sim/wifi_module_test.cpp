// What the fixtures lean on in the simulated Wi-Fi module.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "sim/wifi_jobs.h"
#include "sim/wifi_module.h"

namespace {

using namespace std::chrono_literals;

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
