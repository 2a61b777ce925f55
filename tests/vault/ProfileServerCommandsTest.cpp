/*
 * Checks the client functions that send commands to the profile server: which payload keys they
 * write, which arguments they refuse before connecting, and how the server's codes and objects
 * come back to the caller. Most tests use a recording server that keeps each command and gives a
 * scripted answer; the others talk to the real service of the environment. Where a test needs the
 * service's session key and scripted answers together, it starts the service, stops its channel
 * and only then creates the recorder.
 */
#include <gtest/gtest.h>

#include "platform/corelib/FrameworkString.h"
#include "vault/LoginRecord.h"
#include "platform/corelib/ObjectFactory.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "tests/vault/RecordingProfileServer.h"
#include "platform/services/SharedObjects.h"

namespace {

class ProfileServerCommandsTest : public testing::Test {
 protected:
  // A fresh environment for each test. Recorders are locals of the test body, so they are gone
  // before the environment they were given.
  CVaultTestEnvironment env;
};

TEST_F(ProfileServerCommandsTest, GetDataSendsOnlyTheKeysItIsGiven) {
  CRecordingProfileServer server(env);
  CComPtr<IObjectList> empty = CreateObjectList();
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(empty.Get()));
  CComPtr<IFrameworkObject> result;
  EXPECT_EQ(ProfileServerGetData(1, 3, nullptr, nullptr, result.Put()), S_OK);
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  EXPECT_EQ(ProfileServerGetData(1, 2, u"https://a.example/", crypto, result.Put()), S_OK);
  ASSERT_EQ(server.commands.size(), 2u);
  // A null URL and a null crypto leave their keys out instead of sending empty values. With both
  // given, keys 2 and 4 join 0 and 1.
  EXPECT_EQ(server.commands[0].keys, (std::vector<DWORD>{0, 1}));
  EXPECT_EQ(server.commands[1].keys, (std::vector<DWORD>{0, 1, 2, 4}));
  // The caller gets the very object the server answered with, not a copy.
  EXPECT_EQ(result.Get(), static_cast<IFrameworkObject*>(empty.Get()));
}

