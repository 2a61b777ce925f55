/*
 * Sends a command to the product's main interface over a channel named for the Windows session,
 * starting its process when needed. Show first looks at the ready event, then opens the channel,
 * retrying after a launch, then checks the peer, writes the ids into the payload and sends. The
 * order matters: nothing is sent before CheckChannelPeer has passed. Show answers S_FALSE when the
 * launched process ended before the command could be sent; that passes SUCCEEDED, so callers must
 * test for it.
 */
#include "framework/MainUiLauncher.h"

#include <optional>
#include <string>

#include "framework/CatchConvention.h"
#include "framework/ChannelPeerCheck.h"
#include "framework/ComponentLoader.h"
#include "framework/Trace.h"
#include "platform/corelib/FrameworkLauncher.h"
#include "platform/services/CommandChannel.h"
#include "platform/services/MainUiProtocol.h"
#include "platform/win32/Format.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Window.h"

namespace {

constexpr GUID kTraceId = MakeGuid("908B2DD8-E01B-4E14-8E8B-928FD54EB42C");

// Given to the launcher when the ready event exists but is not signalled.
constexpr char16_t kNotReadyId1[] = u"{C452D5B5-C5CD-4146-BC22-EE6D82E3FFAB}";
constexpr char16_t kNotReadyId2[] = u"{3B2CB3F8-B8C5-4066-BC42-3EB53797CA9E}";
// Given when the channel cannot be opened.
constexpr char16_t kNoChannelId1[] = u"{77D6A09B-4DA2-44a1-8AFF-C4B5C98CF9DE}";
constexpr char16_t kNoChannelId2[] = u"{B897B678-025F-4104-8342-96F383B425A5}";

constexpr DWORD kReadyCheckMs = 100;
constexpr DWORD kReadyWaitMs = 10000;
// The first attempt counts, so the quick limits allow 44 waits of one second and the others 59 of
// five seconds, 295 seconds in all.
constexpr DWORD kQuickIntervalMs = 1000, kQuickAttempts = 45;
constexpr DWORD kIntervalMs = 5000, kAttempts = 60;
constexpr DWORD kQuickStartValue = 4;

// Only traces; Show follows the launch by waiting on launcher.Process(), not through these calls.
class CLaunchCallbacks : public IFrameworkLauncherCallbacks {
 public:
  void OnLaunchStarted(DWORD processId) override { KV_TRACE_INFO(kTraceId, 40, processId); }
  bool OnLaunchRunning(DWORD processId) override {
    KV_TRACE_INFO(kTraceId, 41, processId);
    return true;
  }
  void OnLaunchEnded(DWORD processId, DWORD exitCode) override { KV_TRACE_INFO(kTraceId, 42, processId, exitCode); }
};

// The launcher's failure as an HRESULT. An error of 0 would read as S_OK: it is a failure all the same.
HRESULT LaunchFailure(uint16_t traceNumber) {
  // Must run right after the failed Launch, and reads the error before the trace call can change
  // it. Error 5 becomes 0x80070005; a value that is already a failure HRESULT, negative as a
  // signed number, passes unchanged.
  const DWORD error = GetLastError();
  KV_TRACE_ERROR(kTraceId, traceNumber, error);
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error) : HResultFromWin32(error);
}

HRESULT OpenChannel(IIpcClient* client, const std::u16string& name, CComPtr<IIpcChannel>& channel, DWORD attempt) {
  HRESULT hr = client->OpenChannel(name.c_str(), channel.Put());
  if (SUCCEEDED(hr) && !channel) hr = E_FAIL;
  // An absent channel is normal while the interface starts, so it is only a warning.
  if (hr == IPC_E_NO_CHANNEL)
    KV_TRACE_WARNING(kTraceId, 20, attempt);
  else if (FAILED(hr))
    KV_TRACE_ERROR(kTraceId, 21, attempt, static_cast<uint32_t>(hr));
  return hr;
}

// The id the interface is sent at key 0, and the second id at key 2 where it takes one.
std::optional<GUID> MapCommandId(GUID& id) {
  // Both setup ids end as the same pair, so a caller that passes the rewritten id again gets the
  // same result.
  if (id == MAINUI_CMD_VAULT_SETUP) {
    id = MAINUI_CMD_VAULT_SETUP_SHOWN;
    return MAINUI_CMD_VAULT_SETUP;
  }
  if (id == MAINUI_CMD_VAULT_SETUP_SHOWN) return MAINUI_CMD_VAULT_SETUP;
  if (id == MAINUI_CMD_ACCOUNT) return MAINUI_CMD_ACCOUNT_SECOND;
  return std::nullopt;
}

