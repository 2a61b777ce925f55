#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "vault/LoginAndCardCache.h"
#include "tests/vault/RecordingProfileServer.h"
#include "platform/services/SharedObjects.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "platform/services/VaultStateNotifier.h"

namespace {

constexpr char16_t kPageUrl[] = u"https://www.example.com/login";

class VaultChangeEventsTest : public testing::Test {
 protected:
  void SetUp() override {
    toolbar = CreateFrameworkObject<CRecordingToolbar>();
    owner = CreateFrameworkObject<CTestCacheOwner>(toolbar);
  }
  void Subscribe(CLoginAndCardCache& target) {
    ASSERT_EQ(target.SetOwner(owner), S_OK);
    ASSERT_EQ(target.StartVaultEvents(), S_OK);
    ASSERT_TRUE(target.IsSubscribed());
  }
  static HRESULT Raise(const std::vector<DWORD>& classes) {
    CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
    for (DWORD cls : classes) EXPECT_TRUE(payload->SetBool(cls, true));
    HRESULT hr = RaiseGlobalEvent(kVaultChangeEventName, payload);
    WaitForGlobalEventsDelivered();
    return hr;
  }
  // A scripted vault that answers GETDATA with `logins` logins or `identities` identities.
  static void AnswerCounts(CRecordingProfileServer& server, const DWORD* logins, const DWORD* identities) {
    server.Answer_(CMDID_PROFILESERVER_GETDATA, [=](IFrameworkObject* payload, IFrameworkObject** result) {
      DWORD cls = 0;
      QueryAs<IPropertyCollection>(payload)->GetDword(PSKEY_DATACLASS, &cls);
      CComPtr<IObjectList> list = CreateObjectList();
      const DWORD n = cls == VAULT_CLASS_LOGINS ? *logins : cls == VAULT_CLASS_IDENTITIES ? *identities : 0;
      for (DWORD i = 0; i < n; ++i) list->Append(CreatePropertyCollection());
      *result = list.Detach();
      return S_OK;
    });
  }

  CVaultCacheEnvironment env;
  CComPtr<CRecordingToolbar> toolbar;
  CComPtr<CTestCacheOwner> owner;
  CLoginAndCardCache cache;
};

TEST_F(VaultChangeEventsTest, SavingALoginRecountsThePageAndTellsTheToolbar) {
  env.StartWithOpenVault();
  Subscribe(cache);
  cache.SetCountsUrl(kPageUrl);
  cache.BuildLoginList();
  ASSERT_FALSE(cache.IsLoginListStale());

  const TestLogin login{u"{E1}", u"Example", u"bob", u"https://example.com/"};
  ASSERT_EQ(SaveTestLogin(login), S_OK);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetLoginCount(), 1u);
  EXPECT_TRUE(cache.IsLoginListStale());
  ASSERT_EQ(toolbar->Posts().size(), 1u);
  EXPECT_EQ(toolbar->Posts()[0].message, TOOLBAR_MESSAGE_REFRESH);
  EXPECT_EQ(toolbar->Posts()[0].param, 0u);
  EXPECT_TRUE(toolbar->Posts()[0].flag);

  // Another site's login leaves the page's count as it was: nothing is posted.
  ASSERT_EQ(SaveTestLogin({u"{O1}", u"Other", u"amy", u"https://other.example/"}), S_OK);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetLoginCount(), 1u);
  EXPECT_EQ(toolbar->Posts().size(), 1u);

  CComPtr<IPropertyCollection> identity = CreatePropertyCollection();
  ASSERT_TRUE(identity->SetString(VAULT_FIELD_ID, u"{I1}") && identity->SetString(2003, u"Home"));
  ASSERT_EQ(env.service->StoreItem(VAULT_CLASS_IDENTITIES, identity, false), S_OK);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetCardCount(), 1u);
  EXPECT_EQ(toolbar->Posts().size(), 2u);

  ASSERT_EQ(DeleteLogin(MakeLoginRecord(login, GetSharedVaultCrypto())), S_OK);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetLoginCount(), 0u);
  EXPECT_EQ(toolbar->Posts().size(), 3u);
}

