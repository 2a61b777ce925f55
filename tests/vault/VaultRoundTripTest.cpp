#include <gtest/gtest.h>

#include "vault/LoginRecord.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "platform/services/VaultSeed.h"
#include "tests/vault/VaultTestEnvironment.h"
#include "framework/WipingString.h"
#include "tests/fixtures/SourceDir.h"

namespace {

constexpr char16_t kLoginId[] = u"{5E1D2C3B-4A59-4687-9766-554433221100}";
constexpr char16_t kSecretPassword[] = u"Pl@ntain-Orbit-771";

std::string SampleVaultPath() { return SourceDataPath("sample-vault.json"); }

class VaultRoundTripTest : public testing::Test {
 protected:
  CVaultTestEnvironment env;
};

TEST_F(VaultRoundTripTest, ALoginSavedThroughTheModuleSurvivesAServiceRestart) {
  const std::u16string vault = env.StartWithOpenVault();
  {
    CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    CLoginRecord login;
    login.SetCollection(record);
    login.SetCrypto(crypto);
    ASSERT_TRUE(record->SetString(0, kLoginId));
    ASSERT_TRUE(login.SetUserName(u"bob@example.com"));
    ASSERT_TRUE(login.SetPassword(kSecretPassword));
    ASSERT_TRUE(login.SetString(LOGIN_FIELD_URL, u"https://www.example.com/signin"));
    ASSERT_TRUE(login.SetSiteName(u"Example"));
    ASSERT_TRUE(record->SetBool(LOGIN_FIELD_AUTO_FILL, true));
    ASSERT_EQ(SaveLogin(crypto, record), S_OK);
    // Saving the same record again changes nothing: the service declines it, visibly.
    EXPECT_EQ(SaveLogin(crypto, record), PS_S_DECLINED);
  }
  env.service->Stop();
  const std::string bytes = env.DatabaseBytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(HoldsText(bytes, kSecretPassword));
  EXPECT_FALSE(HoldsText(bytes, u"bob@example.com"));
  EXPECT_FALSE(HoldsText(bytes, kTestVaultPassword));
  EXPECT_TRUE(HoldsText(bytes, u"https://www.example.com/signin"));  // plain fields stay plain

  env.StartService();
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  CComPtr<IPropertyCollection> reread;
  EXPECT_EQ(GetLoginById(kLoginId, crypto, reread.Put()), PS_E_NOT_LOGGED_IN);  // a restart locks the vault
  ASSERT_EQ(env.service->Login(vault, kTestVaultPassword), S_OK);
  ASSERT_EQ(GetLoginById(kLoginId, crypto, reread.Put()), S_OK);
  CLoginRecord login;
  login.SetCollection(reread);
  login.SetCrypto(crypto);
  CWipingString user, password;
  CStringW url, site;
  bool autoFill = false;
  ASSERT_TRUE(login.GetString(LOGIN_FIELD_USER_NAME, user));
  ASSERT_TRUE(login.GetString(LOGIN_FIELD_PASSWORD, password));
  ASSERT_TRUE(login.GetString(LOGIN_FIELD_URL, url));
  ASSERT_TRUE(login.GetString(LOGIN_FIELD_SITE_NAME, site));
  ASSERT_TRUE(login.GetFlag4001(&autoFill));
  EXPECT_EQ(user, u"bob@example.com");
  EXPECT_EQ(password, kSecretPassword);
  EXPECT_EQ(url, u"https://www.example.com/signin");
  EXPECT_EQ(site, u"Example");
  EXPECT_TRUE(autoFill);

  CComPtr<IObjectList> forUrl;
  ASSERT_EQ(GetLoginsForUrl(u"https://login.example.com/x?y", crypto, forUrl.Put()), S_OK);
  EXPECT_EQ(forUrl->GetCount(), 1u);
  ASSERT_EQ(GetLoginsForUrl(u"https://example.org/", crypto, forUrl.Put()), S_OK);
  EXPECT_EQ(forUrl->GetCount(), 0u);

  // Locked again: the data key is gone and nothing opens.
  env.service->Lock();
  EXPECT_FALSE(login.GetString(LOGIN_FIELD_PASSWORD, password));
}

TEST_F(VaultRoundTripTest, TheServiceRefusesARecordWithASecretInTheClear) {
  env.StartWithOpenVault();
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  ASSERT_TRUE(record->SetString(101, u"plain password"));
  EXPECT_EQ(SaveLogin(nullptr, record), E_INVALIDARG);
  CComPtr<IObjectList> all;
  ASSERT_EQ(GetAllLogins(nullptr, all.Put()), S_OK);
  EXPECT_EQ(all->GetCount(), 0u);
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"plain password"));
}

