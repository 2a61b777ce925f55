#include <gtest/gtest.h>

#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Registry.h"
#include "tests/vault/VaultTestEnvironment.h"

namespace {

class ProfileServerConnectionTest : public testing::Test {
 protected:
  HRESULT Connect(CComPtr<IIpcChannel>& channel) { return ConnectProfileServer(channel.Put()); }
  // Counts failed attempts too, which tells the paths apart: 0 means a local failure, 1 an
  // immediate success or a failed ensure, 2 a retry.
  DWORD Opens() const { return CommandChannelOpenAttempts(env.ChannelName()); }

  CVaultTestEnvironment env;
};

TEST_F(ProfileServerConnectionTest, OpensTheServedChannelAtOnce) {
  env.StartService();
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), S_OK);
  EXPECT_TRUE(channel);
  EXPECT_EQ(Opens(), 1u);
  // The holder and its client live only while a command runs.
  channel.Reset();
  EXPECT_EQ(TrustedObjectLoaderModuleLocks(), 0);
}

TEST_F(ProfileServerConnectionTest, AFailedFirstOpenEnsuresTheServiceOnceAndRetriesOnce) {
  // The user-session group lacks the service; adding it makes the host load it.
  SetFrameworkServiceGroups({{u"UserSession", {}}});
  int added = 0;
  SetServiceAddedHook([&](const std::u16string& group, const std::u16string& path) {
    ++added;
    EXPECT_EQ(group, u"UserSession");
    EXPECT_EQ(path, env.VaultModulePath());
    // The service starts inside the hook, between the two opens, so the first attempt fails and
    // the second finds a served channel.
    env.StartService();
  });
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), S_OK);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(Opens(), 2u);
}

TEST_F(ProfileServerConnectionTest, EveryKindOfFirstFailureLeadsToTheRetry) {
  env.StartService();
  for (HRESULT failure : {IPC_E_NO_CHANNEL, E_ACCESSDENIED, E_FAIL}) {
    // Puts the forced-load state back, so each failure code is tried from the same starting point.
    ResetServiceForceLoad();
    // Only one open is made to fail; the retry then reaches the service that has been running all
    // along.
    FailNextCommandChannelOpens(env.ChannelName(), 1, failure);
    const DWORD before = Opens();
    CComPtr<IIpcChannel> channel;
    EXPECT_EQ(Connect(channel), S_OK) << std::hex << failure;
    // The attempts add up over the loop, so each round compares with the count it began with.
    EXPECT_EQ(Opens() - before, 2u);
  }
}

TEST_F(ProfileServerConnectionTest, BothOpensFailingGiveUnavailable) {
  // Nobody serves the channel and the service is listed already: ensure changes nothing.
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), PS_E_UNAVAILABLE);
  EXPECT_FALSE(channel);
  EXPECT_EQ(Opens(), 2u);
}

TEST_F(ProfileServerConnectionTest, AFailedEnsureSkipsTheRetry) {
  SetServiceGroupsFailure(FW_E_FAIL);
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), PS_E_UNAVAILABLE);
  // The count stays at one: when ensure fails, a second open is not tried.
  EXPECT_EQ(Opens(), 1u);
}

TEST_F(ProfileServerConnectionTest, LocalFailuresComeBeforeAnyOpen) {
  SetSessionIdAvailable(false);
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), E_FAIL);
  SetSessionIdAvailable(true);
  // No command-channel component: the holder has no client.
  UnregisterComponentModule(u"kxIPC.dll");
  EXPECT_EQ(Connect(channel), E_FAIL);
  RegisterCommandChannelComponent();
  EXPECT_EQ(Opens(), 0u);
}

