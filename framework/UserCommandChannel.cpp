/*
 * Sends one command to a peer over a named channel and works out the channel name that belongs to
 * the current user. Every call to SendUserCommand loads the component, makes a client, opens the
 * channel, checks who serves it, sends and closes, so no connection is kept between calls. The
 * name built by GetUserCommandChannelName carries the user's SID, and the check before sending
 * reads it back from there.
 */
#include "framework/UserCommandChannel.h"

#include "platform/win32/AccessToken.h"
#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"
#include "framework/SlowCallTimer.h"
#include "framework/Trace.h"
#include "framework/TrustedComponentModuleLoader.h"

namespace {

constexpr GUID kTraceId = MakeGuid("E83B2F61-4C07-4D95-A1E8-7B20C5F9D36A");

// The user a per-user channel name stands for; empty for every other channel.
std::u16string PerUserChannelSid(std::u16string_view channel) {
  const std::u16string_view prefix = kUserCommandChannelPrefix;
  // Something must follow the underscore: "g_zuUserCommandChannel_S-1-5-18" gives "S-1-5-18".
  if (channel.size() <= prefix.size() + 1 || channel.substr(0, prefix.size()) != prefix ||
      channel[prefix.size()] != u'_')
    return {};
  return std::u16string(channel.substr(prefix.size() + 1));
}

// A per-user channel carries the user's account queries: only that user's peer may serve it.
bool PeerMayServe(IIpcChannel* channel, std::u16string_view name) {
  const std::u16string sid = PerUserChannelSid(name);
  if (sid.empty()) return true;
  CComPtr<IFrameworkString> peer;
  // A peer whose user cannot be read is refused like a wrong one.
  if (channel->GetPeerUserSid(peer.Put()) < 0 || !peer) return false;
  return sid == peer->GetText();
}

HRESULT Send(const char16_t* name, REFGUID command, IPropertyCollection* payload, IPropertyCollection** result) {
  // Must stay declared before the COM pointers: locals are destroyed in reverse order, and the
  // pointers need the component's code to release their objects.
  CTrustedComponentModuleLoader loader;
  HRESULT fw = LoadIpcModule(loader);
  CComPtr<IIpcClient> client;
  if (fw >= 0) fw = loader.CreateObject(CLSID_IpcClient, IIpcClient::iid, client.Out());
  if (fw < 0 || !client) {
    KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(fw));
    return E_FAIL;
  }
  CComPtr<IIpcChannel> channel;
  HRESULT hr = client->OpenChannel(name, channel.Put());
  if (FAILED(hr) || !channel) {
    KV_TRACE_ERROR(kTraceId, 12, name, static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Has to come before the send, or the payload would already have reached the other user.
  if (!PeerMayServe(channel, name)) {
    KV_TRACE_ERROR(kTraceId, 13, name);
    channel->Close();
    return E_ACCESSDENIED;
  }
  CComPtr<IFrameworkObject> answer;
  {
    CSlowCallTimer timer(command, SLOW_COMMAND_THRESHOLD_MS);
    hr = channel->Send(command, payload, result ? answer.Put() : nullptr);
  }
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 14, command, static_cast<uint32_t>(hr));
  // The caller owns the reference and must release it. An answer without the collection interface
  // leaves null, whatever `hr` says.
  if (result && answer) *result = QueryPropertyCollection(answer).Detach();
  channel->Close();
  return hr;  // the channel and the client go before the loader unloads the component
}

}  // namespace

HRESULT SendUserCommand(const char16_t* channel, REFGUID command, IPropertyCollection* payload,
                        IPropertyCollection** result) {
  // Cleared ahead of the argument check, so the caller finds null after an early return too.
  if (result) *result = nullptr;
  if (!channel || !*channel) return E_INVALIDARG;
  KV_TRACE_INFO(kTraceId, 10, channel, command);
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&] { return Send(channel, command, payload, result); });
}

HRESULT GetUserCommandChannelName(std::u16string& name) {
  AccessToken token;
  if (!OpenThreadToken(&token)) {
    const DWORD error = GetLastError();
    // Only a thread without a token falls back to the process. After any other error the thread
    // may be acting for a different user, and the process's SID would name the wrong channel.
    if (error != ERROR_NO_TOKEN || !OpenProcessToken(&token)) {
      KV_TRACE_ERROR(kTraceId, 20, error);
      return E_FAIL;
    }
  }
  std::u16string sid;
  if (!GetTokenUserSidString(token, &sid)) {
    KV_TRACE_ERROR(kTraceId, 21, GetLastError());
    return E_FAIL;
  }
  // PerUserChannelSid takes this form apart again, so the two must change together.
  std::optional<std::u16string> text = TryFormatWide(u"%s_%s", kUserCommandChannelPrefix, sid);
  if (!text) {
    KV_TRACE_ERROR(kTraceId, 22);
    return E_FAIL;
  }
  name = std::move(*text);
  return S_OK;
}

CComPtr<IPropertyCollection> QueryPropertyCollection(IFrameworkObject* object) {
  return QueryAs<IPropertyCollection>(object);
}
