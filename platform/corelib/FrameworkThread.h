// The core library's worker thread, embedded in its owner: started once, it runs the jobs queued on
// it one after the other, each once, until its stop event is signalled; the owner then waits for
// its end. Jobs test the stop event themselves (a zero wait) where they can stop early.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "platform/corelib/FrameworkEvent.h"

struct IFrameworkThreadJob {
  virtual ~IFrameworkThreadJob() = default;
  // Runs on the worker thread.
  virtual void Run(CFrameworkEvent* stopEvent) = 0;
};

class CFrameworkThread {
 public:
  CFrameworkThread() = default;
  // Signals stop and waits for the end: a thread never outlives its owner.
  ~CFrameworkThread();
  CFrameworkThread(const CFrameworkThread&) = delete;
  CFrameworkThread& operator=(const CFrameworkThread&) = delete;

  // Nonzero on success (also when it runs already). The arguments are the library's and unused.
  BOOL Start(DWORD reserved1 = 0, DWORD reserved2 = 0, DWORD reserved3 = 0);
  // Nonzero after a successful Start, until the thread has been waited for.
  BOOL IsStarted();
  // Nonzero while the thread exists (started and not yet waited for).
  BOOL IsRunning();

  // Accepts a job while the thread runs and no stop was signalled. With `ownsJob` the thread deletes
  // the job after its run (or, when stopped before the run, unrun). A refused job stays the caller's.
  bool QueueJob(IFrameworkThreadJob* job, DWORD flags, bool ownsJob);

  void SignalStop();
  // WAIT_OBJECT_0 when the thread has ended (or never started); WAIT_TIMEOUT when a finite wait
  // ran out first. Only INFINITE joins the thread; the ended thread can be started again.
  DWORD WaitForEnd(DWORD timeoutMs);

 private:
  struct Queued {
    IFrameworkThreadJob* job;
    bool owned;
  };
  void Main();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Queued> jobs_;
  std::thread thread_;
  CFrameworkEvent stop_;
  CFrameworkEvent ended_;
  bool started_ = false;
  std::mutex joinLock_;
};
