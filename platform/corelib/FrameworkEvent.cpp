#include "platform/corelib/FrameworkEvent.h"

#include <chrono>

// Notified under the lock: a waiter may free the event as soon as it sees it set, and it cannot
// see that before the lock is let go.
void CFrameworkEvent::Set() {
  std::lock_guard guard(lock_);
  signalled_ = true;
  changed_.notify_all();
}

void CFrameworkEvent::Reset() {
  std::lock_guard guard(lock_);
  signalled_ = false;
}

bool CFrameworkEvent::IsSet() {
  std::lock_guard guard(lock_);
  return signalled_;
}

DWORD CFrameworkEvent::Wait(DWORD timeoutMs) {
  std::unique_lock guard(lock_);
  if (timeoutMs == INFINITE) {
    changed_.wait(guard, [this] { return signalled_; });
    return WAIT_OBJECT_0;
  }
  const bool set = changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
  return set ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
