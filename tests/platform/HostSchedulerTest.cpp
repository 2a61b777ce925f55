/*
 * Runs scheduled tasks against a manual clock, showing their order, cancelling, and the time until
 * the next one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Clock.h"
#include "platform/host/HostScheduler.h"

namespace {

TEST(HostSchedulerTest, RunsTasksInDueOrderAsTheClockAdvances) {
  CManualClockScope clock;
  CHostScheduler scheduler;
  std::string order;
  scheduler.Schedule(30, [&] { order += "c"; });
  scheduler.Schedule(10, [&] { order += "a"; });
  scheduler.Post([&] { order += "0"; });
  const uint64_t cancelled = scheduler.Schedule(20, [&] { order += "x"; });
  scheduler.Schedule(20, [&] {
    order += "b";
    scheduler.Post([&] { order += "p"; });  // posted from a task: runs at the same moment
  });
  EXPECT_TRUE(scheduler.Cancel(cancelled));
  EXPECT_FALSE(scheduler.Cancel(cancelled));
  EXPECT_EQ(scheduler.NextDueInMs(), 0);
  // Four tasks run: the posted one at 0, "a" at 10, then "b" and the one it posts at 20. The
  // cancelled task is not counted, and "c" at 30 is 5 away.
  EXPECT_EQ(scheduler.AdvanceBy(25), 4u);
  EXPECT_EQ(order, "0abp");
  EXPECT_EQ(CClock::NowMs(), 25u);
  EXPECT_EQ(scheduler.NextDueInMs(), 5);
  scheduler.AdvanceBy(5);
  EXPECT_EQ(order, "0abpc");
  EXPECT_EQ(scheduler.NextDueInMs(), -1);
}

TEST(HostSchedulerTest, TaskSeesTheClockAtItsDueTime) {
  CManualClockScope clock;
  CHostScheduler scheduler;
  uint64_t seen = 0;
  scheduler.Schedule(70, [&] { seen = CClock::NowMs(); });
  // The clock stops at 70 for the task before it goes on to 200.
  scheduler.AdvanceBy(200);
  EXPECT_EQ(seen, 70u);
  EXPECT_EQ(CClock::NowMs(), 200u);
}

}  // namespace
