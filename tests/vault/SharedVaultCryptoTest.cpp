#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"
#include "vault/SharedVaultCrypto.h"
#include "platform/services/VaultCrypto.h"

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_alive{0};
std::atomic<int> g_failingInitializes{0};

// A crypto object whose Initialize fails while failures are asked for.
class CCountedCrypto : public CLibraryObject<IVaultCrypto> {
 public:
  CCountedCrypto() { ++g_alive; }
  ~CCountedCrypto() override { --g_alive; }
  HRESULT Initialize(DWORD) override {
    if (g_failingInitializes > 0) {
      --g_failingInitializes;
      return E_UNEXPECTED;
    }
    return S_OK;
  }
  HRESULT Encrypt(const BYTE*, DWORD, IByteBuffer*) override { return E_NOTIMPL; }
  HRESULT Decrypt(const BYTE*, DWORD, BYTE*, DWORD, DWORD*) override { return E_NOTIMPL; }
};

class SharedVaultCryptoTest : public testing::Test {
 protected:
  void SetUp() override {
    g_made = 0;
    g_failingInitializes = 0;
    ReleaseSharedVaultCrypto();
    RegisterFrameworkClass(CLSID_VaultCrypto, [](REFIID iid, void** out) -> HRESULT {
      ++g_made;
      CComPtr<CCountedCrypto> crypto = MakeLibraryObject<CCountedCrypto>();
      return crypto->QueryInterface(iid, out);
    });
  }
  void TearDown() override {
    ReleaseSharedVaultCrypto();
    RegisterVaultCryptoClass();
  }
};

TEST_F(SharedVaultCryptoTest, EveryCallerOfTheProcessGetsTheOneObject) {
  std::vector<IVaultCrypto*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i) callers.emplace_back([&seen, i] { seen[i] = GetSharedVaultCrypto(); });
  for (auto& t : callers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (IVaultCrypto* crypto : seen) EXPECT_EQ(crypto, seen[0]);
  EXPECT_EQ(GetSharedVaultCrypto(), seen[0]);
  EXPECT_EQ(g_made.load(), 1);
}

TEST_F(SharedVaultCryptoTest, AnObjectThatFailsToInitialiseIsDroppedAndTheNextCallTriesAgain) {
  g_failingInitializes = 1;
  EXPECT_EQ(GetSharedVaultCrypto(), nullptr);
  EXPECT_EQ(g_alive.load(), 0);  // not kept half made
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  ASSERT_NE(crypto, nullptr);
  EXPECT_EQ(g_made.load(), 2);
  ReleaseSharedVaultCrypto();
  EXPECT_EQ(g_alive.load(), 0);
}

TEST_F(SharedVaultCryptoTest, WithoutTheObjectFactoryThereIsNoObject) {
  SetObjectFactoryAvailable(false);
  EXPECT_EQ(GetSharedVaultCrypto(), nullptr);
  SetObjectFactoryAvailable(true);
  EXPECT_NE(GetSharedVaultCrypto(), nullptr);
}

}  // namespace
