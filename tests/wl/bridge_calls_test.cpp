// The workers that run the page's calls: concurrency, reuse and the end.
#include "wl/bridge_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace wl {
namespace {

using namespace std::chrono_literals;

// Waits (polling briefly) until pred holds or 5 s have passed.
template <class P>
bool Eventually(P pred) {
  // 500 rounds of 10 ms give the 5 s bound; the last check after the loop still catches a
  // condition that became true during the final sleep.
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST(CallPoolTest, ALongCallDoesNotHoldUpTheOthers) {
  CallPool pool;
  std::promise<void> release;
  // The first call copies the shared gate and blocks on it until release is set, so it stays busy
  // while the second call is submitted.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> done{0};
  ASSERT_TRUE(pool.Submit([gate, &done] {
    gate.wait();
    ++done;
  }));
  std::promise<void> quick;
  auto quickDone = quick.get_future();
  ASSERT_TRUE(pool.Submit([&quick] { quick.set_value(); }));
  EXPECT_EQ(quickDone.wait_for(5s), std::future_status::ready);
  // The quick call finished while the first was still blocked, so Submit gave it another worker
  // instead of queueing it behind the first.
  EXPECT_EQ(done.load(), 0);
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return done.load() == 1; }));
}

TEST(CallPoolTest, CallsOneAfterAnotherReuseOneWorker) {
  CallPool pool;
  for (int i = 0; i < 50; ++i) {
    std::promise<void> p;
    auto f = p.get_future();
    ASSERT_TRUE(pool.Submit([&p] { p.set_value(); }));
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    // Each round waits until every worker is idle before the next Submit, so a free worker is
    // always there; Started() of 1 after 50 rounds shows that one worker was reused each time.
    ASSERT_TRUE(Eventually([&] { return pool.Idle() == pool.Workers(); }));
  }
  EXPECT_EQ(pool.Started(), 1u);
}

TEST(CallPoolTest, ABurstRunsAtOnceAndShrinksBackToTheIdleKeep) {
  CallPool pool;
  constexpr int kBurst = 10;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> running{0};
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(pool.Submit([gate, &running] {
      ++running;
      gate.wait();
    }));
  }
  // All of them run together: none waits for another to end.
  EXPECT_TRUE(Eventually([&] { return running.load() == kBurst; }));
  release.set_value();
  // Once the ten blocked calls end, the extra workers exit and the pool settles at kKeepIdle
  // workers, all of them idle.
  EXPECT_TRUE(Eventually([&] { return pool.Workers() == CallPool::kKeepIdle && pool.Idle() == CallPool::kKeepIdle; }));
}

TEST(CallPoolTest, PastTheMostWorkersCallsWaitInOrder) {
  CallPool pool;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  for (std::size_t i = 0; i < CallPool::kMaxWorkers; ++i) ASSERT_TRUE(pool.Submit([gate] { gate.wait(); }));
  std::atomic<bool> late{false};
  ASSERT_TRUE(pool.Submit([&late] { late = true; }));
  // The 50 ms pause gives the extra call a chance to run; it must not run, because each of the
  // kMaxWorkers workers is blocked on the gate.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(late.load());
  EXPECT_EQ(pool.Workers(), CallPool::kMaxWorkers);
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return late.load(); }));
}

TEST(CallPoolTest, ClosedTakesNothingAndIdleWorkersEnd) {
  CallPool pool;
  std::promise<void> p;
  auto f = p.get_future();
  ASSERT_TRUE(pool.Submit([&p] { p.set_value(); }));
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  pool.Close();
  // After Close, Submit returns false; the lambda would fail the test if it ever ran.
  EXPECT_FALSE(pool.Submit([] { FAIL() << "ran after close"; }));
  EXPECT_TRUE(Eventually([&] { return pool.Workers() == 0; }));
}

TEST(CallPoolTest, ACallStillRunningAtTheEndKeepsWhatItNeeds) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    CallPool pool;
    // The call captures the gate and the shared_ptr flags by value, so they outlive the pool,
    // which is destroyed at the closing brace while the call is still blocked.
    ASSERT_TRUE(pool.Submit([gate, started, ended] {
      *started = true;
      gate.wait();
      *ended = true;
    }));
    ASSERT_TRUE(Eventually([&] { return started->load(); }));
  }  // the pool goes while its call runs
  release.set_value();
  EXPECT_TRUE(Eventually([&] { return ended->load(); }));
}

}  // namespace
}  // namespace wl
