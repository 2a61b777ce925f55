#include <gtest/gtest.h>

#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/LibraryObject.h"
#include "vault/LoginRecord.h"
#include "platform/corelib/ObjectList.h"
#include "platform/services/SharedObjects.h"
#include "platform/services/VaultKeyAgent.h"
#include "tests/vault/VaultTestEnvironment.h"
#include "framework/WipingString.h"

namespace {

constexpr GUID kVaultId = MakeGuid("0F3A7C55-1B2D-4E8F-9A6B-C7D8E9F00112");

// A crypto object that answers success and makes no bytes.
class CDecliningCrypto : public CLibraryObject<IVaultCrypto> {
 public:
  HRESULT Initialize(DWORD) override { return S_OK; }
  HRESULT Encrypt(const BYTE*, DWORD, IByteBuffer* out) override {
    out->Clear();
    return S_OK;
  }
  HRESULT Decrypt(const BYTE*, DWORD, BYTE*, DWORD, DWORD* written) override {
    *written = 0;
    return NTE_BAD_DATA;
  }
};

class VaultRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    uint8_t key[kVaultKeyBytes];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
    CVaultKeyAgent::Publish(VaultKeyKind::Vault, kVaultId, key);
    crypto = CVaultTestEnvironment::NewCrypto();
    collection = CreatePropertyCollection();
    login.SetCollection(collection);
    login.SetCrypto(crypto);
  }
  void TearDown() override {
    CVaultKeyAgent::Reset();
    ResetEnvironmentMacros();
  }

  CComPtr<IVaultCrypto> crypto;
  CComPtr<IPropertyCollection> collection;
  CLoginRecord login;
};

