/*
 * Tests the plugin's questions about the account: whether the user is signed in, which vault
 * belongs to the account and whether the toolbar shows. The answers come from fakes: an account
 * service on the per-user command channel, a recording profile server and a simulated host
 * published in g_pluginHost. Install options are written through the real settings manager. Since
 * the toolbar answer and the settings are cached per process, the fixture resets them before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "plugin/AccountQueries.h"
#include "platform/host/BrowserHostInfo.h"
#include "framework/ComponentLoader.h"
#include "framework/KivoraSettings.h"
#include "platform/host/PluginHost.h"
#include "framework/PluginHostRef.h"
#include "framework/UserCommandChannel.h"
#include "tests/vault/RecordingProfileServer.h"

namespace {

// The account service's reply to one request kind: which of its boolean keys are there.
using Reply = std::map<DWORD, bool>;

class AccountQueriesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetUserCommandChannelName(channel), S_OK);
    host = MakeHostObject<CSimulatedHost>();
    info = MakeHostObject<CBrowserHostInfo>(BROWSER_TYPE_IE);
    host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
    g_pluginHost = host.Get();
    // -1 means that no answer has been computed yet; 0 and 1 are kept answers.
    g_showAccountToolbar = -1;
    CKivoraSettings::ResetProcessCaches();
  }
  void TearDown() override {
    // The handler captures the fixture to count requests, so the channel has to stop before the
    // fixture goes away.
    StopServingCommandChannel(channel);
    g_pluginHost.Reset();
    g_showAccountToolbar = -1;
    CKivoraSettings::ResetProcessCaches();
  }

  // Serves the per-user channel as `user`, answering each request kind from `replies`.
  void ServeAccountService(std::map<DWORD, Reply> replies, std::u16string user = {}) {
    // Ends the service of an earlier call, so a test can serve the channel again with other
    // replies.
    StopServingCommandChannel(channel);
    // An empty user stands for the environment's own SID; a test passes another one only to act as
    // a foreign peer. A failed assertion leaves just this helper, not the test that called it.
    ASSERT_TRUE(ServeCommandChannel(
        channel, {user.empty() ? env.userSid : user, u"C:\\Program Files\\Kivora\\zuAcct.dll"},
        [this, replies](const GUID& command, IFrameworkObject* payload, IFrameworkObject** result) -> HRESULT {
          // Counted before the request is checked, so a refused request shows up as well.
          ++requests;
          DWORD kind = 0;
          CComPtr<IPropertyCollection> request = QueryAs<IPropertyCollection>(payload);
          if (command != CMDID_USER_COMMAND || !request || !request->GetDword(0, &kind)) return E_INVALIDARG;
          auto it = replies.find(kind);
          // A kind missing from the map fails with E_NOTIMPL, while a kind mapped to an empty
          // Reply succeeds with a collection that has no keys. Tests use the second form to say
          // "not signed in".
          if (it == replies.end()) return E_NOTIMPL;
          CComPtr<IPropertyCollection> reply = CreatePropertyCollection();
          for (auto [key, value] : it->second) reply->SetBool(key, value);
          // Detach passes the reference to the caller. When no result is wanted, the smart pointer
          // releases the reply instead.
          if (result) *result = reply.Detach();
          return S_OK;
        }));
  }
  // Stores one install option the way the plugin will read it. The value is set on the key first
  // and then saved through the manager.
  void WriteInstallOption(const char16_t* name, DWORD value) {
    CComPtr<ISettingsManager> manager;
    ASSERT_GE(CreateSettingsManager(GetTrustedObjectLoader(), manager.Put()), 0);
    CComPtr<ISettingsKey> key;
    ASSERT_EQ(manager->CreateKey(u"Dynamic\\KPX\\Settings\\InstOps", key.Put()), FW_S_OK);
    ASSERT_EQ(key->SetDword(name, value), FW_S_OK);
    ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  }

  // Declared first and so destroyed last, after the host objects that the tests build on top of
  // it.
  CVaultTestEnvironment env;
  std::u16string channel;
  CComPtr<CSimulatedHost> host;
  CComPtr<CBrowserHostInfo> info;
  int requests = 0;
};

TEST_F(AccountQueriesTest, TheSessionReplySaysWhetherTheUserIsSignedIn) {
  // Signed in means that key 35 is true, or that key 124 is present and false. An absent 124 is
  // not read as false, so an empty reply means signed out. With 124 true and 35 true, 35 decides
  // and the answer is yes.
  struct Case {
    const char* what;
    Reply reply;
    bool signedIn;
  } cases[] = {
      {"neither key", {}, false},
      {"124 false", {{124, false}}, true},
      {"124 true", {{124, true}}, false},
      {"35 true without 124", {{35, true}}, true},
      {"124 true but 35 true", {{124, true}, {35, true}}, true},
      {"35 false", {{35, false}}, false},
  };
  // The expected answer changes from case to case within one process, so the query has to ask the
  // service each time and keep nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServeAccountService({{ACCOUNT_REQUEST_SESSION, c.reply}});
    EXPECT_EQ(IsRkAccountSignedIn(), c.signedIn);
  }
}

TEST_F(AccountQueriesTest, AnAbsentOrForeignAccountServiceMeansSignedOut) {
  EXPECT_FALSE(IsRkAccountSignedIn());  // nobody serves the channel
  // This reply would mean signed in and would also allow the sign-in, so the negative answers can
  // only come from refusing the peer. The request count of zero confirms that its handler was
  // never reached.
  ServeAccountService({{ACCOUNT_REQUEST_SESSION, {{124, false}}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, true}}}},
                      u"S-1-5-21-1-2-3-999");
  EXPECT_FALSE(IsRkAccountSignedIn());  // another user's peer is not asked
  EXPECT_FALSE(QueryAccountSignIn());
  EXPECT_EQ(requests, 0);
}

TEST_F(AccountQueriesTest, TheAccountFlagIsAskedOnlyWhileSignedOut) {
  CRecordingProfileServer server(env);
  CComPtr<IPropertyCollection> account = CreatePropertyCollection();
  ASSERT_TRUE(account->SetBool(ACCOUNT_KEY_FLAG, true));
  server.AnswerObject(CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO, CComPtr<IFrameworkObject>(account.Get()));
  // Key 124 false means signed in, which settles the flag without a call to the profile server.
  // The count below must therefore stay at zero.
  ServeAccountService({{ACCOUNT_REQUEST_SESSION, {{124, false}}}});
  EXPECT_FALSE(QueryAccountFlag());
  EXPECT_EQ(server.Count(CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO), 0u);
  ServeAccountService({{ACCOUNT_REQUEST_SESSION, {{124, true}}}});
  EXPECT_TRUE(QueryAccountFlag());
  // A failing profile server reads as flag off, although the user is still signed out and the flag
  // was true a moment ago.
  server.AnswerCode(CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO, E_FAIL);
  EXPECT_FALSE(QueryAccountFlag());
}

TEST_F(AccountQueriesTest, TheAccountsVaultIsFoundByItsEmailOrAliasIgnoringCase) {
  struct Case {
    const char* what;
    const char16_t* profileAccount;
    bool flag;
    bool found;
  } cases[] = {
      {"email", u"ALICE@example.com", true, true},          {"alias", u"Alice-S", true, true},
      {"another account", u"bob@example.com", true, false}, {"no account key", nullptr, true, false},
      {"flag off", u"alice@example.com", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRecordingProfileServer server(env);
    CComPtr<IObjectList> profiles = CreateObjectList();
    // This entry carries no account and comes first, so the search must pass over it and go on to
    // the second profile.
    CComPtr<IPropertyCollection> local = CreatePropertyCollection();
    ASSERT_TRUE(local->SetDword(PROFILE_KEY_KIND, 1) && profiles->Append(local));
    CComPtr<IPropertyCollection> online = CreatePropertyCollection();
    ASSERT_TRUE(online->SetDword(PROFILE_KEY_KIND, 4));
    // A null profileAccount leaves the key off the profile altogether, which must not count as a
    // match.
    if (c.profileAccount) {
      ASSERT_TRUE(online->SetString(PROFILE_KEY_ACCOUNT, c.profileAccount));
    }
    ASSERT_TRUE(profiles->Append(online));
    server.AnswerObject(CMDID_PROFILESERVER_GETPROFILEINFO, CComPtr<IFrameworkObject>(profiles.Get()));
    CComPtr<IPropertyCollection> account = CreatePropertyCollection();
    ASSERT_TRUE(account->SetString(ACCOUNT_KEY_EMAIL, u"alice@example.com") &&
                account->SetString(ACCOUNT_KEY_ALIAS, u"alice-s") && account->SetString(ACCOUNT_KEY_NAME, u"") &&
                account->SetBool(ACCOUNT_KEY_FLAG, c.flag));
    server.AnswerObject(CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO, CComPtr<IFrameworkObject>(account.Get()));
    EXPECT_EQ(GetRkAccountInfo(), c.found);
    // The next case builds its own server on the same environment, so this one stops serving
    // first.
    StopServingCommandChannel(env.ChannelName());
  }
}

TEST_F(AccountQueriesTest, TheToolbarAnswerIsComputedOncePerProcess) {
  WriteInstallOption(u"ShowDrelmoAccountToolbar", 0);
  ServeAccountService({{ACCOUNT_REQUEST_SESSION, {}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, true}}}});
  EXPECT_FALSE(ShouldShowAccountToolbar());
  WriteInstallOption(u"ShowDrelmoAccountToolbar", 1);
  // Taken after the first answer. An unchanged count shows that the second call used the kept 0
  // and did not ask the service again.
  const int asked = requests;
  EXPECT_FALSE(ShouldShowAccountToolbar());  // a later change is not seen
  EXPECT_EQ(requests, asked);

  struct Case {
    const char* what;
    std::map<DWORD, Reply> replies;
    bool shown;
  } cases[] = {
      {"option on, account service signs in",
       {{ACCOUNT_REQUEST_SESSION, {}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, true}}}},
       true},
      {"the sign-in query says no", {{ACCOUNT_REQUEST_SESSION, {}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, false}}}}, false},
      {"signed in already", {{ACCOUNT_REQUEST_SESSION, {{124, false}}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, true}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the 0 kept above would answer every case. The option is still 1 here, so only
    // the service's replies decide: the toolbar shows when the user is signed out and key 3 of the
    // sign-in reply is true.
    g_showAccountToolbar = -1;
    ServeAccountService(c.replies);
    EXPECT_EQ(ShouldShowAccountToolbar(), c.shown);
    EXPECT_EQ(g_showAccountToolbar.load(), c.shown ? 1 : 0);
  }
}

TEST_F(AccountQueriesTest, WithoutTheHostsInformationTheToolbarShowsAndNothingIsKept) {
  ServeAccountService({{ACCOUNT_REQUEST_SESSION, {}}, {ACCOUNT_REQUEST_SIGN_IN, {{3, false}}}});
  // The service would say no, so the TRUE below comes from the missing host. Leaving the cache at
  // -1 lets a later call, made with a host, compute the real answer.
  g_pluginHost.Reset();
  EXPECT_TRUE(ShouldShowAccountToolbar());
  EXPECT_EQ(g_showAccountToolbar.load(), -1);
}

TEST_F(AccountQueriesTest, AStandaloneInstallAlwaysShowsTheToolbar) {
  // A kept "no" is put in place first to show that the standalone option is looked at before the
  // cache and does not overwrite it.
  g_showAccountToolbar = 0;
  WriteInstallOption(u"StandaloneKivora", 1);
  EXPECT_TRUE(ShouldShowAccountToolbar());
  EXPECT_EQ(g_showAccountToolbar.load(), 0);
}

}  // namespace
