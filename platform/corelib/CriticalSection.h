// The core library's critical sections: re-entrant, waited on without limit, with scoped locks
// that can give the lock back early.
#pragma once

#include <mutex>

class CFrameworkCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

class CFrameworkScopedLock {
 public:
  explicit CFrameworkScopedLock(CFrameworkCriticalSection& section) : section_(&section) { section_->Enter(); }
  ~CFrameworkScopedLock() { Release(); }
  // Gives the lock back before the scope ends (calls out must not hold it).
  void Release() {
    if (held_) {
      held_ = false;
      section_->Leave();
    }
  }
  // Takes it again after an early release.
  void Reacquire() {
    if (!held_) {
      section_->Enter();
      held_ = true;
    }
  }
  CFrameworkScopedLock(const CFrameworkScopedLock&) = delete;
  CFrameworkScopedLock& operator=(const CFrameworkScopedLock&) = delete;

 private:
  CFrameworkCriticalSection* section_;
  bool held_ = true;
};