TEST_F(VaultRecordTest, ProtectedFieldsAreStoredSealedAndReadBackAsText) {
  struct Case {
    DWORD field;
    bool protectedField;
  } cases[] = {{99, false}, {100, true}, {101, true}, {1999, true}, {2000, false}, {2003, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_TRUE(login.SetString(c.field, u"alice@example.com"));
    EXPECT_EQ(collection->GetValueType(c.field), c.protectedField ? DWORD{FW_TYPE_BINARY} : DWORD{FW_TYPE_STRING});
    if (c.protectedField) {
      CComPtr<IByteBuffer> stored = CreateByteBuffer();
      ASSERT_TRUE(collection->GetBinary(c.field, stored));
      EXPECT_FALSE(HoldsText(std::string(reinterpret_cast<const char*>(stored->GetData()), stored->GetSize()),
                             u"alice@example.com"));
    }
    CWipingString text;
    ASSERT_TRUE(login.GetString(c.field, text));
    EXPECT_EQ(text, u"alice@example.com");
    EXPECT_EQ(text.GetManager(), &g_wideWipingStringMgr);
  }
}

TEST_F(VaultRecordTest, CredentialLimitsRefuseLongerTextsAndLeaveTheFieldAlone) {
  const std::u16string hundred(100, u'u'), thousand(1000, u's');
  ASSERT_TRUE(login.SetUserName(hundred.c_str()));
  ASSERT_TRUE(login.SetPassword(hundred.c_str()));
  ASSERT_TRUE(login.SetSiteName(thousand.c_str()));
  ASSERT_TRUE(login.SetField2002(thousand.c_str()));
  struct Case {
    const char* what;
    DWORD field;
    std::function<bool(const char16_t*)> set;
    size_t limit;
  } cases[] = {
      {"user", 100, [&](const char16_t* t) { return login.SetUserName(t); }, 100},
      {"password", 101, [&](const char16_t* t) { return login.SetPassword(t); }, 100},
      {"site name", 2003, [&](const char16_t* t) { return login.SetSiteName(t); }, 1000},
      {"icon URL", 2002, [&](const char16_t* t) { return login.SetField2002(t); }, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStringW oldText, newText;
    ASSERT_TRUE(login.GetString(c.field, oldText));
    const std::u16string tooLong(c.limit + 1, u'x');
    EXPECT_FALSE(c.set(tooLong.c_str()));
    ASSERT_TRUE(login.GetString(c.field, newText));
    EXPECT_EQ(newText, oldText);
    EXPECT_TRUE(c.set(nullptr));  // a null text passes and writes nothing
    ASSERT_TRUE(login.GetString(c.field, newText));
    EXPECT_EQ(newText, oldText);
  }
}

TEST_F(VaultRecordTest, ASecretIsNeverStoredInTheClear) {
  CComPtr<CDecliningCrypto> declining = MakeLibraryObject<CDecliningCrypto>();
  login.SetCrypto(declining);
  EXPECT_FALSE(login.SetPassword(u"hunter2"));
  EXPECT_FALSE(collection->HasKey(101));
  // Without any key to seal with the write fails the same way.
  login.SetCrypto(crypto);
  CVaultKeyAgent::Reset();
  EXPECT_FALSE(login.SetPassword(u"hunter2"));
  EXPECT_FALSE(collection->HasKey(101));
}

TEST_F(VaultRecordTest, ReadsOfProtectedFieldsThatAreNotSealed) {
  ASSERT_TRUE(collection->SetString(100, u"legacy"));  // stored as text before sealing
  CStringW text;
  ASSERT_TRUE(login.GetString(100, text));
  EXPECT_EQ(text, u"legacy");
  ASSERT_TRUE(collection->SetDword(101, 7));
  EXPECT_FALSE(login.GetString(101, text));
  const BYTE garbage[60] = {1, 2, 3};
  ASSERT_TRUE(collection->SetBinary(102, garbage, sizeof garbage));
  EXPECT_FALSE(login.GetString(102, text));
  EXPECT_TRUE(text.IsEmpty());
  // Sealed with another vault's key: not opened.
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  ASSERT_EQ(ShdEncryptText(crypto, u"other vault", sealed), S_OK);
  CVaultKeyAgent::Withdraw(VaultKeyKind::Vault, kVaultId);
  uint8_t otherKey[kVaultKeyBytes] = {9};
  CVaultKeyAgent::Publish(VaultKeyKind::Vault, MakeGuid("11111111-2222-4333-8444-555555555555"), otherKey);
  ASSERT_TRUE(collection->SetBinary(103, sealed->GetData(), sealed->GetSize()));
  EXPECT_FALSE(login.GetString(103, text));
}

TEST_F(VaultRecordTest, WithoutACollectionEverythingFails) {
  CLoginRecord empty;
  CStringW text;
  bool flag = false;
  ULONGLONG number = 0;
  EXPECT_FALSE(empty.GetString(2000, text));
  EXPECT_FALSE(empty.SetString(2000, u"x"));
  EXPECT_FALSE(empty.SetUserName(u"x"));
  EXPECT_FALSE(empty.GetFlag4001(&flag));
  EXPECT_FALSE(empty.GetField1(&number));
  EXPECT_FALSE(empty.GetExpandedField9000(text));
}

TEST_F(VaultRecordTest, TypedReadsAndTheExpandedIconPath) {
  ASSERT_TRUE(collection->SetBool(2001, true));
  ASSERT_TRUE(collection->SetBool(4002, false));
  ASSERT_TRUE(collection->SetQword(10003, 0x0123456789ULL));
  bool flag = false;
  ULONGLONG number = 0;
  EXPECT_TRUE(login.GetFlag2001(&flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(login.GetFlag4002(&flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(login.GetFlag4001(&flag));
  EXPECT_TRUE(login.GetField10003(&number));
  EXPECT_EQ(number, 0x0123456789ULL);

  InstallFrameworkPathMacros();
  CStringW path;
  EXPECT_FALSE(login.GetExpandedField9000(path));  // no field 9000, though "" would expand
  ASSERT_TRUE(collection->SetString(9000, u"%INSTALLDIR64%\\icons\\a.ico"));
  ASSERT_TRUE(login.GetExpandedField9000(path));
  EXPECT_EQ(path, u"C:\\Program Files\\Kivora\\icons\\a.ico");
  ASSERT_TRUE(collection->SetString(9000, u"%NOSUCHMACRO%\\a.ico"));
  EXPECT_FALSE(login.GetExpandedField9000(path));
}

TEST_F(VaultRecordTest, InitFromListTakesAnEntryOrKeepsWhatItHeld) {
  CComPtr<IObjectList> list = CreateObjectList();
  CComPtr<IPropertyCollection> entry = CreatePropertyCollection();
  ASSERT_TRUE(list->Append(entry));
  CVaultRecord record;
  record.SetCollection(collection);
  EXPECT_FALSE(record.InitFromList(list, 1, crypto));
  EXPECT_EQ(record.GetCollection(), collection.Get());
  EXPECT_EQ(record.GetCrypto(), nullptr);
  EXPECT_FALSE(record.InitFromList(nullptr, 0, crypto));
  EXPECT_TRUE(record.InitFromList(list, 0, crypto));
  EXPECT_EQ(record.GetCollection(), entry.Get());
  EXPECT_EQ(record.GetCrypto(), crypto.Get());
}

}  // namespace