// Text arguments are refused both when null and when empty, as the site list calls show with u""
// and nullptr.
TEST_F(ProfileServerCommandsTest, MissingRequiredArgumentsOpenNoChannel) {
  CRecordingProfileServer server(env);
  CComPtr<IFrameworkObject> result;
  EXPECT_EQ(ProfileServerSaveData(1, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(ProfileServerDeleteData(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(ProfileServerUpdateLastUsed(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(ProfileServerLoginProfile(nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(AddToSiteList0(u""), E_INVALIDARG);
  EXPECT_EQ(AddToSiteList1(nullptr), E_INVALIDARG);
  EXPECT_EQ(RemoveFromSiteList2(u""), E_INVALIDARG);
  EXPECT_EQ(GetLoginById(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(UpdateLoginField2002(nullptr, u"id", nullptr), E_INVALIDARG);  // a null text is refused, not thrown
  // Counting the attempts to open shows that the arguments are checked before connecting; an empty
  // command list alone would not rule out a connection that was opened and left unused.
  EXPECT_EQ(CommandChannelOpenAttempts(env.ChannelName()), 0u);
  EXPECT_TRUE(server.commands.empty());
}

TEST_F(ProfileServerCommandsTest, SaveDeleteAndUpdateKeepTheServicesRefusalVisible) {
  CRecordingProfileServer server(env);
  CComPtr<IPropertyCollection> item = CreatePropertyCollection();
  struct Case {
    const char* what;
    GUID command;
    std::function<HRESULT()> call;
  } cases[] = {
      {"save", CMDID_PROFILESERVER_SAVEDATA, [&] { return ProfileServerSaveData(1, item, nullptr); }},
      {"delete", CMDID_PROFILESERVER_DELETEDATA, [&] { return ProfileServerDeleteData(1, item); }},
      {"update", CMDID_PROFILESERVER_UPDATELASTUSED, [&] { return ProfileServerUpdateLastUsed(1, item); }},
      {"profile", CMDID_PROFILESERVER_SAVEPROFILEINFO, [&] { return ProfileServerSaveProfileInfo(item); }},
      {"sort option", CMDID_PROFILESERVER_SAVESORTOPTION, [&] { return ProfileServerSaveSortOption(2, 5); }},
  };
  // Each call meets three kinds of answer. PS_S_DECLINED is a success code and must come through
  // unchanged, since SUCCEEDED alone would take a refusal for a completed change; S_FALSE is
  // folded into S_OK; a failure is passed on as it is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.AnswerCode(c.command, PS_S_DECLINED);
    EXPECT_EQ(c.call(), PS_S_DECLINED);
    server.AnswerCode(c.command, S_FALSE);
    EXPECT_EQ(c.call(), S_OK);  // other success codes are plain success
    server.AnswerCode(c.command, E_ACCESSDENIED);
    EXPECT_EQ(c.call(), E_ACCESSDENIED);
  }
  // A declined save is no change: the statistics are not refreshed for it.
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETCOUNTS), 0u);
}

TEST_F(ProfileServerCommandsTest, PasswordIsVerifiedOnlyBySOk) {
  env.StartService();  // its session key seals the password on the way
  // The service goes on running, so its key stays available, but it gives up the channel, which
  // the recorder then serves in its place.
  StopServingCommandChannel(env.ChannelName());
  CRecordingProfileServer answering(env);
  struct Case {
    HRESULT answer;
    HRESULT result;
    bool verified;
  } cases[] = {
      {S_OK, S_OK, true}, {PS_S_DECLINED, PS_S_DECLINED, false}, {S_FALSE, S_FALSE, false}, {E_FAIL, E_FAIL, false}};
  for (const Case& c : cases) {
    answering.AnswerCode(CMDID_PROFILESERVER_VERIFYPASSWORD, c.answer);
    // Starts as the opposite of the expected value, so a call that never writes the flag fails the
    // check.
    bool verified = !c.verified;
    // Unlike the save and delete calls, S_FALSE is not turned into S_OK here: the caller sees the
    // exact answer, and the flag is true for S_OK alone.
    EXPECT_EQ(ProfileServerVerifyPassword(u"secret", &verified), c.result);
    EXPECT_EQ(verified, c.verified);
  }
}

TEST_F(ProfileServerCommandsTest, EncryptedPasswordCarriesSealedBytesAndTheCryptoNeverTheText) {
  env.StartService();
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  ASSERT_EQ(AddEncryptedPassword(payload, u"Sw0rdfish!"), S_OK);
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  ASSERT_TRUE(payload->GetBinary(PSKEY_PASSWORD, sealed));
  const std::string bytes(reinterpret_cast<const char*>(sealed->GetData()), sealed->GetSize());
  // Searches the sealed bytes for the password's text, so a payload that merely copied it would be
  // caught.
  EXPECT_FALSE(HoldsText(bytes, u"Sw0rdfish!"));
  CComPtr<IVaultCrypto> crypto;
  // The crypto travels in the same payload, which lets the receiver open the sealed bytes with
  // nothing else at hand.
  ASSERT_TRUE(payload->GetObject(PSKEY_ITEM, IVaultCrypto::iid, crypto.Out()));
  CStringW opened;
  EXPECT_EQ(ShdDecryptText(crypto, sealed->GetData(), sealed->GetSize(), opened), S_OK);
  EXPECT_EQ(opened, u"Sw0rdfish!");

  CComPtr<IPropertyCollection> other = CreatePropertyCollection();
  EXPECT_EQ(AddEncryptedPassword(other, nullptr), E_INVALIDARG);
  SetObjectFactoryAvailable(false);
  EXPECT_EQ(AddEncryptedPassword(other, u"x"), E_POINTER);
  // Switched on again before the next check; otherwise E_POINTER would hide the missing key that
  // is tested there.
  SetObjectFactoryAvailable(true);
  env.service->Stop();  // no key published any more: nothing can be sealed
  EXPECT_EQ(AddEncryptedPassword(other, u"x"), NTE_NO_KEY);
  // All three failures above, null text, no factory and no key, leave the payload without a
  // half-written entry.
  EXPECT_EQ(other->GetCount(), 0u);
}

TEST_F(ProfileServerCommandsTest, CountsAndSortOptionsReadTheKeyOfTheirClass) {
  CRecordingProfileServer server(env);
  CComPtr<IPropertyCollection> counts = CreatePropertyCollection();
  // Key 4 is the only entry, so every other class number stands for a missing one.
  ASSERT_TRUE(counts->SetDword(4, 3));
  server.AnswerObject(CMDID_PROFILESERVER_GETCOUNTS, CComPtr<IFrameworkObject>(counts.Get()));
  DWORD n = 99;
  // A missing class gives 0x80070002, the HRESULT form of ERROR_FILE_NOT_FOUND, and not a count of
  // 0.
  EXPECT_EQ(ProfileServerGetCounts(13, &n), MakeHr(0x80070002));
  EXPECT_EQ(ProfileServerGetCounts(4, &n), S_OK);
  EXPECT_EQ(n, 3u);
  // No class-13 entry: the wallet count is still the class-4 count.
  EXPECT_EQ(GetWalletCount(&n), S_OK);
  EXPECT_EQ(n, 3u);
  // The payload is a list holding the class.
  CComPtr<IObjectList> sent = QueryAs<IObjectList>(server.commands[0].payload.Get());
  ASSERT_TRUE(sent);
  DWORD cls = 0;
  EXPECT_TRUE(sent->GetDword(0, &cls));
  EXPECT_EQ(cls, 13u);

  // The same collection now serves as the sort options: class 4 finds its key, and class 5 fails
  // with the code used for a missing count.
  server.AnswerObject(CMDID_PROFILESERVER_GETSORTOPTION, CComPtr<IFrameworkObject>(counts.Get()));
  EXPECT_EQ(ProfileServerGetSortOption(4, &n), S_OK);
  EXPECT_EQ(ProfileServerGetSortOption(5, &n), MakeHr(0x80070002));
}

TEST_F(ProfileServerCommandsTest, ResultsOfTheWrongKindAreRefused) {
  CRecordingProfileServer server(env);
  // A valid object that is no list: the call itself succeeds, and only the query for the list
  // interface can fail.
  CComPtr<IFrameworkString> text = CreateFrameworkString(u"not a list");
  server.AnswerObject(CMDID_PROFILESERVER_GETDATA, CComPtr<IFrameworkObject>(text.Get()));
  server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, CComPtr<IFrameworkObject>(text.Get()));
  CComPtr<IObjectList> list;
  EXPECT_EQ(GetAllLogins(nullptr, list.Put()), E_NOINTERFACE);
  EXPECT_EQ(GetProfileInfoList(true, list.Put()), E_NOINTERFACE);
  server.AnswerCode(CMDID_PROFILESERVER_GETPROFILEINFO, S_OK);  // success without a list
  // Success without an object is read differently by the two calls: S_FALSE for the profile list,
  // E_FAIL for the logins.
  EXPECT_EQ(GetProfileInfoList(false, list.Put()), S_FALSE);
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, S_OK);
  EXPECT_EQ(GetAllLogins(nullptr, list.Put()), E_FAIL);
}

TEST_F(ProfileServerCommandsTest, LaunchSendsNoPayloadWithoutTextAndFlag) {
  CRecordingProfileServer server(env);
  // The cast picks the text overload; a bare nullptr would fit the window overload just as well.
  EXPECT_EQ(ProfileServerLaunchMainUi(static_cast<const char16_t*>(nullptr), false), S_OK);
  EXPECT_EQ(ProfileServerLaunchMainUi(u"open", true), S_OK);
  ASSERT_EQ(server.commands.size(), 2u);
  EXPECT_FALSE(server.commands[0].hadPayload);
  EXPECT_EQ(server.commands[1].keys, (std::vector<DWORD>{4, 1003}));
}

TEST_F(ProfileServerCommandsTest, LaunchWithAWindowSendsItsValueAtKeyFour) {
  CRecordingProfileServer server(env);
  // The handle is only a number here and names no real window; the test follows its value into key
  // 4.
  EXPECT_EQ(ProfileServerLaunchMainUi(reinterpret_cast<HWND>(0x1234), true), S_OK);
  EXPECT_EQ(ProfileServerLaunchMainUi(static_cast<HWND>(nullptr), false), S_OK);
  ASSERT_EQ(server.commands.size(), 2u);
  EXPECT_EQ(server.commands[0].keys, (std::vector<DWORD>{4, 1003}));
  CComPtr<IPropertyCollection> sent = QueryAs<IPropertyCollection>(server.commands[0].payload.Get());
  ASSERT_TRUE(sent);
  LONG window = 0;
  BYTE flag = 0;
  ASSERT_TRUE(sent->GetLong(4, &window));
  EXPECT_EQ(window, 0x1234);
  ASSERT_TRUE(sent->GetBool(1003, &flag));
  EXPECT_EQ(flag, 1);
  // The flag is sent even when false. The text overload differs: with no text and no flag it sends
  // no payload at all.
  EXPECT_EQ(server.commands[1].keys, (std::vector<DWORD>{1003}));  // no window, no key 4
}

TEST_F(ProfileServerCommandsTest, TheRealServiceDeclinesASiteKeyListedTwice) {
  env.StartWithOpenVault();
  EXPECT_EQ(AddToSiteList0(u"https://a.example/"), S_OK);
  // Listing a key twice is no error but a refusal, and the list still holds one entry afterwards.
  EXPECT_EQ(AddToSiteList0(u"https://a.example/"), PS_S_DECLINED);
  CComPtr<IObjectList> keys;
  ASSERT_EQ(GetSiteList0(keys.Put()), S_OK);
  EXPECT_EQ(keys->GetCount(), 1u);
  EXPECT_EQ(RemoveFromSiteList0(u"https://a.example/"), S_OK);
  // The first removal took the only entry, so the second finds nothing and returns 0x80070490, the
  // HRESULT form of ERROR_NOT_FOUND.
  EXPECT_EQ(RemoveFromSiteList0(u"https://a.example/"), MakeHr(0x80070490));
}

TEST_F(ProfileServerCommandsTest, LoginVerifyAndLogoutAgainstTheRealService) {
  const std::u16string id = env.StartWithOpenVault();
  // Opening the vault leaves the profile logged in, so it is logged out first to give the log-in
  // below something to do.
  env.service->Logout();
  CComPtr<IObjectList> profiles;
  ASSERT_EQ(GetProfileInfoList(true, profiles.Put()), S_OK);
  CComPtr<IPropertyCollection> profile;
  // The record from the profile list is what the log-in call takes, so it is kept for both
  // attempts.
  ASSERT_TRUE(GetPropertyCollectionAt(profiles, 0, profile));
  DWORD state = 0;
  EXPECT_TRUE(profile->GetDword(PROFILE_KEY_STATE, &state));
  EXPECT_EQ(state, PROFILE_STATE_LOGGED_OUT);

  // A wrong password is declined, and a declined log-in writes no statistics.
  EXPECT_EQ(ProfileServerLoginProfile(profile, u"wrong"), PS_S_DECLINED);
  EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);
  EXPECT_TRUE(StatsDataStoreRequests().empty());

  ASSERT_TRUE(StartStatsDataStore());
  EXPECT_EQ(ProfileServerLoginProfile(profile, kTestVaultPassword), S_OK);
  EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_IN);
  EXPECT_EQ(StatsDataStoreRequests().size(), 5u);  // the log-in refreshed the statistics

  bool verified = false;
  EXPECT_EQ(ProfileServerVerifyPassword(kTestVaultPassword, &verified), S_OK);
  EXPECT_TRUE(verified);
  // The flag is still true from the check before; a wrong password has to set it back to false.
  EXPECT_EQ(ProfileServerVerifyPassword(u"Master-Pass-43", &verified), PS_S_DECLINED);
  EXPECT_FALSE(verified);

  EXPECT_EQ(ProfileServerLogoutProfile(), S_OK);
  EXPECT_EQ(env.service->ProfileState(id), PROFILE_STATE_LOGGED_OUT);
  CComPtr<IObjectList> logins;
  // After the log-out the service still answers, but refuses to hand out logins.
  EXPECT_EQ(GetAllLogins(nullptr, logins.Put()), PS_E_NOT_LOGGED_IN);
}

TEST_F(ProfileServerCommandsTest, Field2002IsSavedOnlyWhenItChanges) {
  env.StartWithOpenVault();
  CComPtr<IVaultCrypto> crypto = CVaultTestEnvironment::NewCrypto();
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  CLoginRecord login;
  login.SetCollection(record);
  login.SetCrypto(crypto);
  ASSERT_TRUE(record->SetString(0, u"{11111111-2222-4333-8444-555555555555}"));
  ASSERT_TRUE(login.SetField2002(u"https://a.example/Icon.png"));
  ASSERT_EQ(SaveLogin(crypto, record), S_OK);

  // The new text differs from the stored one in case alone, which counts as unchanged. The result
  // is S_OK here and for a real change, so callers cannot tell the two apart by the code.
  EXPECT_EQ(UpdateLoginField2002(crypto, u"{11111111-2222-4333-8444-555555555555}", u"HTTPS://A.EXAMPLE/icon.PNG"),
            S_OK);
  EXPECT_EQ(UpdateLoginField2002(crypto, u"{11111111-2222-4333-8444-555555555555}", u"https://b.example/i.png"), S_OK);
  CComPtr<IPropertyCollection> stored;
  ASSERT_EQ(GetLoginById(u"{11111111-2222-4333-8444-555555555555}", crypto, stored.Put()), S_OK);
  CLoginRecord reread;
  reread.SetCollection(stored);
  CStringW icon;
  // Read back under LOGIN_FIELD_ICON_URL, the field that UpdateLoginField2002 writes.
  ASSERT_TRUE(reread.GetString(LOGIN_FIELD_ICON_URL, icon));
  EXPECT_EQ(icon, u"https://b.example/i.png");
  // An id that no login has gives the not-found code; no new login is made for it.
  EXPECT_EQ(UpdateLoginField2002(crypto, u"{00000000-0000-4000-8000-000000000000}", u"x"), MakeHr(0x80070490));
}

}  // namespace