TEST_F(ProfileServerConnectionTest, RefusesAPeerThatIsNotThisUsersVaultService) {
  struct Case {
    const char* what;
    std::u16string sid;
    std::u16string module;
  } cases[] = {
      {"another user", u"S-1-5-21-1-2-3-1001", env.VaultModulePath()},
      {"another module", env.userSid, u"C:\\Temp\\zuActMgr.dll"},
      {"a look-alike name", env.userSid, env.VaultModulePath() + u".bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the channel name, which the previous round still serves with another identity.
    ResetCommandChannels();
    int served = 0;
    ASSERT_TRUE(ServeCommandChannel(env.ChannelName(), {c.sid, c.module},
                                    [&](const GUID&, IFrameworkObject*, IFrameworkObject**) {
                                      ++served;
                                      return S_OK;
                                    }));
    CComPtr<IIpcChannel> channel;
    EXPECT_EQ(Connect(channel), E_ACCESSDENIED);
    EXPECT_FALSE(channel);
    // The peer is turned away before it receives a single command, so no payload reaches it.
    EXPECT_EQ(served, 0);
  }
  // The real service, as this user, is accepted whatever the case of its path.
  ResetCommandChannels();
  // The module path is given in lower case and still matches, so the comparison ignores case.
  ASSERT_TRUE(ServeCommandChannel(env.ChannelName(), {env.userSid, ToLowerWide(env.VaultModulePath())},
                                  [](const GUID&, IFrameworkObject*, IFrameworkObject**) { return S_OK; }));
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(Connect(channel), S_OK);
}

// Each user-session group must list the module, and at least one such group must exist. The names
// USERSESSION-1 and usersession2 count as such groups, System does not. The file name has to match
// as a whole: neither zuActMgr.dll.old nor notzuactmgr.dll will do.
TEST_F(ProfileServerConnectionTest, ServiceIsLoadedOnlyWhenEveryUserSessionGroupHasIt) {
  const std::u16string vault = env.VaultModulePath();
  struct Case {
    const char* what;
    std::vector<FrameworkServiceGroupEntry> groups;
    bool loaded;
  } cases[] = {
      {"listed", {{u"UserSession", {{vault, u"x"}}}}, true},
      {"group name in capitals, path in any case", {{u"USERSESSION-1", {{ToLowerWide(vault), u"x"}}}}, true},
      {"group lacks it", {{u"UserSession", {{u"C:\\x\\other.dll", u"x"}}}}, false},
      {"one of two groups lacks it", {{u"UserSession", {{vault, u"x"}}}, {u"usersession2", {}}}, false},
      {"no user-session group at all", {{u"System", {{vault, u"x"}}}}, false},
      {"a path that only contains the name", {{u"UserSession", {{u"C:\\x\\zuActMgr.dll.old", u"x"}}}}, false},
      {"a longer file name", {{u"UserSession", {{u"C:\\x\\notzuactmgr.dll", u"x"}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFrameworkServiceGroups(c.groups);
    EXPECT_EQ(IsProfileServiceLoaded(), c.loaded);
  }
}

TEST_F(ProfileServerConnectionTest, ServiceIsNotLoadedWhenTheServiceManagerCannotBeLoaded) {
  UnregisterComponentModule(u"kxSvc.dll");
  EXPECT_EQ(EnsureProfileService(true), E_FAIL);
  // The check reports its failure as "not loaded", so a caller that only wants a yes or no needs
  // no error handling.
  EXPECT_FALSE(IsProfileServiceLoaded());
  RegisterServiceManagerComponent();
}

TEST_F(ProfileServerConnectionTest, EnsureAddsTheServiceAndForceLoadsWhenNeeded) {
  SetFrameworkServiceGroups({{u"UserSession", {}}});
  SetForceLoadScript({S_OK, true, nullptr});
  EXPECT_EQ(EnsureProfileService(false), S_OK);
  // Adding the entry is not enough when the script says a load is needed: exactly one forced load
  // follows.
  ASSERT_EQ(ForceLoadCalls().size(), 1u);
  EXPECT_EQ(ForceLoadCalls()[0], u"browser.exe");
  const auto groups = FrameworkServiceGroups();
  ASSERT_EQ(groups[0].services.size(), 1u);
  EXPECT_EQ(groups[0].services[0].modulePath, env.VaultModulePath());
  EXPECT_EQ(groups[0].services[0].displayName, u"KPX Kivora Service");
  // Check-only mode adds nothing.
  SetFrameworkServiceGroups({{u"UserSession", {}}});
  // S_FALSE reports a missing service without adding it, while S_OK above came with a new entry.
  EXPECT_EQ(EnsureProfileService(true), S_FALSE);
  EXPECT_TRUE(FrameworkServiceGroups()[0].services.empty());
}

TEST_F(ProfileServerConnectionTest, InsideTheServiceHostNothingIsForceLoaded) {
  SetFrameworkServiceGroups({{u"UserSession", {}}});
  SetForceLoadScript({S_OK, true, nullptr});
  // The host's name is in capitals to show that it is recognised in any case. Although the script
  // asks for a load, the call only reports that the service is not ready.
  SetModuleFileName(nullptr, u"C:\\Program Files\\Kivora\\KXSVCHOST.EXE");
  EXPECT_EQ(EnsureProfileService(false), HR_SERVICE_NOT_READY);
  EXPECT_TRUE(ForceLoadCalls().empty());
}

TEST_F(ProfileServerConnectionTest, ForceLoadFollowsTheSiloAndTheFactory) {
  // The function in the script plays the loader, and its result is what ForceLoadService returns.
  SetForceLoadScript({S_OK, true, [](const char16_t*) { return S_OK; }});
  EXPECT_TRUE(IsServiceForceLoadNeeded());
  EXPECT_EQ(ForceLoadService(), S_OK);

  SetForceLoadScript({E_FAIL, false, nullptr});
  EXPECT_TRUE(IsServiceForceLoadNeeded());  // an unanswered check errs on loading

  SetObjectFactoryAvailable(false);
  EXPECT_TRUE(IsServiceForceLoadNeeded());
  // Without the factory the question is still answered with yes, but the load itself cannot be
  // done and fails.
  EXPECT_EQ(ForceLoadService(), E_UNEXPECTED);
  SetObjectFactoryAvailable(true);

  // Any text in ProductSilo marks a silo and overrules the script; an empty value, written further
  // down, means no silo.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"ProductSilo", u"silo-1"));
  EXPECT_TRUE(IsProductSilo());
  EXPECT_FALSE(IsServiceForceLoadNeeded());
  EXPECT_EQ(ForceLoadService(), HR_IN_PRODUCT_SILO);
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"ProductSilo", u""));
  EXPECT_FALSE(IsProductSilo());
  // Clears the values written above so that they cannot affect a later test.
  CRegistry::Reset();
}

TEST_F(ProfileServerConnectionTest, HostFileNameSurvivesAPathOfExactlyTheBufferSize) {
  std::u16string path = u"C:\\";
  // 3 characters for the drive, 260 - 3 - 8 = 249 letters and 8 for "\app.exe" make exactly 260,
  // which leaves no room for a terminator in a buffer of 260.
  path.append(260 - path.size() - 8, u'a');
  path += u"\\app.exe";
  ASSERT_EQ(path.size(), 260u);
  SetModuleFileName(nullptr, path);
  std::u16string name;
  ASSERT_TRUE(GetHostProcessFileName(name));
  EXPECT_EQ(name, u"app.exe");
  ClearModuleFileName(nullptr);
  // With no module name to be had, the function returns false.
  EXPECT_FALSE(GetHostProcessFileName(name));
}

TEST_F(ProfileServerConnectionTest, RecordListAccessorsReleaseTheOldValueAndCheckTheKind) {
  CComPtr<IObjectList> list = CreateObjectList();
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  ASSERT_TRUE(list->Append(record));
  ASSERT_TRUE(list->AppendDword(7));
  CComPtr<IPropertyCollection> out;
  EXPECT_TRUE(GetPropertyCollectionAt(list, 0, out));
  EXPECT_EQ(out.Get(), record.Get());
  // Index 1 holds a number, not a collection. The record from the call before must be dropped as
  // well, or a caller that skips the result would go on using the wrong one.
  EXPECT_FALSE(GetPropertyCollectionAt(list, 1, out));
  EXPECT_FALSE(out);
  // Index 2 is one past the end of the two entries and fails in the same way.
  EXPECT_FALSE(GetPropertyCollectionAt(list, 2, out));
  CComPtr<IObjectList> members = CreateObjectList();
  ASSERT_TRUE(record->SetObject(10000, members));
  CComPtr<IObjectList> found;
  EXPECT_TRUE(GetObjectListAt(record.Get(), 10000, found));
  EXPECT_EQ(found.Get(), members.Get());
  EXPECT_FALSE(GetObjectListAt(record.Get(), 10001, found));
}

}  // namespace