HRESULT Show(GUID& commandId, IPropertyCollection* payload) {
  // The result is ignored: before the interface runs there is no window to allow.
  AllowMainUiForeground();

  bool quick = false;
  if (!QueryFrameworkEnvironmentInstall(&quick)) {
    KV_TRACE_ERROR(kTraceId, 10);
    quick = false;
  }
  DWORD startValue = 0;
  if (payload && payload->GetDword(MAINUI_KEY_START, &startValue) && startValue == kQuickStartValue) quick = true;
  BYTE mayStartValue = 1;
  // True unless the payload holds a boolean 0 under this key. It governs the launch that follows a
  // failed open of the channel.
  const bool mayStart = !payload || !payload->GetBool(MAINUI_KEY_START, &mayStartValue) || mayStartValue != 0;

  const int32_t session = static_cast<int32_t>(GetCurrentSessionId());
  std::optional<std::u16string> readyName = TryFormatWide(kMainUiReadyEventFormat, session);
  std::optional<std::u16string> channelName = TryFormatWide(kMainUiChannelFormat, session);
  if (!readyName || !channelName) return E_OUTOFMEMORY;

  CLaunchCallbacks callbacks;
  CFrameworkLauncher launcher(&callbacks);
  // With no ready event at all this step is skipped and the channel below decides. An event that
  // stays unsignalled for 100 ms leads to a launch and up to ten seconds of waiting.
  if (WaitablePtr ready = OpenNamedWaitEvent(*readyName)) {
    if (WaitForObjects({ready.get()}, kReadyCheckMs) != WAIT_OBJECT_0) {
      if (!launcher.Launch(kNotReadyId1, kNotReadyId2)) return LaunchFailure(11);
      // The process comes first in the list, so WAIT_OBJECT_0 means that it ended. The ready event
      // or a timeout goes on to the channel, which is the real test.
      const DWORD waited = WaitForObjects({launcher.Process(), ready.get()}, kReadyWaitMs);
      if (waited == WAIT_OBJECT_0) {
        KV_TRACE_ERROR(kTraceId, 12);
        return S_FALSE;
      }
      KV_TRACE_INFO(kTraceId, 13, waited);
    }
  }

  CComPtr<IIpcClient> client;
  std::u16string path;
  HRESULT fw = BuildFrameworkComponentPath(kIpcComponentFileName, &path);
  if (fw >= 0)
    fw = CreateTrustedObject(path.c_str(), CLSID_IpcClient, IIpcClient::iid, GetTrustedObjectLoader(), client.Out());
  if (fw < 0 || !client) {
    KV_TRACE_ERROR(kTraceId, 14, static_cast<uint32_t>(fw));
    return E_FAIL;
  }

  CComPtr<IIpcChannel> channel;
  DWORD attempts = 1;
  HRESULT hr = OpenChannel(client, *channelName, channel, attempts);
  if (FAILED(hr) && mayStart) {
    if (!launcher.Launch(kNoChannelId1, kNoChannelId2)) return LaunchFailure(15);
    const DWORD interval = quick ? kQuickIntervalMs : kIntervalMs;
    const DWORD limit = quick ? kQuickAttempts : kAttempts;
    while (FAILED(hr) && attempts < limit) {
      // The wait for the process is also the pause between attempts, so an early end stops the
      // polling at once.
      if (WaitForObjects({launcher.Process()}, interval) == WAIT_OBJECT_0) {
        KV_TRACE_ERROR(kTraceId, 16, attempts);
        return S_FALSE;
      }
      hr = OpenChannel(client, *channelName, channel, ++attempts);
    }
  }
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 17, attempts, static_cast<uint32_t>(hr));
    return hr;
  }
  // The command may carry what the user is about to set up: only the user's own interface gets it.
  hr = CheckChannelPeer(channel, kMainUiModule, ChannelPeerUser::kCurrentUser);
  if (FAILED(hr)) {
    channel->Close();
    return hr;
  }

  // The caller's own collection is used, not a copy: the SetGuid calls below change it.
  CComPtr<IPropertyCollection> body = payload ? CComPtr<IPropertyCollection>(payload) : CreatePropertyCollection();
  if (!body) return E_OUTOFMEMORY;
  DWORD second = 0, flags = 0;
  if (body->GetDword(MAINUI_KEY_SECOND_ID, &second) && second != 1) KV_TRACE_INFO(kTraceId, 18, second);
  if (body->GetDword(MAINUI_KEY_FLAGS, &flags) && flags != 0) KV_TRACE_INFO(kTraceId, 19, flags);
  const std::optional<GUID> secondId = MapCommandId(commandId);
  if (!body->SetGuid(MAINUI_KEY_COMMAND, commandId) || (secondId && !body->SetGuid(MAINUI_KEY_SECOND_ID, *secondId))) {
    channel->Close();
    return E_OUTOFMEMORY;
  }

  const HRESULT sent = channel->Send(CMDID_MAIN_UI, body, nullptr);
  if (FAILED(sent)) KV_TRACE_ERROR(kTraceId, 22, static_cast<uint32_t>(sent));
  const HRESULT closed = channel->Close();
  if (FAILED(closed)) KV_TRACE_ERROR(kTraceId, 23, static_cast<uint32_t>(closed));
  // A command that did not arrive must not read as shown.
  return FAILED(sent) ? sent : closed;
}

}  // namespace

HRESULT ShowMainUi(GUID* commandId, IPropertyCollection* payload) {
  if (!commandId) return E_POINTER;
  KV_TRACE_INFO(kTraceId, 1, *commandId);
  // The id goes in by reference, so the caller sees the one that MapCommandId put in its place.
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&] { return Show(*commandId, payload); });
}

BOOL AllowMainUiForeground() {
  // A message-only window is found only under HWND_MESSAGE. Windows limits which processes may
  // take the foreground; this process passes its own right on, which works only while it has it.
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kMainUiWindowClass, nullptr);
  if (!window) {
    KV_TRACE_WARNING(kTraceId, 30);
    return FALSE;
  }
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  if (!AllowSetForegroundWindow(processId)) {
    KV_TRACE_ERROR(kTraceId, 31, GetLastError());
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentSessionId() {
  DWORD session = 0;
  // On failure the answer is 0, which is also a real session number, so only the trace tells them
  // apart.
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    KV_TRACE_ERROR(kTraceId, 32, GetLastError());
    return 0;
  }
  return session;
}
