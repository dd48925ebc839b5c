/*
 * Tests EventQueue, which holds events until the page is ready and tells the caller when a
 * delivery has to be scheduled. Push and SetReady(true) return true only when something is waiting
 * and no delivery is pending. Take hands over everything held and clears the pending mark. Past
 * the limit, the oldest held events are dropped, but only while the page is not ready.
 */
#include "wl/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wl {
namespace {

using Strings = std::vector<std::string>;

TEST(EventQueue, HoldsEventsUntilThePageIsReady) {
  EventQueue q(10);
  EXPECT_FALSE(q.Push("a"));
  EXPECT_FALSE(q.Push("b"));
  EXPECT_EQ(q.Take(), Strings{});  // nothing goes out before ready
  EXPECT_TRUE(q.SetReady(true));   // held events need a delivery
  EXPECT_FALSE(q.Push("c"));       // one delivery is already scheduled
  EXPECT_EQ(q.Take(), (Strings{"a", "b", "c"}));
  EXPECT_TRUE(q.Push("d"));  // the next event schedules again
  EXPECT_EQ(q.Take(), Strings{"d"});
  EXPECT_FALSE(q.SetReady(true));  // nothing waiting
}

TEST(EventQueue, AReloadHoldsEventsAgain) {
  EventQueue q(10);
  q.SetReady(true);
  EXPECT_TRUE(q.Push("a"));
  q.SetReady(false);
  // SetReady(false) keeps what was pushed; the already scheduled Take gets nothing, and the events
  // wait for the next ready.
  EXPECT_EQ(q.Take(), Strings{});  // the scheduled delivery finds no page
  EXPECT_FALSE(q.Push("b"));
  EXPECT_TRUE(q.SetReady(true));
  EXPECT_EQ(q.Take(), (Strings{"a", "b"}));
}

TEST(EventQueue, DropsTheOldestHeldPastTheLimitButNothingWhileThePageListens) {
  EventQueue q(3);
  for (const char* e : {"1", "2", "3", "4", "5"}) q.Push(e);
  EXPECT_EQ(q.Dropped(), 2u);
  q.SetReady(true);
  for (const char* e : {"6", "7"}) q.Push(e);
  // With a limit of 3, events 1 and 2 were dropped; once the page is ready, 6 and 7 go past the
  // limit without being dropped.
  EXPECT_EQ(q.Take(), (Strings{"3", "4", "5", "6", "7"}));
  EXPECT_EQ(q.Dropped(), 2u);
}

TEST(EventQueue, KeepsEachThreadsOrderAndSchedulesOnceAtATime) {
  EventQueue q(100000);
  q.SetReady(true);
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> schedules{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (q.Push(std::to_string(t) + ":" + std::to_string(i))) schedules++;
      }
    });
  }
  std::vector<std::string> seen;
  int deliveries = 0;
  while (seen.size() < kThreads * kEach) {
    auto batch = q.Take();
    if (!batch.empty()) ++deliveries;
    seen.insert(seen.end(), batch.begin(), batch.end());
  }
  for (auto& th : threads) th.join();
  std::vector<int> next(kThreads, 0);
  for (const auto& e : seen) {
    int t = std::stoi(e.substr(0, e.find(':')));
    int i = std::stoi(e.substr(e.find(':') + 1));
    ASSERT_EQ(i, next[t]) << e;
    next[t]++;
  }
  // A delivery is asked for only when none is pending.
  EXPECT_LE(schedules.load(), deliveries + 1);
}

}  // namespace
}  // namespace wl
