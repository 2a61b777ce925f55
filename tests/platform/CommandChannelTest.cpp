/*
 * Drives a named command channel from both ends in one process: a handler is registered as the
 * serving peer, and a client object obtained through the trusted object loader opens the channel
 * by name and sends commands to it. The fixture registers the component and writes its DLL file
 * before asking the loader for the client. The test then follows one channel from no server,
 * through a refused second server and answered commands, to a disconnect.
 */
#include <gtest/gtest.h>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "tests/fixtures/PlatformRootScope.h"

namespace {

constexpr GUID kCommand = MakeGuid("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D");

class CommandChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterCommandChannelComponent();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxIPC.dll"));
    loader = GetTrustedObjectLoader();
    ASSERT_GE(loader->CreateObject((FrameworkFolder() + u"\\kxIPC.dll").c_str(), CLSID_IpcClient, IIpcClient::iid, 0,
                                   client.Out()),
              0);
  }
  void TearDown() override {
    client.Reset();
    ResetCommandChannels();
  }
  // Declared first, so it is destroyed last, after the loader and client references are gone.
  CPlatformRootScope root;
  CComPtr<ITrustedObjectLoader> loader;
  CComPtr<IIpcClient> client;
};

TEST_F(CommandChannelTest, ClientsReachTheServingPeerAndLearnWhoItIs) {
  CComPtr<IIpcChannel> channel;
  EXPECT_EQ(client->OpenChannel(u"chan", channel.Put()), IPC_E_NO_CHANNEL);
  ASSERT_TRUE(ServeCommandChannel(u"chan", {u"S-1-5-21-9", u"C:\\svc.dll"},
                                  [](const GUID& command, IFrameworkObject* payload, IFrameworkObject** result) {
                                    if (command != kCommand) return E_NOTIMPL;
                                    // Detach hands the string's reference to the caller. The
                                    // result pointer may be null, as in the last send below.
                                    if (result) *result = CreateFrameworkString(u"answer").Detach();
                                    return payload ? S_OK : S_FALSE;
                                  }));
  EXPECT_FALSE(
      ServeCommandChannel(u"chan", {}, [](const GUID&, IFrameworkObject*, IFrameworkObject**) { return S_OK; }));
  ASSERT_EQ(client->OpenChannel(u"chan", channel.Put()), S_OK);
  CComPtr<IFrameworkString> sid, module;
  ASSERT_EQ(channel->GetPeerUserSid(sid.Put()), S_OK);
  ASSERT_EQ(channel->GetPeerModulePath(module.Put()), S_OK);
  EXPECT_EQ(std::u16string(sid->GetText()), u"S-1-5-21-9");
  EXPECT_EQ(std::u16string(module->GetText()), u"C:\\svc.dll");
  CComPtr<IFrameworkObject> result;
  // A null payload makes the handler return S_FALSE, which is still a success code, so the result
  // is filled in as well.
  EXPECT_EQ(channel->Send(kCommand, nullptr, result.Put()), S_FALSE);
  EXPECT_TRUE(QueryAs<IFrameworkString>(result.Get()));
  EXPECT_EQ(channel->Send(GUID_NULL, nullptr, nullptr), E_NOTIMPL);
  // The peer stops: the open channel is disconnected.
  StopServingCommandChannel(u"chan");
  EXPECT_EQ(channel->Send(kCommand, nullptr, nullptr), RPC_E_DISCONNECTED);
  // The count covers the refused open before serving began and the successful one after it.
  EXPECT_EQ(CommandChannelOpenAttempts(u"chan"), 2u);
}

}  // namespace
