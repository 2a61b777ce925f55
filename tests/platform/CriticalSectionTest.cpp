#include <gtest/gtest.h>

#include <thread>

#include "platform/corelib/CriticalSection.h"

namespace {

// Whether another thread could take the section right now.
bool FreeForOthers(CFrameworkCriticalSection& section) {
  bool took = false;
  std::thread other([&] {
    took = section.TryEnter();
    if (took) section.Leave();
  });
  other.join();
  return took;
}

TEST(CriticalSectionTest, IsReentrantOnOneThreadAndHeldUntilTheLastLeave) {
  CFrameworkCriticalSection section;
  section.Enter();
  section.Enter();  // the same thread again: no deadlock
  EXPECT_TRUE(section.TryEnter());
  EXPECT_FALSE(FreeForOthers(section));
  section.Leave();
  section.Leave();
  EXPECT_FALSE(FreeForOthers(section));
  section.Leave();
  EXPECT_TRUE(FreeForOthers(section));
}

TEST(CriticalSectionTest, ScopedLockGivesTheLockBackEarlyAndNotTwice) {
  CFrameworkCriticalSection section;
  {
    CFrameworkScopedLock outer(section);
    {
      CFrameworkScopedLock inner(section);  // nested scopes of one thread
      EXPECT_FALSE(FreeForOthers(section));
    }
    EXPECT_FALSE(FreeForOthers(section));
    outer.Release();
    EXPECT_TRUE(FreeForOthers(section));
    outer.Release();  // a second early release gives nothing more back
    outer.Reacquire();
    EXPECT_FALSE(FreeForOthers(section));
  }
  EXPECT_TRUE(FreeForOthers(section));
}

}  // namespace
