// A manual-reset event of the core library: the stop event of a framework thread, and whatever else
// waits for a signal. A wait of 0 only tests it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/win32/WaitObjects.h"

class CFrameworkEvent {
 public:
  explicit CFrameworkEvent(bool signalled = false) : signalled_(signalled) {}
  CFrameworkEvent(const CFrameworkEvent&) = delete;
  CFrameworkEvent& operator=(const CFrameworkEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet();
  // WAIT_OBJECT_0 once signalled, WAIT_TIMEOUT when `timeoutMs` passed first.
  DWORD Wait(DWORD timeoutMs);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool signalled_;
};
