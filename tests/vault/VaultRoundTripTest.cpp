/*
 * Runs a vault end to end: logins and seeded entries are saved and read through the service's
 * command wrappers, and the raw database bytes are searched for text that must not lie there in
 * the clear. Secret fields are sealed by a crypto object on the way in and opened by one on the
 * way out, which works only while the vault is logged in. Tests that edit or compare the database
 * file stop the service first, and after a restart they log in again before reading. Status codes
 * are checked exactly, because declined, locked out, damaged and not linked are different answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sqlite3.h>

#include "platform/services/SharedObjects.h"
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

// GoogleTest builds a new fixture object for each test, so `env` and the service it runs belong to
// one test. The static helpers take the crypto object as an argument and touch no fixture state.
class VaultRoundTripTest : public testing::Test {
 protected:
  // A login record as the plug-in makes one, its secrets sealed with `crypto`; `login` is over it.
  static CComPtr<IPropertyCollection> MakeLogin(IVaultCrypto* crypto, const char16_t* id, const char16_t* user,
                                                const char16_t* url, CLoginRecord& login) {
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    // `login` is a view over `record`: both the collection and the crypto object must be attached
    // before the setters run, and what they write ends up in the collection returned here.
    login.SetCollection(record);
    login.SetCrypto(crypto);
    // Field 0 is the record's id, the key GetLoginById looks up. It goes straight into the
    // collection, past the wrapper that holds the crypto object.
    EXPECT_TRUE(record->SetString(0, id));
    EXPECT_TRUE(login.SetUserName(user));
    EXPECT_TRUE(login.SetString(LOGIN_FIELD_URL, url));
    return record;
  }
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but runs
  // on, so its later counts may fail as a result.
  static void SaveUrlLogin(IVaultCrypto* crypto, const char16_t* id, const char16_t* url) {
    CLoginRecord login;
    ASSERT_EQ(SaveLogin(crypto, MakeLogin(crypto, id, u"alice", url, login)), S_OK);
  }
  // Field `field` of the first record of a class, opened; false when it cannot be read.
  static bool ReadFirst(DWORD cls, DWORD field, IVaultCrypto* crypto, CWipingString& value) {
    CComPtr<IObjectList> list;
    CVaultRecord record;
    // The && chain keeps the order: the list is fetched, then the record at index 0 is attached,
    // then the field is opened. A false result does not tell which of the three steps failed.
    return GetAllOfClass(cls, crypto, list.Put()) == S_OK && record.InitFromList(list, 0, crypto) &&
           record.GetString(field, value);
  }

  CVaultTestEnvironment env;
};

TEST_F(VaultRoundTripTest, ALoginSavedThroughTheModuleSurvivesAServiceRestart) {
  // The id is kept because the login after the restart has to name the vault.
  const std::u16string vault = env.StartWithOpenVault();
  {
    // The block ends the life of the first crypto object and record before the service stops, so
    // the later reads cannot draw on them.
    CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
    CLoginRecord login;
    CComPtr<IPropertyCollection> record =
        MakeLogin(crypto, kLoginId, u"bob@example.com", u"https://www.example.com/signin", login);
    ASSERT_TRUE(login.SetPassword(kSecretPassword));
    ASSERT_TRUE(login.SetSiteName(u"Example"));
    // Set on the collection by field id and read back after the restart through GetFlag4001, so
    // both must mean the same field.
    ASSERT_TRUE(record->SetBool(LOGIN_FIELD_AUTO_FILL, true));
    ASSERT_EQ(SaveLogin(crypto, record), S_OK);
    // Saving the same record again changes nothing: the service declines it, visibly.
    EXPECT_EQ(SaveLogin(crypto, record), PS_S_DECLINED);
  }
  env.service->Stop();
  const std::string bytes = env.DatabaseBytes();
  // Without this check an empty read would let the three searches for secrets pass with nothing
  // searched.
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(HoldsText(bytes, kSecretPassword));
  EXPECT_FALSE(HoldsText(bytes, u"bob@example.com"));
  EXPECT_FALSE(HoldsText(bytes, kTestVaultPassword));
  // Finding the address also shows that HoldsText can find UTF-16 text in these bytes, which gives
  // the three negative results above their meaning.
  EXPECT_TRUE(HoldsText(bytes, u"https://www.example.com/signin"));  // plain fields stay plain

  env.StartService();
  // A new crypto object: the secrets must open with one that did not seal them.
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
  // `login` still holds the collection and crypto object that opened this password above, so the
  // lock alone accounts for the refusal.
  EXPECT_FALSE(login.GetString(LOGIN_FIELD_PASSWORD, password));
}

TEST_F(VaultRoundTripTest, LoginsAreOfferedForTheHostTheBrowserVisits) {
  env.StartWithOpenVault();
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  SaveUrlLogin(crypto, u"{B0}", u"https://bank.example/login");
  // Stored addresses are read as the browser reads them too: this one is evil.test's.
  SaveUrlLogin(crypto, u"{E0}", u"https://evil.test\\@bank.example/");
  struct Case {
    const char16_t* page;
    const char16_t* offered;  // the id of the one login offered, or null for none
  } cases[] = {
      {u"https://bank.example/account", u"{B0}"},
      {u"https://www.bank.example/", u"{B0}"},
      {u"https://alice@bank.example/", u"{B0}"},
      {u"https://bank.example\\@evil.test/", u"{B0}"},
      {u"https://evil.test\\@bank.example/", u"{E0}"},
      {u"https:\\\\evil.test\\@bank.example/", u"{E0}"},
      {u"HTTPS://evil.test\\@bank.example", u"{E0}"},
      {u"https://evil.test/?\\@bank.example", u"{E0}"},
      {u"https://other.test\\@bank.example/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.page));
    CComPtr<IObjectList> logins;
    ASSERT_EQ(GetLoginsForUrl(c.page, crypto, logins.Put()), S_OK);
    // Two logins are stored, so a count of exactly 1 also shows that the other one was held back.
    // It has to come before index 0 is read.
    ASSERT_EQ(logins->GetCount(), c.offered ? 1u : 0u);
    if (!c.offered) continue;
    CVaultRecord login;
    ASSERT_TRUE(login.InitFromList(logins, 0, crypto));
    CStringW id;
    ASSERT_TRUE(login.GetString(0, id));
    EXPECT_TRUE(id == c.offered);
  }
}

TEST_F(VaultRoundTripTest, TheServiceRefusesARecordWithASecretInTheClear) {
  env.StartWithOpenVault();
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  // The sample logins keep their password in field 101. Writing it through the bare collection
  // leaves it unsealed, and the null crypto object passed to SaveLogin cannot seal it either.
  ASSERT_TRUE(record->SetString(101, u"plain password"));
  EXPECT_EQ(SaveLogin(nullptr, record), E_INVALIDARG);
  CComPtr<IObjectList> all;
  // The error code alone would not show that nothing was stored, so the listing and the raw bytes
  // are checked too. Listing works with a null crypto object.
  ASSERT_EQ(GetAllLogins(nullptr, all.Put()), S_OK);
  EXPECT_EQ(all->GetCount(), 0u);
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"plain password"));
}

TEST_F(VaultRoundTripTest, ADamagedRecordIsReportedNeverLeftOut) {
  const std::u16string vault = env.StartWithOpenVault();
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  // The two logins differ only in their ids, so a later difference between them comes from the
  // damage.
  for (const char16_t* id : {u"{G0}", u"{D0}"}) SaveUrlLogin(crypto, id, u"https://bank.example/");
  // The file is edited below through a separate SQLite connection, so the service must have let go
  // of it first.
  env.service->Stop();
  {
    // One record's bytes are cut short, as a disk might leave them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MapWindowsPath(kTestDatabasePath).c_str(), &db), SQLITE_OK);
    // SQLite's substr counts from 1, so this keeps the first 12 units of the body. sqlite3_exec
    // gives SQLITE_OK even when no row matches; that the cut took place is seen from the
    // kInvalidData answers below.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE vault_items SET body = substr(body, 1, 12) WHERE id = '{D0}'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Taken after the cut, so the comparison at the end covers what the service does with the
  // damaged row and not the edit itself.
  const std::string damaged = env.DatabaseBytes();
  env.StartService();
  ASSERT_EQ(env.service->Login(vault, kTestVaultPassword), S_OK);
  constexpr HRESULT kInvalidData = MakeHr(0x8007000D);
  CComPtr<IObjectList> list;
  // {G0} is sound, yet both list queries fail as a whole. A list without the damaged login would
  // look complete to its caller.
  EXPECT_EQ(GetAllLogins(crypto, list.Put()), kInvalidData);
  EXPECT_EQ(GetLoginsForUrl(u"https://bank.example/", crypto, list.Put()), kInvalidData);
  EXPECT_FALSE(list);
  CComPtr<IPropertyCollection> one;
  EXPECT_EQ(GetLoginById(u"{D0}", crypto, one.Put()), kInvalidData);
  EXPECT_EQ(GetLoginById(u"{G0}", crypto, one.Put()), S_OK);  // the sound one still reads
  // One record is damaged, but the count is 3, in step with the three queries that failed on it.
  // Reading {G0} adds nothing.
  EXPECT_EQ(env.service->DamagedItemCount(), 3u);
  env.service->Stop();
  // EXPECT_TRUE around the comparison keeps a failure from printing two whole database images, as
  // EXPECT_EQ would.
  EXPECT_TRUE(env.DatabaseBytes() == damaged);  // kept as it is
}

TEST_F(VaultRoundTripTest, TheSampleVaultSeedsEveryClass) {
  // The service starts with no vault, and the seeding makes one. The reads below need no Login
  // call, so seeding also leaves the vault open.
  env.StartService();
  VaultSeedResult seeded;
  std::string error;
  ASSERT_TRUE(SeedVaultFromFile(*env.service, SampleVaultPath(), u"Demo-Vault-2026!", true, &seeded, &error)) << error;
  // The class counts below add up to 14; without the two folders they give this 12.
  EXPECT_EQ(seeded.items, 12u);  // the identity's address is an entry of its own
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  struct Case {
    DWORD cls;
    DWORD count;
  } cases[] = {{VAULT_CLASS_FOLDERS, 2},   {VAULT_CLASS_LOGINS, 5},    {VAULT_CLASS_IDENTITIES, 1},
               {VAULT_CLASS_ADDRESSES, 1}, {VAULT_CLASS_WALLET4, 1},   {VAULT_CLASS_WALLET13, 1},
               {VAULT_CLASS_TAGS, 1},      {VAULT_CLASS_SITELIST0, 1}, {VAULT_CLASS_SITELIST1, 0},
               {VAULT_CLASS_SITELIST2, 1}};
  for (const Case& c : cases) {
    CComPtr<IObjectList> list;
    // A class without entries, such as VAULT_CLASS_SITELIST1, answers S_OK with an empty list.
    ASSERT_EQ(GetAllOfClass(c.cls, crypto, list.Put()), S_OK) << c.cls;
    EXPECT_EQ(list->GetCount(), c.count) << c.cls;
  }
  CComPtr<IObjectList> defaults;
  ASSERT_EQ(GetLoginsMode13(crypto, defaults.Put()), S_OK);
  EXPECT_EQ(defaults->GetCount(), 1u);
  // Each value sits at the field the fill and the fill assistant read: a card's holder is not its
  // type, an identity's last name is not its middle name.
  struct Field {
    DWORD cls;
    DWORD field;
    // Values are compared as text, so leading zeros and the spaces inside a number have to
    // survive.
    const char16_t* value;
  } fields[] = {
      {VAULT_CLASS_LOGINS, 100, u"alice@example.com"},
      {VAULT_CLASS_LOGINS, 101, u"Correct-Horse-9"},
      {VAULT_CLASS_IDENTITIES, 100, u"Alice"},
      {VAULT_CLASS_IDENTITIES, 102, u"Smith"},
      {VAULT_CLASS_IDENTITIES, 111, u"alice@example.com"},
      {VAULT_CLASS_IDENTITIES, 113, u"+1 555 0100"},
      {VAULT_CLASS_IDENTITIES, 4002, u"us"},
      {VAULT_CLASS_IDENTITIES, SHD_FIELD_LINKED_ENTRY, u"{E1B2C3D4-0001-4000-8000-000000000001}"},
      {VAULT_CLASS_ADDRESSES, 0, u"{E1B2C3D4-0001-4000-8000-000000000001}"},
      {VAULT_CLASS_ADDRESSES, 100, u"Springfield"},
      {VAULT_CLASS_ADDRESSES, 101, u"12345"},
      {VAULT_CLASS_ADDRESSES, 102, u"IL"},
      {VAULT_CLASS_ADDRESSES, 103, u"1 Example Way"},
      {VAULT_CLASS_WALLET4, 100, u"Visa"},
      {VAULT_CLASS_WALLET4, 101, u"4111 1111 1111 1111"},
      {VAULT_CLASS_WALLET4, 102, u"Alice Smith"},
      {VAULT_CLASS_WALLET4, 104, u"12"},
      {VAULT_CLASS_WALLET4, 105, u"2030"},
      {VAULT_CLASS_IDENTITIES, 118, u"option4"},
      {VAULT_CLASS_IDENTITIES, 108, u"14"},
      {VAULT_CLASS_IDENTITIES, 109, u"3"},
      {VAULT_CLASS_IDENTITIES, 110, u"1990"},
      {VAULT_CLASS_WALLET13, 2002, u"Example Savings Bank"},
      {VAULT_CLASS_WALLET13, 100, u"Alice Smith"},
      {VAULT_CLASS_WALLET13, 101, u"011000015"},
      {VAULT_CLASS_WALLET13, 102, u"000123456789"},
  };
  // ReadFirst takes the record at index 0. For the logins, five of which are seeded, the expected
  // values therefore depend on the order of the list.
  for (const Field& f : fields) {
    CWipingString value;
    ASSERT_TRUE(ReadFirst(f.cls, f.field, crypto, value)) << f.cls << " " << f.field;
    EXPECT_TRUE(value == f.value) << f.cls << " " << f.field;
  }
  // Nothing lands where no value was given: the identity's middle name, the card's field 103.
  CWipingString none;
  // ReadFirst is also false when the list or record cannot be read. The loop above has already
  // read other fields of these two records, so here false means that the field is absent.
  EXPECT_FALSE(ReadFirst(VAULT_CLASS_IDENTITIES, 101, crypto, none));
  EXPECT_FALSE(ReadFirst(VAULT_CLASS_WALLET4, 103, crypto, none));
  CComPtr<IObjectList> tags, members;
  ASSERT_EQ(GetAllClass15(crypto, tags.Put()), S_OK);
  CComPtr<IPropertyCollection> tag;
  ASSERT_TRUE(GetPropertyCollectionAt(tags, 0, tag));
  // A tag carries its members as a nested list in field 10000, so they are read from the tag
  // itself without another query.
  ASSERT_TRUE(GetObjectListAt(tag.Get(), 10000, members));
  EXPECT_EQ(members->GetCount(), 1u);

  // The identity's address is found from the id it holds, as the fill and the fill assistant read
  // it; the card's texts and the bank account's protected flag come through the library's readers.
  CComPtr<IObjectList> identities, cards, accounts;
  ASSERT_EQ(GetAllIdentities(crypto, identities.Put()), S_OK);
  CComPtr<IPropertyCollection> identity, address, card, account;
  ASSERT_TRUE(GetPropertyCollectionAt(identities, 0, identity));
  ASSERT_EQ(GetLinkedAddress(identity, crypto, address.Put()), S_OK);
  CComBSTR addressId;
  ASSERT_TRUE(address->GetString(0, &addressId));
  EXPECT_TRUE(std::u16string_view(addressId.m_str) == u"{E1B2C3D4-0001-4000-8000-000000000001}");
  CComPtr<IPropertyCollection> unlinked;
  // An address has no link of its own. S_FALSE is a success code, so a caller has to compare with
  // S_OK or check the pointer before using the result.
  EXPECT_EQ(GetLinkedAddress(address, crypto, unlinked.Put()), S_FALSE);
  EXPECT_FALSE(unlinked);
  EXPECT_FALSE(EntryNeedsVaultPassword(identity));
  ASSERT_EQ(GetAllWalletItems13(crypto, accounts.Put()), S_OK);
  ASSERT_TRUE(GetPropertyCollectionAt(accounts, 0, account));
  EXPECT_TRUE(EntryNeedsVaultPassword(account));
  ASSERT_EQ(GetAllWalletItems4(crypto, cards.Put()), S_OK);
  ASSERT_TRUE(GetPropertyCollectionAt(cards, 0, card));
  CStringW type, title;
  CWipingString number;
  ASSERT_EQ(ShdGetCardTexts(crypto, card, type, title, number), S_OK);
  EXPECT_TRUE(type == u"Visa");
  EXPECT_TRUE(number == u"4111 1111 1111 1111");
  // A sealed text is never given out without the crypto object.
  EXPECT_EQ(ShdGetCardTexts(nullptr, card, type, title, number), E_FAIL);
  EXPECT_TRUE(type.IsEmpty() && title.IsEmpty() && number.IsEmpty());

  env.service->Stop();
  // These texts entered through the seed file and not through CLoginRecord, so the search covers
  // sealing on that path, for a card, a login and an address.
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"4111 1111 1111 1111"));
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"Correct-Horse-9"));
  EXPECT_FALSE(HoldsText(env.DatabaseBytes(), u"1 Example Way"));
}

// A login is filed in a folder by the folder's id, as the save-login popup files it: every sample
// login names one of the sample folders so.
TEST_F(VaultRoundTripTest, TheSampleLoginsAreFiledByTheirFoldersIds) {
  env.StartService();
  VaultSeedResult seeded;
  std::string error;
  ASSERT_TRUE(SeedVaultFromFile(*env.service, SampleVaultPath(), u"Demo-Vault-2026!", true, &seeded, &error)) << error;
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  CComPtr<IObjectList> folders, logins;
  ASSERT_EQ(GetAllFolders(folders.Put()), S_OK);
  ASSERT_EQ(GetAllOfClass(VAULT_CLASS_LOGINS, crypto, logins.Put()), S_OK);
  std::vector<std::u16string> ids;
  for (DWORD i = 0; i < folders->GetCount(); ++i) {
    CVaultRecord folder;
    CStringW id;
    ASSERT_TRUE(folder.InitFromList(folders, i, crypto) && folder.GetString(0, id));
    // The text is copied into an owning string, because `id` ends with this pass of the loop and a
    // view of it would dangle.
    ids.emplace_back(id.ToView());
  }
  // With an empty list the loop below would check nothing and pass.
  ASSERT_EQ(logins->GetCount(), 5u);
  for (DWORD i = 0; i < logins->GetCount(); ++i) {
    CVaultRecord login;
    CStringW folder;
    ASSERT_TRUE(login.InitFromList(logins, i, crypto) && login.GetString(LOGIN_FIELD_FOLDER, folder)) << i;
    // A folder stored by its name would not be among the ids and would fail here. So would every
    // login if no folders had been read.
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::u16string(folder.ToView())), ids.end())
        << Utf16ToUtf8(folder.ToView());
  }
}

TEST_F(VaultRoundTripTest, ABadSeedFileChangesNothing) {
  env.StartService();
  // The seed format is strict. Broken JSON, a misspelt or unknown key, a value of the wrong type
  // and an address without an id each refuse the file. In the fourth text a card stands before the
  // unknown key, so valid entries must not be stored ahead of the refusal.
  const char* files[] = {
      "not json",
      R"({"logins": [{"user": "a", "pasword": "typo"}]})",
      R"({"logins": [{"user": 5}]})",
      R"({"cards": [{"number": "4111"}], "extra": {}})",
      R"({"siteLists": {"3": ["x"]}})",
      R"({"cards": [{"cardholder": "A"}]})",
      R"({"identities": [{"firstName": "A", "address": {"city": "no id"}}]})",
      R"({"identities": [{"address": "1 Example Way"}]})",
      R"({"identities": [{"address": {"id": "{E1}", "cardNumber": "4111"}}]})",
      R"({"cards": [{"address": {"id": "{E1}"}}]})",
  };
  for (const char* json : files) {
    SCOPED_TRACE(json);
    // Declared inside the loop so that a message left by an earlier file cannot satisfy the check
    // for a non-empty one.
    std::string error;
    EXPECT_FALSE(SeedVaultFromJson(*env.service, json, u"pw-Pw-1!", false, nullptr, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // The JSON is valid here, so the refusal comes from the missing password.
  EXPECT_FALSE(SeedVaultFromJson(*env.service, "{}", nullptr, false, nullptr, &error));
  CComPtr<IObjectList> profiles;
  // 0x80070002 is the HRESULT for "file not found", the answer while there is no profile. No
  // refused file may get as far as creating the vault.
  EXPECT_EQ(GetProfileInfoList(false, profiles.Put()), MakeHr(0x80070002));  // still no vault
}

}  // namespace
