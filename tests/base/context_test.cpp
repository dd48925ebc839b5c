/*
 * Checks cancellation contexts. Cancel reaches WithCancel and WithTimeout children but not parents
 * or siblings, and a child never gets a later deadline than its parent. Deadlines follow the
 * manual clock, and Sleep returns true only when it ran its full time. An OnCancel watch runs
 * once, never after its handle is destroyed, and at once if registered after cancellation.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsButNotAncestors) {
  base::ManualClock clock;
  auto root = base::Context::Background(clock);
  auto mid = root.WithCancel();
  auto leaf = mid.WithTimeout(5s);
  auto sibling = root.WithCancel();
  EXPECT_FALSE(leaf.Done());
  mid.Cancel();
  EXPECT_TRUE(leaf.Done());
  // The leaf has its own 5 s timeout, yet it reports cancellation from its parent, not a deadline.
  EXPECT_TRUE(base::Is(*leaf.Err(), base::ErrContextCancelled));
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  // A child of a cancelled context starts cancelled.
  EXPECT_TRUE(mid.WithCancel().Done());
}

TEST(Context, DeadlineFollowsTheClockAndNeverOutlivesTheParent) {
  base::ManualClock clock;
  auto parent = base::Context::Background(clock).WithTimeout(4s);
  auto longer = parent.WithTimeout(10s);
  auto shorter = parent.WithTimeout(1s);
  // A 10 s child of a 4 s parent is clipped to the parent's deadline.
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
  clock.Advance(1s);
  // After 1 s only the 1 s child has expired, and it reports ErrDeadlineExceeded.
  EXPECT_TRUE(base::Is(*shorter.Err(), base::ErrDeadlineExceeded));
  EXPECT_FALSE(longer.Done());
  clock.Advance(3s);
  EXPECT_TRUE(longer.Done());
  EXPECT_TRUE(parent.Done());
}

TEST(Context, SleepEndsAtItsTimeAtTheDeadlineOrAtOnceOnCancel) {
  base::ManualClock clock;
  auto ctx = base::Context::Background(clock).WithCancel();
  std::atomic<int> result{-1};
  std::thread t([&] { result = ctx.Sleep(2s) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(2s);
  t.join();
  EXPECT_EQ(result, 1);

  auto timed = ctx.WithTimeout(1s);
  // The 1 s deadline comes before the 2 s sleep, so Sleep returns false once the clock reaches the
  // deadline.
  std::thread t2([&] { result = timed.Sleep(2s) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(1s);
  t2.join();
  EXPECT_EQ(result, 0);

  std::thread t3([&] { result = ctx.Sleep(1h) ? 1 : 0; });
  ASSERT_TRUE(clock.AwaitSleepers(1));
  ctx.Cancel();
  t3.join();
  EXPECT_EQ(result, 0);
}

TEST(Context, WatchRunsOnceOnCancelAndNotAfterItIsDropped) {
  auto ctx = base::Context::Background().WithCancel();
  int calls = 0, dropped = 0;
  auto watch = ctx.OnCancel([&] { ++calls; });
  {
    auto gone = ctx.OnCancel([&] { ++dropped; });
  }
  ctx.Cancel();
  // A second Cancel does not run the watch again.
  ctx.Cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  auto after = ctx.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already cancelled: runs at once
}