TEST_F(VaultChangeEventsTest, ABatchOfTheServiceTellsItsChangesOnlyWhenCommitted) {
  env.StartWithOpenVault();
  Subscribe(cache);
  cache.SetCountsUrl(kPageUrl);
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  ASSERT_TRUE(env.service->BeginBatch());
  ASSERT_EQ(
      env.service->StoreItem(VAULT_CLASS_LOGINS,
                             MakeLoginRecord({u"{B1}", u"Example", u"bob", u"https://example.com/"}, crypto), false),
      S_OK);
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetLoginCount(), 0u);
  EXPECT_TRUE(toolbar->Posts().empty());
  ASSERT_TRUE(env.service->CommitBatch());
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(cache.GetLoginCount(), 1u);
  EXPECT_EQ(toolbar->Posts().size(), 1u);

  ASSERT_TRUE(env.service->BeginBatch());
  ASSERT_EQ(
      env.service->StoreItem(VAULT_CLASS_LOGINS,
                             MakeLoginRecord({u"{B2}", u"Example", u"amy", u"https://example.com/"}, crypto), false),
      S_OK);
  env.service->AbortBatch();
  WaitForGlobalEventsDelivered();
  EXPECT_EQ(toolbar->Posts().size(), 1u);  // what was rolled back is not told
}

TEST_F(VaultChangeEventsTest, ThePayloadSaysWhatIsMarkedStaleAndWhatIsCounted) {
  struct Case {
    const char* what;
    std::vector<DWORD> keys;
    const char16_t* url;
    DWORD storedLogins;
    bool stale;
    size_t queries;
    ULONGLONG logins, cards;
    size_t posts;
  } cases[] = {
      {"folders only", {5}, kPageUrl, 0, true, 0, 0, 0, 0},
      {"logins and identities count both", {1, 2}, kPageUrl, 0, true, 2, 3, 2, 1},
      {"logins without a page", {1}, u"", 0, true, 0, 0, 0, 0},
      {"an unchanged count", {1}, kPageUrl, 3, true, 1, 3, 0, 0},
      {"identities only", {2}, kPageUrl, 0, false, 1, 0, 2, 1},
      {"another class", {7}, kPageUrl, 0, false, 0, 0, 0, 0},
  };
  CRecordingProfileServer server(env);
  const DWORD logins = 3, identities = 2;
  AnswerCounts(server, &logins, &identities);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = std::make_unique<CLoginAndCardCache>();
    auto bar = CreateFrameworkObject<CRecordingToolbar>();
    ASSERT_EQ(target->SetOwner(CreateFrameworkObject<CTestCacheOwner>(bar)), S_OK);
    ASSERT_EQ(target->StartVaultEvents(), S_OK);
    target->BuildLoginList();
    target->SetCountsUrl(c.url);
    target->SetLoginCount(c.storedLogins);
    server.commands.clear();
    Raise(c.keys);
    EXPECT_EQ(target->IsLoginListStale(), c.stale);
    EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETDATA), c.queries);
    EXPECT_EQ(target->GetLoginCount(), c.logins);
    EXPECT_EQ(target->GetCardCount(), c.cards);
    EXPECT_EQ(bar->Posts().size(), c.posts);
  }
}

TEST_F(VaultChangeEventsTest, AFailedRecountKeepsTheCountAndPostsNothing) {
  CRecordingProfileServer server(env);
  server.AnswerCode(CMDID_PROFILESERVER_GETDATA, E_FAIL);
  Subscribe(cache);
  cache.SetCountsUrl(kPageUrl);
  cache.SetLoginCount(4);
  Raise({1, 2});
  EXPECT_EQ(cache.GetLoginCount(), 4u);
  EXPECT_TRUE(toolbar->Posts().empty());
}

TEST_F(VaultChangeEventsTest, ANullOwnerIsRefusedAndThePreviousOneStays) {
  CRecordingProfileServer server(env);
  const DWORD logins = 1, identities = 0;
  AnswerCounts(server, &logins, &identities);
  Subscribe(cache);
  EXPECT_EQ(cache.SetOwner(nullptr), E_INVALIDARG);
  cache.SetCountsUrl(kPageUrl);
  Raise({1});
  EXPECT_EQ(toolbar->Posts().size(), 1u);
}

TEST_F(VaultChangeEventsTest, AfterStopNoEventReachesTheCacheAndASecondStopIsHarmless) {
  CRecordingProfileServer server(env);
  const DWORD logins = 1, identities = 1;
  AnswerCounts(server, &logins, &identities);
  Subscribe(cache);
  cache.BuildLoginList();
  cache.SetCountsUrl(kPageUrl);
  cache.StopVaultEvents();
  cache.StopVaultEvents();
  EXPECT_FALSE(cache.IsSubscribed());
  EXPECT_EQ(GlobalEventSubscriptionCount(), 0u);
  EXPECT_EQ(owner->AddRef(), 2u);  // the cache let its owner go
  owner->Release();
  Raise({1, 2, 5});
  EXPECT_FALSE(cache.IsLoginListStale());
  EXPECT_EQ(cache.GetLoginCount(), 0u);
  EXPECT_TRUE(toolbar->Posts().empty());
}

