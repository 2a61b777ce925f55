/*
 * Checks how the vault's state is worked out from the profile list and kept in the globals
 * g_vaultState, g_vaultOnline and g_vaultLocal. In most tests a recording server gives prepared
 * answers and logs the commands it receives, which tells a kept state from a fresh query. Storing
 * VAULT_STATE_NONE empties the kept state, and passing true to GetVaultState goes past it. The
 * last two tests run the vault service itself to check profile settings and the recorded login
 * count.
 */
#include <gtest/gtest.h>

#include <optional>

#include "framework/ComponentLoader.h"
#include "platform/win32/Format.h"
#include "tests/vault/RecordingProfileServer.h"
#include "platform/corelib/ServiceManager.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "vault/VaultState.h"

namespace {

constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);

// Builds a profile with just the two keys the state is worked out from: the state key decides
// between logged in, locked and logged out, and the kind decides which of the online and local
// flags is set.
CComPtr<IPropertyCollection> Profile(DWORD state, DWORD kind) {
  CComPtr<IPropertyCollection> profile = CreatePropertyCollection();
  EXPECT_TRUE(profile->SetDword(PROFILE_KEY_STATE, state) && profile->SetDword(PROFILE_KEY_KIND, kind));
  return profile;
}

// Empty braces give a list object with no entries, which is a different answer from no object at
// all. The state table uses both, and both mean that there is no vault.
CComPtr<IFrameworkObject> Profiles(std::initializer_list<CComPtr<IPropertyCollection>> profiles) {
  CComPtr<IObjectList> list = CreateObjectList();
  for (const auto& p : profiles) EXPECT_TRUE(list->Append(p));
  return CComPtr<IFrameworkObject>(list.Get());
}

class VaultStateTest : public testing::Test {
 protected:
  // The value is set on the key object first, and the key is then handed back to the manager to be
  // saved. SaveKey therefore has to come last.
  void WriteSetting(const std::u16string& path, const char16_t* name, DWORD value) {
    CComPtr<ISettingsManager> manager;
    ASSERT_GE(CreateSettingsManager(GetTrustedObjectLoader(), manager.Put()), 0);
    CComPtr<ISettingsKey> key;
    ASSERT_EQ(manager->CreateKey(path.c_str(), key.Put()), FW_S_OK);
    ASSERT_EQ(key->SetDword(name, value), FW_S_OK);
    ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  }
  // Replaces the active vault's id for this user, the one GetActiveVaultId reads, without going
  // through the service. This lets a test plant an id of its own choosing.
  void WriteActiveId(const char16_t* id) {
    CComPtr<ISettingsManager> manager;
    ASSERT_GE(CreateSettingsManager(GetTrustedObjectLoader(), manager.Put()), 0);
    CComPtr<ISettingsKey> key;
    ASSERT_EQ(manager->CreateKey((u"KPX\\Kivora2\\" + env.userSid + u"\\Active").c_str(), key.Put()), FW_S_OK);
    ASSERT_EQ(key->SetString(u"ID", id), FW_S_OK);
    ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  }

  CVaultCacheEnvironment env;
};

TEST_F(VaultStateTest, TheProfileListGivesTheState) {
  struct Case {
    const char* what;
    HRESULT hr;
    CComPtr<IFrameworkObject> list;
    DWORD state;
    bool online, local;
  } cases[] = {
      {"file not found", HR_FILE_NOT_FOUND, nullptr, VAULT_STATE_NO_VAULT, false, false},
      {"no profile", S_OK, Profiles({}), VAULT_STATE_NO_VAULT, false, false},
      {"logged out", S_OK, Profiles({Profile(PROFILE_STATE_LOGGED_OUT, 1)}), VAULT_STATE_LOGGED_OUT, false, false},
      {"another profile state", S_OK, Profiles({Profile(7, 4)}), VAULT_STATE_LOGGED_OUT, false, false},
      {"online, logged in", S_OK, Profiles({Profile(1, 1), Profile(2, 4)}), VAULT_STATE_LOGGED_IN, true, false},
      {"local, locked", S_OK, Profiles({Profile(3, 1)}), VAULT_STATE_LOCKED, false, true},
  };
  // In the fifth case a logged-out local profile comes before an open online one. The result is
  // logged in with the online flag, so the open profile decides and not the first. An unknown
  // state such as 7 counts as logged out, and its kind 4 sets no flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRecordingProfileServer server(env);
    server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, c.list, c.hr);
    // The call below is not forced, so a state kept from the previous case would be returned
    // without asking this case's server.
    g_vaultState = VAULT_STATE_NONE;
    EXPECT_EQ(GetVaultState(false, nullptr), c.state);
    EXPECT_EQ(g_vaultState.load(), c.state);
    EXPECT_EQ(g_vaultOnline.load(), c.online);
    EXPECT_EQ(g_vaultLocal.load(), c.local);
    // The next pass puts a new server on the same channel, so this one has to be taken off it
    // first.
    StopServingCommandChannel(env.ChannelName());
  }
}

