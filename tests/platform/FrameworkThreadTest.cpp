/*
 * Tests the worker thread, which runs queued jobs one after another, and the event class it uses
 * for stopping. One kind of job blocks until the stop event is set and so holds the worker in
 * place; the other records its run and returns. Events tell the test thread how far the worker has
 * come, so no test relies on sleeping. Jobs are either borrowed from the test's stack or owned by
 * the thread, which then deletes them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/corelib/FrameworkThread.h"

namespace {

// A job that tells when it started, then waits for the stop event.
class CWaitingJob : public IFrameworkThreadJob {
 public:
  explicit CWaitingJob(std::atomic<int>* deleted = nullptr) : deleted_(deleted) {}
  ~CWaitingJob() override {
    // The counter belongs to the test and must outlive the job. It is atomic because the worker
    // may be the one that deletes the job.
    if (deleted_) ++*deleted_;
  }
  void Run(CFrameworkEvent* stop) override {
    ++runs;
    // Written before started is set, so a test that has waited for started can read this plain
    // field.
    runThread = std::this_thread::get_id();
    started.Set();
    // Run does not return until the stop event is set, so a test that queues this job must signal
    // a stop or destroy the thread.
    stopSeen = stop->Wait(INFINITE) == WAIT_OBJECT_0;
  }
  std::atomic<int> runs{0};
  std::atomic<bool> stopSeen{false};
  std::thread::id runThread;
  CFrameworkEvent started;

 private:
  std::atomic<int>* deleted_;
};

class CCountingJob : public IFrameworkThreadJob {
 public:
  explicit CCountingJob(std::vector<int>* log = nullptr, int id = 0) : log_(log), id_(id) {}
  void Run(CFrameworkEvent* stop) override {
    if (log_) log_->push_back(id_);
    ++runs;
    // A wait of zero only polls the event, so this job does not block.
    sawStop = stop->Wait(0) == WAIT_OBJECT_0;
    // Set last, so whoever waits for it finds the fields above already written.
    done.Set();
  }
  std::atomic<int> runs{0};
  // Starts as true, so a false value later proves that Run looked at the event and found it clear.
  bool sawStop = true;
  CFrameworkEvent done;

 private:
  std::vector<int>* log_;
  int id_;
};

TEST(FrameworkThreadTest, AJobRunsOnceOnTheWorkerAndStopsOnRequest) {
  CFrameworkThread thread;
  EXPECT_FALSE(thread.IsStarted());
  CWaitingJob job;
  // The job lives on the stack, so the last argument is false: the thread must not delete it.
  EXPECT_FALSE(thread.QueueJob(&job, 0, false));  // nothing runs before Start
  ASSERT_TRUE(thread.Start(0, 0, 0));
  EXPECT_TRUE(thread.IsStarted());
  EXPECT_TRUE(thread.IsRunning());
  ASSERT_TRUE(thread.QueueJob(&job, 0, false));
  ASSERT_EQ(job.started.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_NE(job.runThread, std::this_thread::get_id());
  thread.SignalStop();
  EXPECT_EQ(thread.WaitForEnd(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_TRUE(job.stopSeen);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.QueueJob(&job, 0, false));
}

TEST(FrameworkThreadTest, RunsQueuedJobsInOrderAndDeletesTheOnesItOwns) {
  std::atomic<int> deleted{0};
  CFrameworkThread thread;
  ASSERT_TRUE(thread.Start());
  std::vector<int> order;  // written on the worker only, read after the join
  CCountingJob first(&order, 1), second(&order, 2);
  ASSERT_TRUE(thread.QueueJob(&first, 0, false));
  ASSERT_TRUE(thread.QueueJob(&second, 0, false));
  auto* owned = new CWaitingJob(&deleted);
  ASSERT_TRUE(thread.QueueJob(owned, 0, true));
  auto* neverRun = new CWaitingJob(&deleted);
  ASSERT_EQ(second.done.Wait(INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(owned->started.Wait(INFINITE), WAIT_OBJECT_0);
  // The owned job has started and blocks until the stop signal, so this one is certain to be still
  // in the queue when the stop comes.
  ASSERT_TRUE(thread.QueueJob(neverRun, 0, true));  // waits behind the running job
  thread.SignalStop();
  ASSERT_EQ(thread.WaitForEnd(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(first.sawStop);
  EXPECT_EQ(deleted.load(), 2);  // the one that ran and the one dropped unrun
}

TEST(FrameworkThreadTest, WaitingWithoutAStartEndsAtOnceAndAnEndedThreadStartsAgain) {
  CFrameworkThread thread;
  // There is no worker to wait for, so even an infinite wait returns at once.
  EXPECT_EQ(thread.WaitForEnd(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(thread.WaitForEnd(0), WAIT_OBJECT_0);
  ASSERT_TRUE(thread.Start());
  EXPECT_EQ(thread.WaitForEnd(0), WAIT_TIMEOUT);  // runs, nothing signalled
  thread.SignalStop();
  ASSERT_EQ(thread.WaitForEnd(INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(thread.Start());
  CCountingJob job;
  ASSERT_TRUE(thread.QueueJob(&job, 0, false));
  ASSERT_EQ(job.done.Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(job.runs.load(), 1);
  EXPECT_FALSE(job.sawStop);  // the restart cleared the old stop
}

TEST(FrameworkThreadTest, TheDestructorStopsAndJoinsARunningJob) {
  // Declared outside the inner scope so that it outlives the thread and can be read after the
  // join.
  CWaitingJob job;
  {
    CFrameworkThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.QueueJob(&job, 0, false));
    ASSERT_EQ(job.started.Wait(INFINITE), WAIT_OBJECT_0);
  }
  // Nothing in the test signals a stop, so a true value here can only come from the destructor.
  EXPECT_TRUE(job.stopSeen);
}

TEST(FrameworkEventTest, ManualResetEventStaysSignalledUntilReset) {
  CFrameworkEvent event;
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
  event.Set();
  EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
  // The first wait did not use up the signal, so a second one succeeds without another Set.
  EXPECT_EQ(event.Wait(INFINITE), WAIT_OBJECT_0);
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  CFrameworkEvent initiallySet(true);
  EXPECT_EQ(initiallySet.Wait(0), WAIT_OBJECT_0);
}

// A "done" event belongs to the waiter, which frees it once it is set, while the setter may still
// be inside Set.
TEST(FrameworkEventStress, TheWaiterMayFreeTheEventOnceItIsSet) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    auto* done = new CFrameworkEvent;
    std::thread setter([done] { done->Set(); });
    EXPECT_EQ(done->Wait(INFINITE), WAIT_OBJECT_0);
    // Deleted before the join on purpose: the setter may not have returned from Set yet, and
    // joining first would remove that overlap. The many rounds give the two threads more chances
    // to meet there.
    delete done;
    setter.join();
  }
}

}  // namespace
