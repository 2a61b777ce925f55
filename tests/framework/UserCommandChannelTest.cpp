/*
 * Runs the sending side of a per-user command channel against a peer set up inside the test. A
 * test picks or derives a channel name, lets Serve register a handler under it, and then calls
 * SendUserCommand, which carries a payload to the handler and a result back. The handler notes
 * each command in the fixture, which is how a test can tell that a refused or failed call did not
 * reach the peer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/AccessToken.h"
#include "platform/services/CommandChannel.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/StringUtils.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "framework/UserCommandChannel.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr char16_t kPeerModule[] = u"C:\\Program Files\\Kivora\\zuUser.dll";

class UserCommandChannelTest : public testing::Test {
 protected:
  // Runs anew before each test, which matters because one test takes kxIPC.dll out of the
  // registered modules.
  void SetUp() override {
    InstallFrameworkPathMacros();
    RegisterTrustVerifierModule();
    RegisterCommandChannelComponent();
    for (const char16_t* file : {u"kxIPC.dll", u"kxVrTrst.dll"})
      ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\" + file));
  }
  // Identities, served channels and trust state live outside the fixture, so whatever a test sets
  // would otherwise carry over into the next one.
  void TearDown() override {
    ResetCommandChannels();
    ResetTrustVerifier();
    ResetTrustedObjectLoader();
    SetThreadImpersonation(u"");
    SetProcessTokenUser(u"");
  }
  // A peer that answers with a collection holding the command's payload value 1 doubled.
  void Serve(const std::u16string& name, const std::u16string& peerUser) {
    // The handler captures this, so the channel must not be used after the fixture is gone;
    // TearDown resets the channels before that. The ASSERT leaves only Serve, and the calling test
    // goes on.
    ASSERT_TRUE(ServeCommandChannel(name, {peerUser, kPeerModule},
                                    [this](const GUID& command, IFrameworkObject* payload, IFrameworkObject** result) {
                                      commands.push_back(command);
                                      CComPtr<IPropertyCollection> in = QueryPropertyCollection(payload);
                                      DWORD value = 0;
                                      if (in) in->GetDword(1, &value);
                                      // A sender may ask for no result. When it does ask, Detach
                                      // passes the reference on; otherwise out would release the
                                      // collection at the end of this block.
                                      if (result) {
                                        CComPtr<IPropertyCollection> out = CreatePropertyCollection();
                                        out->SetDword(1, value * 2);
                                        *result = out.Detach();
                                      }
                                      return S_OK;
                                    }));
  }

  CPlatformRootScope root;
  std::vector<GUID> commands;
};

TEST_F(UserCommandChannelTest, TheChannelNameIsThePrefixAndTheUserOfTheThreadOrElseTheProcess) {
  std::u16string name;
  ASSERT_EQ(GetUserCommandChannelName(name), S_OK);
  std::u16string processUser;
  ASSERT_TRUE(GetCurrentUserSidString(processUser));
  EXPECT_EQ(name, u"g_zuUserCommandChannel_" + processUser);  // nothing between prefix, "_" and SID

  // An impersonated user takes precedence over the process user.
  SetThreadImpersonation(u"S-1-5-21-7-7-7-1001");
  ASSERT_EQ(GetUserCommandChannelName(name), S_OK);
  EXPECT_EQ(name, u"g_zuUserCommandChannel_S-1-5-21-7-7-7-1001");

  SetThreadImpersonation(u"");
  // A token that exists but cannot be opened must end the call. Falling back would name the
  // process user's channel for a thread that may be acting for somebody else.
  FailNextThreadTokenOpen(ERROR_ACCESS_DENIED);  // only "no token of its own" falls back
  name = u"kept";
  EXPECT_EQ(GetUserCommandChannelName(name), E_FAIL);
  EXPECT_EQ(name, u"kept");
  SetProcessTokenUser(u"not a sid");
  EXPECT_EQ(GetUserCommandChannelName(name), E_FAIL);
}

TEST_F(UserCommandChannelTest, SendsOneCommandAndHandsBackTheResult) {
  std::u16string name;
  ASSERT_EQ(GetUserCommandChannelName(name), S_OK);
  std::u16string user;
  ASSERT_TRUE(GetCurrentUserSidString(user));
  Serve(name, user);
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  // The handler doubles value 1, so 21 has to come back as 42, which shows that both the payload
  // and the result made the trip.
  payload->SetDword(1, 21);
  CComPtr<IPropertyCollection> result;
  ASSERT_EQ(SendUserCommand(name.c_str(), CMDID_USER_COMMAND, payload, result.Put()), S_OK);
  ASSERT_TRUE(result);
  DWORD value = 0;
  EXPECT_TRUE(result->GetDword(1, &value));
  EXPECT_EQ(value, 42u);
  // Without a result pointer the command is still delivered, hence the two entries expected in
  // commands.
  EXPECT_EQ(SendUserCommand(name.c_str(), CMDID_USER_COMMAND, payload, nullptr), S_OK);
  EXPECT_EQ(commands, (std::vector<GUID>{CMDID_USER_COMMAND, CMDID_USER_COMMAND}));
  // Each call loads the component for itself and lets it go again.
  EXPECT_EQ(GetComponentModuleLoadCount(u"kxIPC.dll"), 0u);
}

TEST_F(UserCommandChannelTest, FailuresComeBackWithoutARetry) {
  EXPECT_EQ(SendUserCommand(nullptr, CMDID_USER_COMMAND, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(SendUserCommand(u"", CMDID_USER_COMMAND, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(CommandChannelOpenAttempts(u""), 0u);  // nothing loaded, nothing opened

  // Nobody serves this channel yet. The error comes back unchanged, and the attempt count of 1
  // shows that the open was not repeated.
  EXPECT_EQ(SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, nullptr, nullptr), IPC_E_NO_CHANNEL);
  EXPECT_EQ(CommandChannelOpenAttempts(kVistaProxyChannelName), 1u);

  // Now the channel is served but the component is missing, which gives E_FAIL instead of
  // IPC_E_NO_CHANNEL, and the handler is never called.
  UnregisterComponentModule(u"kxIPC.dll");
  Serve(kVistaProxyChannelName, u"S-1-5-18");
  EXPECT_EQ(SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, nullptr, nullptr), E_FAIL);
  EXPECT_TRUE(commands.empty());
}

TEST_F(UserCommandChannelTest, APerUserChannelServedByAnotherUserIsRefused) {
  // The SID in the name ends in 1001 while the peer runs as 1002. The mismatch has to be found
  // before anything is sent, so commands stays empty.
  const std::u16string name = u"g_zuUserCommandChannel_S-1-5-21-1-2-3-1001";
  Serve(name, u"S-1-5-21-1-2-3-1002");  // squatting on someone else's name
  CComPtr<IPropertyCollection> result;
  EXPECT_EQ(SendUserCommand(name.c_str(), CMDID_USER_COMMAND, nullptr, result.Put()), E_ACCESSDENIED);
  EXPECT_FALSE(result);
  EXPECT_TRUE(commands.empty());
  // Other channels take whoever serves them (the reminder proxy runs elevated).
  Serve(kVistaProxyChannelName, u"S-1-5-18");
  EXPECT_EQ(SendUserCommand(kVistaProxyChannelName, CMDID_VISTA_PROXY, nullptr, nullptr), S_OK);
}

}  // namespace
