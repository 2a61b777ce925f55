/*
 * Checks that the shared, reference-counted IPC client holders survive being taken and released
 * from several threads at once. Getting a holder creates it or adds a reference to the current
 * one, and the release that reaches zero frees it along with its module lock. The stress tests run
 * this cycle directly and through real commands, and the last test follows the counts step by step
 * on one thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vault/IpcClientHolder.h"
#include "vault/ProfileIpcClientHolder.h"
#include "vault/ProfileServerCommands.h"
#include "platform/services/ProfileServerProtocol.h"
#include "tests/vault/VaultTestEnvironment.h"

namespace {

constexpr int kThreads = 4;

// Each thread takes the holder, its client, and gives both back, as every command does. Holders
// are made and freed over and over while others are being handed out.
template <class Holder>
int TakeAndReleaseFromThreads(Holder* (*get)(ITrustedObjectLoader*), ULONG (*release)(Holder*), int rounds) {
  // The threads capture this loader and the failure counter by reference, so they must all be
  // joined before the function returns.
  CComPtr<ITrustedObjectLoader> loader = CoreLibraryLoader();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        Holder* holder = get(loader);
        if (!holder) {
          // With no holder there is nothing to release, so the round is counted as failed and
          // skipped.
          ++failures;
          continue;
        }
        CComPtr<IIpcClient> client;
        if (holder->GetClient(client.Put()) != S_OK || !client) ++failures;
        // The client goes back before the holder, because the release may be the last one and free
        // the holder.
        client.Reset();
        release(holder);
      }
    });
  for (std::thread& thread : threads) thread.join();
  return failures.load();
}

TEST(CommandClientHolderStress, ReleasesSideBySideNeverLeaveAFreedHolderRecorded) {
  CVaultTestEnvironment env;
  // Taken after the environment is built, so its own objects are not mistaken for leaks.
  const int32_t liveBefore = g_liveObjectCount.load();
  // Four threads with 3000 rounds each make 12000 take and release pairs for each holder type.
  EXPECT_EQ(TakeAndReleaseFromThreads(GetProfileIpcClientHolder, ReleaseProfileIpcClientHolder, 3000), 0);
  EXPECT_EQ(TakeAndReleaseFromThreads(GetIpcClientHolder, ReleaseIpcClientHolder, 3000), 0);
  // The last release of each run freed its holder and gave back the module lock it took.
  EXPECT_EQ(g_liveObjectCount.load(), liveBefore);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 0);
  // And the next command makes a new one.
  CProfileIpcClientHolder* holder = GetProfileIpcClientHolder(CoreLibraryLoader());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(ReleaseProfileIpcClientHolder(holder), 0u);
}

TEST(CommandClientHolderStress, CommandsSentSideBySideAllReachTheService) {
  CVaultTestEnvironment env;
  env.StartWithOpenVault();
  ASSERT_EQ(env.service->AddSiteKey(VAULT_CLASS_SITELIST0, u"shop.example.com"), S_OK);
  ASSERT_EQ(env.service->AddSiteKey(VAULT_CLASS_SITELIST0, u"mail.example.com"), S_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Reset in every round, so a count of 2 from an earlier call cannot hide a failed one. The
        // 2 expected below are the two site keys added above.
        DWORD count = 0;
        if (ProfileServerGetCounts(VAULT_CLASS_SITELIST0, &count) != S_OK || count != 2) ++failures;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 0);
}

TEST(CommandClientHolderTest, OneHolderIsSharedWhileHeldAndForgottenAtZero) {
  CVaultTestEnvironment env;
  CComPtr<ITrustedObjectLoader> loader = CoreLibraryLoader();
  CProfileIpcClientHolder* first = GetProfileIpcClientHolder(loader);
  ASSERT_NE(first, nullptr);
  CProfileIpcClientHolder* second = GetProfileIpcClientHolder(loader);
  EXPECT_EQ(second, first);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 1);  // one holder, one module lock
  // The release returns the references left: two were taken, so the results are 1 and then 0, and
  // only the second gives back the module lock.
  EXPECT_EQ(ReleaseProfileIpcClientHolder(second), 1u);
  EXPECT_EQ(ReleaseProfileIpcClientHolder(first), 0u);
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 0);
  // Releasing null is allowed and reports zero.
  EXPECT_EQ(ReleaseProfileIpcClientHolder(nullptr), 0u);
}

}  // namespace