TEST_F(VaultStateTest, TheStateIsKeptUntilForcedOrEmptied) {
  CRecordingProfileServer server(env);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(2, 1)}));
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_LOGGED_IN);
  // The count is taken after the first call instead of being assumed to be 1, since only growth
  // would show another query.
  const size_t asked = server.Count(CMDID_PROFILESERVER_GETPROFILEINFO);
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_LOGGED_IN);
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETPROFILEINFO), asked);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(3, 1)}));
  EXPECT_EQ(GetVaultState(true, nullptr), VAULT_STATE_LOCKED);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(1, 1)}));
  // The call that follows is not forced; emptying the global is enough to make it ask again.
  g_vaultState = VAULT_STATE_NONE;
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_LOGGED_OUT);
}

TEST_F(VaultStateTest, UndeterminedIsAnsweredButNeverKept) {
  CRecordingProfileServer server(env);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(2, 4)}));
  // No profile in the state table sets both flags at once, so finding both still true shows that
  // nothing wrote to them.
  g_vaultOnline = true;
  g_vaultLocal = true;
  StopSettingsServicePipe();
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_UNDETERMINED);
  EXPECT_TRUE(g_vaultOnline && g_vaultLocal);  // the flags stay as they were
  // With the settings service down, the state is given up before any command is sent.
  EXPECT_TRUE(server.commands.empty());
  ASSERT_TRUE(StartSettingsServicePipe());
  SetFrameworkServiceGroups({});  // the vault service is not loaded
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_UNDETERMINED);
  ResetServiceManager();
  // Both services run again: the next call looks, and finds the vault.
  EXPECT_EQ(GetVaultState(false, nullptr), VAULT_STATE_LOGGED_IN);
  EXPECT_TRUE(g_vaultOnline);
  EXPECT_FALSE(g_vaultLocal);

  server.AnswerCode(CMDID_PROFILESERVER_GETPROFILEINFO, E_FAIL);
  // A forced query that fails also drops the kept LOGGED_IN. The global goes back to NONE, so that
  // the next call asks again and does not return an outdated state.
  EXPECT_EQ(GetVaultState(true, nullptr), VAULT_STATE_UNDETERMINED);
  EXPECT_EQ(g_vaultState.load(), VAULT_STATE_NONE);
}

TEST_F(VaultStateTest, ANotificationObjectIsTheProfileWhenItCopiesIntoACollection) {
  CRecordingProfileServer server(env);
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(3, 1)}));
  CComPtr<IPropertyCollection> notified = Profile(2, 4);
  // The server would answer locked, so logged in can only come from the notified object. That no
  // command was sent confirms it.
  EXPECT_EQ(GetVaultState(true, notified), VAULT_STATE_LOGGED_IN);
  EXPECT_TRUE(g_vaultOnline);
  EXPECT_TRUE(server.commands.empty());
  EXPECT_EQ(GetVaultState(true, Profile(0, 4)), VAULT_STATE_LOGGED_OUT);
  // An object that is no collection is passed over: the active profile answers.
  CComPtr<IObjectList> notACollection = CreateObjectList();
  EXPECT_EQ(GetVaultState(true, notACollection), VAULT_STATE_LOCKED);
  EXPECT_TRUE(g_vaultLocal);
}

