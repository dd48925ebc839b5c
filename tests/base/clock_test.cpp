/*
 * Checks that the manual clock's time moves only through Advance. A thread sleeping 30 s stays
 * blocked until Advance covers the whole 30 s. WaitFor returns false at its deadline and true once
 * notified with its predicate true. AwaitSleepers holds back each Advance until the waiting thread
 * is registered. The real clock gets one short timeout check.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(ManualClock, SleepEndsOnlyWhenAdvanced) {
  base::ManualClock clock;
  auto start = clock.Now();
  std::atomic<bool> done{false};
  std::thread t([&] {
    clock.Sleep(30s);
    done = true;
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(29s);
  // A short real sleep gives the thread a chance to end its sleep after only 29 s, so done staying
  // false shows that it did not.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(done);
  clock.Advance(1s);
  t.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(clock.Now() - start, 30s);
}

TEST(ManualClock, WaitUntilWakesOnNotifyOrDeadline) {
  base::ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;
  bool got = true;
  std::thread t([&] {
    std::unique_lock lock(mu);
    got = clock.WaitFor(lock, cv, 10s, [&] { return flag; });
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // Advancing exactly to the 10 s deadline ends the wait while flag is still false.
  clock.Advance(10s);
  t.join();
  EXPECT_FALSE(got);

  std::thread t2([&] {
    std::unique_lock lock(mu);
    got = clock.WaitFor(lock, cv, 10s, [&] { return flag; });
  });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  {
    std::lock_guard lock(mu);
    flag = true;
  }
  cv.notify_all();
  t2.join();
  EXPECT_TRUE(got);
}

TEST(RealClock, WaitUntilTimesOut) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  EXPECT_FALSE(base::RealClock().WaitFor(lock, cv, 2ms, [] { return false; }));
}
