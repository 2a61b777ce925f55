/*
 * Checks that text is sealed and opened only with keys published to CVaultKeyAgent, never with one
 * handed to the crypto object. The agent is shared by the whole process, so a test publishes what
 * it needs and TearDown clears it; a key left behind would make the no-key test fail. Sealing
 * picks the key and writes its kind and id into the blob's header, and opening looks the key up
 * again from there.
 */
#include <gtest/gtest.h>

#include "platform/services/SharedObjects.h"
#include "platform/services/VaultCrypto.h"
#include "platform/services/VaultKeyAgent.h"

namespace {

constexpr GUID kVault = MakeGuid("7A0D4E21-3C8B-4F55-9E12-6B7C8D9E0F10");
constexpr GUID kSession = MakeGuid("1C2D3E4F-5A6B-4C7D-8E9F-A0B1C2D3E4F5");

class VaultCryptoTest : public testing::Test {
 protected:
  void SetUp() override {
    // The two keys differ at every index (0xA0 against 0x00 at the first), so neither can pass for
    // the other.
    for (size_t i = 0; i < kVaultKeyBytes; ++i)
      vaultKey[i] = static_cast<uint8_t>(0xA0 + i), sessionKey[i] = static_cast<uint8_t>(i);
    crypto = CreateVaultCrypto();
    ASSERT_EQ(crypto->Initialize(0), S_OK);
  }
  void TearDown() override { CVaultKeyAgent::Reset(); }
  // A new buffer is put into out before sealing, so after a failure the caller still has a buffer
  // whose size it can ask.
  HRESULT Seal(const char16_t* text, CComPtr<IByteBuffer>& out) {
    out = CreateByteBuffer();
    return ShdEncryptText(crypto, text, out);
  }

  uint8_t vaultKey[kVaultKeyBytes];
  uint8_t sessionKey[kVaultKeyBytes];
  CComPtr<IVaultCrypto> crypto;
};

TEST_F(VaultCryptoTest, SealsWithTheUnlockedVaultsKeyAndOpensOnlyWithIt) {
  // With both kinds published, the header check below shows that the vault key is preferred.
  CVaultKeyAgent::Publish(VaultKeyKind::Session, kSession, sessionKey);
  CVaultKeyAgent::Publish(VaultKeyKind::Vault, kVault, vaultKey);
  CComPtr<IByteBuffer> sealed;
  ASSERT_EQ(Seal(u"4111 1111 1111 1111", sealed), S_OK);
  VaultKeyKind kind;
  GUID id;
  ASSERT_TRUE(ReadSealedHeader(sealed->GetData(), sealed->GetSize(), &kind, &id));
  EXPECT_EQ(kind, VaultKeyKind::Vault);
  EXPECT_EQ(id, kVault);
  // 19 characters of two bytes each give 38, worked out from the sealed size alone.
  EXPECT_EQ(SealedPlainSize(sealed->GetSize()), 19u * 2);
  CStringW opened;
  ASSERT_EQ(ShdDecryptText(crypto, sealed->GetData(), sealed->GetSize(), opened), S_OK);
  EXPECT_EQ(opened, u"4111 1111 1111 1111");
  // Two seals of one text differ (fresh nonces).
  CComPtr<IByteBuffer> again;
  ASSERT_EQ(Seal(u"4111 1111 1111 1111", again), S_OK);
  EXPECT_NE(0, std::memcmp(sealed->GetData(), again->GetData(), sealed->GetSize()));
  // Locked: the key is gone, the blob no longer opens.
  CVaultKeyAgent::Withdraw(VaultKeyKind::Vault, kVault);
  // opened still holds the card text from the earlier success, so the empty check proves that a
  // failure clears it.
  EXPECT_EQ(ShdDecryptText(crypto, sealed->GetData(), sealed->GetSize(), opened), NTE_BAD_KEY);
  EXPECT_TRUE(opened.IsEmpty());
}

TEST_F(VaultCryptoTest, DamagedOrForeignBlobsAreRefusedAndLeaveNoText) {
  CVaultKeyAgent::Publish(VaultKeyKind::Vault, kVault, vaultKey);
  CComPtr<IByteBuffer> sealed;
  ASSERT_EQ(Seal(u"secret", sealed), S_OK);
  const std::vector<BYTE> good(sealed->GetData(), sealed->GetData() + sealed->GetSize());
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
    // A changed byte 5 names a key that is not published, hence the same code as for a withdrawn
    // key; the other cases fail as bad data.
    HRESULT expected;
  } cases[] = {
      {"flipped cipher byte", [](std::vector<BYTE>& b) { b[30] ^= 1; }, NTE_BAD_DATA},
      {"flipped tag", [](std::vector<BYTE>& b) { b.back() ^= 0x80; }, NTE_BAD_DATA},
      {"changed header", [](std::vector<BYTE>& b) { b[5] ^= 1; }, NTE_BAD_KEY},
      {"truncated", [](std::vector<BYTE>& b) { b.resize(20); }, NTE_BAD_DATA},
      {"odd length", [](std::vector<BYTE>& b) { b.insert(b.begin() + 30, 0); }, NTE_BAD_DATA},
      {"other version", [](std::vector<BYTE>& b) { b[0] = 2; }, NTE_BAD_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> bytes = good;
    c.damage(bytes);
    // Text put in beforehand makes the clearing visible.
    CStringW opened(u"before");
    EXPECT_EQ(ShdDecryptText(crypto, bytes.data(), static_cast<DWORD>(bytes.size()), opened), c.expected);
    EXPECT_TRUE(opened.IsEmpty());
  }
}

TEST_F(VaultCryptoTest, NothingIsSealedWithoutAKeyOrBeforeInitialize) {
  CComPtr<IByteBuffer> sealed;
  EXPECT_EQ(Seal(u"x", sealed), NTE_NO_KEY);
  EXPECT_EQ(sealed->GetSize(), 0u);
  CVaultKeyAgent::Publish(VaultKeyKind::Session, kSession, sessionKey);
  ASSERT_EQ(Seal(u"vault password", sealed), S_OK);  // before log-in: the session key
  VaultKeyKind kind;
  ASSERT_TRUE(ReadSealedHeader(sealed->GetData(), sealed->GetSize(), &kind, nullptr));
  EXPECT_EQ(kind, VaultKeyKind::Session);
  CComPtr<IVaultCrypto> fresh = CreateVaultCrypto();
  CComPtr<IByteBuffer> out = CreateByteBuffer();
  // The session key is still published, so this failure comes from the skipped Initialize and not
  // from a lack of keys.
  EXPECT_EQ(ShdEncryptText(fresh, u"x", out), E_UNEXPECTED);
  EXPECT_EQ(fresh->Initialize(1), E_INVALIDARG);
}

}  // namespace
