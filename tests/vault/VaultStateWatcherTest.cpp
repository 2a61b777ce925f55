/*
 * Checks that state changes in the vault service reach registered listeners on a thread other than
 * the caller's, and that removing a listener ends its calls. A recorder logs each call's state,
 * kind and thread under a lock. Delivery is asynchronous, so the tests call
 * WaitForVaultStateWatchers before they read the log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/services/VaultStateWatcher.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/vault/VaultCacheEnvironment.h"

namespace {

class CWatchRecorder : public CLibraryObject<IVaultStateListener> {
 public:
  HRESULT OnVaultStateChanged(IFrameworkObject* source) override {
    // A source that is no property collection gives null here, and the call is then logged with
    // state 0 and kind 0.
    CComPtr<IPropertyCollection> profile = QueryAs<IPropertyCollection>(source);
    DWORD state = 0, kind = 0;
    if (profile) profile->GetDword(PROFILE_KEY_STATE, &state);
    if (profile) profile->GetDword(PROFILE_KEY_KIND, &kind);
    std::lock_guard guard(lock);
    states.push_back(state);
    kinds.push_back(kind);
    threads.push_back(std::this_thread::get_id());
    // Runs with `lock` held. The callback must not call States(), because std::mutex is not
    // recursive, and other threads wait in States() until it returns.
    if (onCall) onCall();
    return S_OK;
  }
  bool WantsVaultStateCalls() override { return wants; }
  std::vector<DWORD> States() {
    std::lock_guard guard(lock);
    return states;
  }

  std::mutex lock;
  std::vector<DWORD> states;
  std::vector<DWORD> kinds;  // 0: not given
  std::vector<std::thread::id> threads;
  std::function<void()> onCall;
  bool wants = true;
};

class VaultStateWatcherTest : public testing::Test {
 protected:
  CPlatformRootScope root;
  CVaultCacheEnvironment env;
};

TEST_F(VaultStateWatcherTest, EachStateChangeReachesTheListenerOnTheWatchersThread) {
  env.StartService();
  std::u16string id;
  ASSERT_EQ(env.service->CreateProfile(u"Vault", PROFILE_KIND_LOCAL, kTestVaultPassword, &id), S_OK);
  CComPtr<CWatchRecorder> listener = MakeLibraryObject<CWatchRecorder>();
  VaultStateWatcher watcher;
  ASSERT_TRUE(watcher.AddListener(listener));
  EXPECT_FALSE(watcher.AddListener(listener));  // once
  ASSERT_EQ(env.service->Login(id, kTestVaultPassword), S_OK);
  ASSERT_EQ(env.service->Lock(), S_OK);
  ASSERT_EQ(env.service->Logout(), S_OK);
  // `kinds` and `threads` are read below without the lock, so all deliveries must have ended by
  // then.
  WaitForVaultStateWatchers();
  EXPECT_EQ(listener->States(), (std::vector<DWORD>{PROFILE_STATE_LOGGED_IN, PROFILE_STATE_LOCKED,
                                                    PROFILE_STATE_LOGGED_OUT}));
  // The open vault's kind travels with it, so that the reader's online flag stays right.
  EXPECT_EQ(listener->kinds, (std::vector<DWORD>{PROFILE_KIND_LOCAL, PROFILE_KIND_LOCAL, 0u}));
  for (const std::thread::id& thread : listener->threads) EXPECT_NE(thread, std::this_thread::get_id());
  watcher.RemoveListener(listener);
  ASSERT_EQ(env.service->Login(id, kTestVaultPassword), S_OK);
  WaitForVaultStateWatchers();
  EXPECT_EQ(listener->States().size(), 3u);  // removed: nothing more
}

TEST_F(VaultStateWatcherTest, AListenerThatTakesNoCallsOrNoneAtAllIsNotAdded) {
  CComPtr<CWatchRecorder> listener = MakeLibraryObject<CWatchRecorder>();
  listener->wants = false;
  VaultStateWatcher watcher;
  // The count covers more than this one watcher, so it is compared with its earlier value and not
  // with 0.
  const size_t before = VaultStateWatcherListenerCount();
  EXPECT_FALSE(watcher.AddListener(listener));
  EXPECT_FALSE(watcher.AddListener(nullptr));
  EXPECT_EQ(VaultStateWatcherListenerCount(), before);
}

TEST_F(VaultStateWatcherTest, AWatcherThatGoesRemovesItsListeners) {
  CComPtr<CWatchRecorder> listener = MakeLibraryObject<CWatchRecorder>();
  const size_t before = VaultStateWatcherListenerCount();
  {
    VaultStateWatcher watcher;
    ASSERT_TRUE(watcher.AddListener(listener));
    EXPECT_EQ(VaultStateWatcherListenerCount(), before + 1);
  }
  EXPECT_EQ(VaultStateWatcherListenerCount(), before);
}

// RemoveListener returns only after the call in flight ended, so that its owner may go then.
TEST(VaultStateWatcherStress, RemovalWaitsForTheCallInFlight) {
  for (int round = 0; round < 20; ++round) {
    CComPtr<CWatchRecorder> listener = MakeLibraryObject<CWatchRecorder>();
    VaultStateWatcher watcher;
    ASSERT_TRUE(watcher.AddListener(listener));
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> removed{false};
    // Starts as true, so the test also fails if the callback never gets as far as writing it.
    bool removedDuringCall = true;
    // Holds the delivering thread inside the call until `release` is set. The lambda refers to
    // locals of this round, so the call must end before they do.
    listener->onCall = [&] {
      entered.set_value();
      released.wait();
      removedDuringCall = removed.load();
    };
    SignalVaultStateWatchers(PROFILE_STATE_LOCKED);
    entered.get_future().wait();
    std::atomic<bool> started{false};
    std::thread remover([&] {
      started = true;
      watcher.RemoveListener(listener);
      removed = true;
    });
    while (!started) std::this_thread::yield();
    // Gives RemoveListener up to 1000 yields in which to return too early. If it did, `removed`
    // would be true when the callback reads it after its release.
    for (int i = 0; i < 1000 && !removed; ++i) std::this_thread::yield();
    release.set_value();
    remover.join();
    // The plain bool can be read here because the remover has been joined, and RemoveListener
    // returns only once the callback that writes it has ended.
    EXPECT_FALSE(removedDuringCall);
    WaitForVaultStateWatchers();
  }
}

}  // namespace
