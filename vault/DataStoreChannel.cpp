/*
 * Opens the statistics store's command channel and sends counter records over it.
 * OpenDataStoreChannel borrows the shared client, opens the channel and checks the peer before
 * handing it out; SendStatsWriteRequest uses it for one record and closes it. The remaining
 * functions supply values for such records: the user's identifier leads to the active vault's id,
 * and the local clock gives the day stamp.
 */
#include "vault/DataStoreChannel.h"

#include "framework/CatchConvention.h"
#include "framework/ChannelPeerCheck.h"
#include "platform/win32/Clock.h"
#include "framework/ComponentLoader.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkString.h"
#include "vault/IpcClientHolder.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessSession.h"
#include "vault/ProfileServerConnection.h"
#include "platform/corelib/PropertyCollection.h"
#include "framework/SlowCallTimer.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("3BCE9C0E-059B-40A8-9BF5-D4FDE765DB87");

HRESULT OpenOnce(IIpcClient* client, CComPtr<IIpcChannel>& channel) {
  HRESULT hr = client->OpenChannel(kDataStoreChannelName, channel.Put());
  if (SUCCEEDED(hr) && channel) return S_OK;
  // An absent channel is traced as a warning, and other failures as errors.
  if (hr == IPC_E_NO_CHANNEL)
    KV_TRACE_WARNING(kTraceId, 2);
  else
    KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(hr));
  // Clearing the pointer lets the caller judge the outcome by the channel alone. A success code
  // without a channel becomes E_FAIL.
  channel.Reset();
  return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT OpenDataStoreChannel(IIpcChannel** channel) {
  if (!channel) return E_POINTER;
  *channel = nullptr;
  // The holder comes with a reference, so the paths after the null check all run down to
  // ReleaseIpcClientHolder.
  CIpcClientHolder* holder = GetIpcClientHolder(CoreLibraryLoader());
  if (!holder) return E_FAIL;
  CComPtr<IIpcClient> client;
  HRESULT result = E_FAIL;
  DWORD session = 0;
  if (holder->GetClient(client.Put()) >= 0 && client) {
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
      KV_TRACE_ERROR(kTraceId, 1, GetLastError());
    } else {
      CComPtr<IIpcChannel> opened;
      // The second attempt follows at once, and its result code is not needed because opened is
      // tested next.
      if (FAILED(OpenOnce(client, opened))) OpenOnce(client, opened);
      if (!opened) {
        result = PS_E_UNAVAILABLE;
      } else {
        // The peer is checked before the caller sees the channel, so no request can go out to an
        // unverified process.
        result = CheckChannelPeer(opened, kDataStoreModule, ChannelPeerUser::kCurrentUserOrLocalSystem);
        if (SUCCEEDED(result))
          *channel = opened.Detach();
        else
          opened->Close();  // an impostor hears nothing of the vault
      }
    }
  }
  client.Reset();
  ReleaseIpcClientHolder(holder);
  return result;
}

HRESULT SendStatsWriteRequest(const char16_t* vaultId, const char16_t* name, DWORD date, DWORD mode, DWORD value) {
  if (!vaultId || !name) return E_INVALIDARG;
  CComPtr<IIpcChannel> channel;
  HRESULT hr = OpenDataStoreChannel(channel.Put());
  // From here on the channel is open, and each way out has to close it.
  if (FAILED(hr) || !channel) return FAILED(hr) ? hr : E_FAIL;
  CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
  CComPtr<IFrameworkString> id = CreateFrameworkString(vaultId);
  CComPtr<IFrameworkString> counter = CreateFrameworkString(name);
  // The null tests come first and short-circuit, so no setter is called on a missing collection
  // and no missing string is stored.
  if (!payload || !id || !counter || !payload->SetObject(STATSKEY_VAULTID, id) ||
      !payload->SetObject(STATSKEY_NAME, counter) || !payload->SetDword(STATSKEY_DATE, date) ||
      !payload->SetDword(STATSKEY_MODE, mode) || !payload->SetDword(STATSKEY_VALUE, value)) {
    channel->Close();
    return E_OUTOFMEMORY;
  }
  {
    // The inner scope ends the timer right after Send, leaving the trace and the close out of the
    // measured time.
    CSlowCallTimer timer(u"CMDID_STATSSERVER_WRITEREQUEST", SLOW_COMMAND_THRESHOLD_MS);
    hr = channel->Send(CMDID_STATSSERVER_WRITEREQUEST, payload, nullptr);
  }
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 4, name, static_cast<uint32_t>(hr));
  channel->Close();
  return hr;
}

HRESULT ReadActiveVaultId(const std::u16string& userSid, std::u16string& vaultId) {
  std::optional<std::u16string> path = TryFormatWide(u"KPX\\Kivora2\\%s\\Active", userSid);
  // An empty identifier would still format, but into a path with no user part, so it is refused as
  // well.
  if (!path || userSid.empty()) return E_UNEXPECTED;
  return RunGuarded(E_FAIL, kTraceId, 10, [&]() -> HRESULT {
    CComPtr<ISettingsManager> manager;
    CComPtr<ISettingsKey> key;
    HRESULT hr = CreateSettingsManager(CoreLibraryLoader(), manager.Put());
    if (hr >= 0 && manager) hr = manager->OpenKey(path->c_str(), key.Put());
    DWORD size = 0;
    // The first call passes no buffer and is expected to answer FW_E_MORE_DATA with the needed
    // size. That size includes the terminator, so anything below 2 means an empty id.
    if (hr < 0 || !key || key->GetString(u"ID", nullptr, &size) != FW_E_MORE_DATA || size < 2) {
      KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    std::u16string text(size, u'\0');
    if (key->GetString(u"ID", text.data(), &size) != FW_S_OK) return E_FAIL;
    // Drops the terminator: a reported size of 37 leaves 36 characters. vaultId is assigned only
    // after this, so a failed read leaves it unchanged.
    text.resize(size - 1);
    vaultId = std::move(text);
    return S_OK;
  });
}

HRESULT TodayStamp(DWORD* stamp) {
  if (!stamp) return E_POINTER;
  SYSTEMTIME local;
  GetLocalTime(&local);
  *stamp = static_cast<DWORD>(local.wYear) * 10000 + local.wMonth * 100u + local.wDay;
  if (*stamp == 0) KV_TRACE_WARNING(kTraceId, 20);
  return S_OK;
}

HRESULT GetBrowserUserSid(std::u16string& sid) {
  std::u16string host;
  // Only the success of this lookup matters; the name itself is not used further.
  if (!GetHostProcessFileName(host) || host.empty()) return E_FAIL;
  // The browser is this process: its own token names the user, never another process's.
  std::u16string own;
  if (!GetCurrentUserSidString(own) || own.empty()) {
    KV_TRACE_ERROR(kTraceId, 30);
    return E_FAIL;
  }
  sid = std::move(own);
  return S_OK;
}

CComPtr<IObjectList> QueryObjectList(IFrameworkObject* object) { return QueryAs<IObjectList>(object); }