TEST_F(VaultRoundTripTest, TheSampleVaultSeedsEveryClass) {
  env.StartService();
  VaultSeedResult seeded;
  std::string error;
  ASSERT_TRUE(SeedVaultFromFile(*env.service, SampleVaultPath(), u"Demo-Vault-2026!", true, &seeded, &error)) << error;
  EXPECT_EQ(seeded.items, 8u);
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  struct Case {
    DWORD cls;
    DWORD count;
  } cases[] = {{VAULT_CLASS_FOLDERS, 2},   {VAULT_CLASS_LOGINS, 3},   {VAULT_CLASS_IDENTITIES, 1},
               {VAULT_CLASS_WALLET13, 1},  {VAULT_CLASS_TAGS, 1},     {VAULT_CLASS_SITELIST0, 1},
               {VAULT_CLASS_SITELIST1, 0}, {VAULT_CLASS_SITELIST2, 1}};
  for (const Case& c : cases) {
    CComPtr<IObjectList> list;
    ASSERT_EQ(GetAllOfClass(c.cls, crypto, list.Put()), S_OK) << c.cls;
    EXPECT_EQ(list->GetCount(), c.count) << c.cls;
  }
  CComPtr<IObjectList> defaults;
  ASSERT_EQ(GetLoginsMode13(crypto, defaults.Put()), S_OK);
  EXPECT_EQ(defaults->GetCount(), 1u);
  CComPtr<IObjectList> cards;
  ASSERT_EQ(GetAllWalletItems13(crypto, cards.Put()), S_OK);
  CVaultRecord card;
  ASSERT_TRUE(card.InitFromList(cards, 0, crypto));
  CWipingString number;
  ASSERT_TRUE(card.GetString(101, number));
  EXPECT_EQ(number, u"4111 1111 1111 1111");
  CComPtr<IObjectList> tags, members;
  ASSERT_EQ(GetAllClass15(crypto, tags.Put()), S_OK);
  CComPtr<IPropertyCollection> tag;
  ASSERT_TRUE(GetPropertyCollectionAt(tags, 0, tag));
  ASSERT_TRUE(GetObjectListAt(tag.Get(), 10000, members));
  EXPECT_EQ(members->GetCount(), 1u);
  env.service->Stop();
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"4111 1111 1111 1111"));
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"Correct-Horse-9"));
}

TEST_F(VaultRoundTripTest, ABadSeedFileChangesNothing) {
  env.StartService();
  const char* files[] = {
      "not json",
      R"({"logins": [{"user": "a", "pasword": "typo"}]})",
      R"({"logins": [{"user": 5}]})",
      R"({"cards": [{"number": "4111"}], "extra": {}})",
      R"({"siteLists": {"3": ["x"]}})",
  };
  for (const char* json : files) {
    SCOPED_TRACE(json);
    std::string error;
    EXPECT_FALSE(SeedVaultFromJson(*env.service, json, u"pw-Pw-1!", false, nullptr, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(SeedVaultFromJson(*env.service, "{}", nullptr, false, nullptr, &error));
  CComPtr<IObjectList> profiles;
  EXPECT_EQ(GetProfileInfoList(false, profiles.Put()), MakeHr(0x80070002));  // still no vault
}

}  // namespace
