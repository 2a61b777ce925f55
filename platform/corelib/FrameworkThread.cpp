/*
 * Runs queued jobs in order on one worker thread and ends it by a stop signal followed by a join.
 * QueueJob and SignalStop wake Main, which sets the ended event as its last step. lock_ guards the
 * queue, the started flag and the thread handle; joinLock_ is taken before it and keeps Start
 * apart from a joining wait.
 */
#include "platform/corelib/FrameworkThread.h"

#include <system_error>
#include <vector>

CFrameworkThread::~CFrameworkThread() {
  // Must come before the infinite wait, because Main leaves its loop only on stop.
  SignalStop();
  WaitForEnd(INFINITE);
}

BOOL CFrameworkThread::Start(DWORD, DWORD, DWORD) {
  std::lock_guard joinGuard(joinLock_);
  std::lock_guard guard(lock_);
  if (started_) return TRUE;
  // Needed for a restart: with the old stop still set, Main would leave at once.
  stop_.Reset();
  ended_.Reset();
  try {
    thread_ = std::thread([this] { Main(); });
  } catch (const std::system_error&) {
    return FALSE;
  }
  started_ = true;
  return TRUE;
}

BOOL CFrameworkThread::IsStarted() {
  std::lock_guard guard(lock_);
  return started_ ? TRUE : FALSE;
}

BOOL CFrameworkThread::IsRunning() {
  std::lock_guard guard(lock_);
  return started_ && thread_.joinable() ? TRUE : FALSE;
}

bool CFrameworkThread::QueueJob(IFrameworkThreadJob* job, DWORD /*flags*/, bool ownsJob) {
  if (!job) return false;
  {
    std::lock_guard guard(lock_);
    if (!started_ || stop_.IsSet() || ended_.IsSet()) return false;
    jobs_.push_back({job, ownsJob});
  }
  wake_.notify_all();
  return true;
}

void CFrameworkThread::SignalStop() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock so that it cannot fall between Main's test and its sleep, which would
    // lose the wake-up.
    stop_.Set();
  }
  wake_.notify_all();
}

DWORD CFrameworkThread::WaitForEnd(DWORD timeoutMs) {
  if (timeoutMs != INFINITE) {
    {
      std::lock_guard guard(lock_);
      if (!started_) return WAIT_OBJECT_0;
    }
    return ended_.Wait(timeoutMs);
  }
  std::lock_guard joinGuard(joinLock_);
  std::thread done;
  {
    std::lock_guard guard(lock_);
    if (!started_) return WAIT_OBJECT_0;
    // The handle is moved out so that the join runs without lock_, which Main needs to reach its
    // end.
    done.swap(thread_);
  }
  if (done.joinable()) {
    if (done.get_id() == std::this_thread::get_id()) {
      // A job waiting for its own thread would never return.
      std::lock_guard guard(lock_);
      // Put back so that a later wait from another thread can still join.
      thread_.swap(done);
      return WAIT_TIMEOUT;
    }
    done.join();
  }
  std::lock_guard guard(lock_);
  started_ = false;
  return WAIT_OBJECT_0;
}

void CFrameworkThread::Main() {
  std::deque<Queued> unrun;
  for (;;) {
    Queued next{nullptr, false};
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stop_.IsSet() || !jobs_.empty(); });
      // Stop goes before waiting jobs: those still queued are not run, and the owned ones are
      // deleted below.
      if (stop_.IsSet()) {
        unrun.swap(jobs_);
        break;
      }
      next = jobs_.front();
      jobs_.pop_front();
    }
    next.job->Run(&stop_);
    if (next.owned) delete next.job;
  }
  // Deleted without the lock: a job's destructor may call back into its owner.
  for (const Queued& q : unrun)
    if (q.owned) delete q.job;
  ended_.Set();
}