TEST_F(VaultStateTest, ProfilesAreFoundByKindOneAndFourOnly) {
  CRecordingProfileServer server(env);
  // The server returns both kinds whatever it is asked, with the online one first, so
  // FindProfileByKind has to pick the match itself.
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(1, 4), Profile(1, 1)}));
  CComPtr<IPropertyCollection> found;
  EXPECT_EQ(FindProfileByKind(found.Put(), 2), E_INVALIDARG);
  EXPECT_TRUE(server.commands.empty());
  ASSERT_EQ(FindProfileByKind(found.Put(), PROFILE_KIND_LOCAL), S_OK);
  DWORD kind = 0;
  ASSERT_TRUE(found && found->GetDword(PROFILE_KEY_KIND, &kind));
  EXPECT_EQ(kind, PROFILE_KIND_LOCAL);
  // The local query sets the second flag only.
  CComPtr<IPropertyCollection> sent = QueryAs<IPropertyCollection>(server.commands.back().payload.Get());
  // Both start at the opposite of the expected value, so a read that wrote nothing would be
  // noticed.
  BYTE first = 1, second = 0;
  ASSERT_TRUE(sent->GetBool(0, &first) && sent->GetBool(1, &second));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(HasLocalVaultProfile());

  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, Profiles({Profile(1, 1)}));
  CComPtr<IPropertyCollection> kept = found;
  // `out` starts as a borrowed pointer, kept alive by `kept`. S_OK does not mean that a profile
  // was found, so a caller must start from null to be able to tell.
  IPropertyCollection* out = kept.Get();
  EXPECT_EQ(FindProfileByKind(&out, PROFILE_KIND_ONLINE), S_OK);
  EXPECT_EQ(out, kept.Get());  // no match: the out value is left as it was
}

TEST_F(VaultStateTest, SettingWritersAnswerTheSavesOwnResult) {
  env.StartService();
  std::u16string id;
  ASSERT_EQ(env.service->CreateProfile(u"Vault", PROFILE_KIND_LOCAL, kTestVaultPassword, &id), S_OK);
  // Logged out: nothing to read or write.
  bool value = true;
  EXPECT_EQ(SetProfileBool(2002, false), E_FAIL);
  EXPECT_EQ(GetProfileBool(2002, &value), E_FAIL);
  ASSERT_EQ(env.service->Login(id, kTestVaultPassword), S_OK);
  ASSERT_EQ(GetProfileBool(2002, &value), S_OK);
  EXPECT_TRUE(value);  // the logged-out write saved nothing

  EXPECT_EQ(SetProfileBool(2002, false), S_OK);
  ASSERT_EQ(GetProfileBool(2002, &value), S_OK);
  EXPECT_FALSE(value);
  EXPECT_EQ(SetProfileBool(2002, false), PS_S_DECLINED);  // nothing changed: the service declines

  EXPECT_EQ(SetProfileSetting2003(SECURITY_OVERRIDE_ALLOWED), S_OK);
  // 99 is not the expected answer, so a getter that reports success without writing is caught.
  DWORD answer = 99;
  ASSERT_EQ(GetProfileSetting2003(&answer), S_OK);
  EXPECT_EQ(answer, DWORD{SECURITY_OVERRIDE_ALLOWED});

  ASSERT_EQ(env.service->Lock(), S_OK);
  // This value differs from the stored ALLOWED, so the refusal is due to the lock and not to the
  // rule about unchanged values seen above.
  EXPECT_EQ(SetProfileSetting2003(SECURITY_OVERRIDE_REFUSED), PS_S_DECLINED);  // a locked vault keeps its settings
  value = true;
  EXPECT_EQ(GetProfileBool(12345, &value), E_FAIL);  // no such setting: the caller's value stays
  EXPECT_TRUE(value);
}

TEST_F(VaultStateTest, TheLoginCountIsReadForTheActiveVaultOnly) {
  // Starting at 5 shows that a failed call sets the count to 0 instead of leaving it alone.
  DWORD count = 5;
  EXPECT_EQ(GetVaultLoginCount(&count), E_FAIL);  // no active vault recorded
  EXPECT_EQ(count, 0u);

  const std::u16string vault = env.StartWithOpenVault();  // the service records its active vault
  std::u16string active;
  ASSERT_EQ(GetActiveVaultId(active), S_OK);
  EXPECT_EQ(active, vault);
  EXPECT_EQ(GetVaultLoginCount(&count), E_FAIL);  // no count recorded yet
  WriteSetting(u"KPX\\Kivora2\\Stats\\" + env.userSid + u"\\" + vault + u"\\Logins", u"Count", 7);
  EXPECT_EQ(GetVaultLoginCount(&count), S_OK);
  EXPECT_EQ(count, 7u);

  // An id that would lead elsewhere in the store is not followed.
  WriteSetting(u"KPX\\Kivora2\\Stats\\" + env.userSid + u"\\a\\b\\Logins", u"Count", 9);
  // A count of 9 was just stored where this id would lead. E_FAIL therefore means that the id
  // itself was refused, not that the key was missing, and the count drops from 7 to 0.
  WriteActiveId(u"a\\b");
  EXPECT_EQ(GetVaultLoginCount(&count), E_FAIL);
  EXPECT_EQ(count, 0u);
}

}  // namespace