TEST_F(VaultChangeEventsTest, StopReturnsOnlyAfterTheCallbackInFlightEnds) {
  CRecordingProfileServer server(env);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  server.Answer_(CMDID_PROFILESERVER_GETDATA, [&](IFrameworkObject*, IFrameworkObject** result) {
    entered.set_value();
    released.wait();
    CComPtr<IObjectList> list = CreateObjectList();
    list->Append(CreatePropertyCollection());
    *result = list.Detach();
    return S_OK;
  });
  Subscribe(cache);
  cache.SetCountsUrl(kPageUrl);
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  ASSERT_TRUE(payload->SetBool(VAULT_CLASS_LOGINS, true));
  ASSERT_EQ(RaiseGlobalEvent(kVaultChangeEventName, payload), FW_S_OK);
  entered.get_future().wait();  // the callback is inside the profile-server call

  size_t postsWhenStopped = 99;
  std::thread teardown([&] {
    cache.StopVaultEvents();
    postsWhenStopped = toolbar->Posts().size();
  });
  // The stop got past the counter lock (the callback does not hold it while it asks the vault) and
  // now waits for the callback.
  WaitForUnsubscribeWaiters(1);
  release.set_value();
  teardown.join();
  EXPECT_EQ(postsWhenStopped, 1u);  // the callback had ended, post and all
  EXPECT_EQ(cache.GetLoginCount(), 1u);
}

TEST_F(VaultChangeEventsTest, ACacheThatGoesWhileSubscribedLeavesNoSubscriptionBehind) {
  CRecordingProfileServer server(env);
  const DWORD logins = 2, identities = 2;
  AnswerCounts(server, &logins, &identities);
  {
    CLoginAndCardCache shortLived;
    Subscribe(shortLived);
    shortLived.SetCountsUrl(kPageUrl);
  }
  EXPECT_EQ(GlobalEventSubscriptionCount(), 0u);
  Raise({1, 2});
  EXPECT_TRUE(toolbar->Posts().empty());
  EXPECT_EQ(owner->AddRef(), 2u);
  owner->Release();
}

TEST_F(VaultChangeEventsTest, WithoutTheEventLibraryTheCacheStaysUnsubscribed) {
  UnregisterComponentModule(u"kxGEvt.dll");
  EXPECT_EQ(cache.SetOwner(owner), S_OK);
  EXPECT_EQ(cache.StartVaultEvents(), E_FAIL);
  EXPECT_FALSE(cache.IsSubscribed());
  cache.StopVaultEvents();
  RegisterGlobalEventsComponent();
  EXPECT_EQ(cache.StartVaultEvents(), S_OK);
  EXPECT_EQ(cache.StartVaultEvents(), S_FALSE);  // once is enough
  EXPECT_EQ(GlobalEventSubscriptionCount(), 1u);
}

// The vault service's state notices, as the toolbar controller receives them through the instance.
class CStateRecorder : public CLibraryObject<IPluginInstance> {
 public:
  HRESULT OnVaultStateChanged() override {
    // Called with no lock of the service held: the listener asks the vault at once.
    states.push_back(GetVaultState(true, nullptr));
    return FW_S_OK;
  }
  std::vector<DWORD> states;
};

TEST_F(VaultChangeEventsTest, OpeningLockingAndClosingTheVaultTellTheStateListeners) {
  env.StartService();
  std::u16string id;
  ASSERT_EQ(env.service->CreateProfile(u"Vault", PROFILE_KIND_LOCAL, kTestVaultPassword, &id), S_OK);
  CComPtr<CStateRecorder> listener = MakeLibraryObject<CStateRecorder>();
  CVaultStateNotifierRegistration registration;
  ASSERT_EQ(registration.Register(listener), S_OK);
  ASSERT_EQ(env.service->Login(id, kTestVaultPassword), S_OK);
  ASSERT_EQ(env.service->Lock(), S_OK);
  ASSERT_EQ(env.service->Lock(), S_OK);  // locked already: no notice
  ASSERT_EQ(env.service->Logout(), S_OK);
  EXPECT_EQ(listener->states, (std::vector<DWORD>{VAULT_STATE_LOGGED_IN, VAULT_STATE_LOCKED, VAULT_STATE_LOGGED_OUT}));
  ASSERT_EQ(env.service->Login(id, u"not the password"), PS_S_DECLINED);
  EXPECT_EQ(listener->states.size(), 3u);
}

}  // namespace
