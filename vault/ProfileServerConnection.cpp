/*
 * Opens the checked channel that the profile-server commands use and helps the vault service to be
 * there to answer. ConnectProfileServer builds the channel name from the session, borrows the
 * shared client for the length of the call and tries to open. If that fails, EnsureProfileService
 * walks the framework's service groups, force-loading and adding the service where it is missing,
 * and the open is tried once more. An opened channel must pass the peer check before the caller
 * gets it. The silo and host-name queries steer the force-load; the accessors at the end read
 * nested records.
 */
#include "vault/ProfileServerConnection.h"

#include <vector>

#include "framework/CatchConvention.h"
#include "framework/ChannelPeerCheck.h"
#include "framework/ComponentLoader.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Format.h"
#include "framework/FrameworkLocator.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/ProcessSession.h"
#include "vault/ProfileIpcClientHolder.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Registry.h"
#include "platform/services/ServiceForceLoad.h"
#include "platform/corelib/ServiceManager.h"
#include "framework/SlowCallTimer.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "framework/TrustedComponentModuleLoader.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A94F32C0-6633-485D-B08B-A179C2D4F602");

// A counted client and holder, released in every case.
struct ClientScope {
  CProfileIpcClientHolder* holder = nullptr;
  CComPtr<IIpcClient> client;
  // The client is reset by hand because members are destroyed only after this body has run, which
  // would be after the holder's reference is gone. A holder that was never obtained is null, which
  // the release function accepts.
  ~ClientScope() {
    client.Reset();
    ReleaseProfileIpcClientHolder(holder);
  }
};

HRESULT OpenOnce(IIpcClient* client, const std::u16string& name, CComPtr<IIpcChannel>& channel) {
  HRESULT hr = client->OpenChannel(name.c_str(), channel.Put());
  // A success that brings no channel counts as a failure and becomes E_FAIL below, so S_OK from
  // here means that `channel` is set.
  if (SUCCEEDED(hr) && channel) return S_OK;
  // A missing channel is the ordinary case while the service is not loaded, hence a warning; other
  // failures are traced as errors.
  if (hr == IPC_E_NO_CHANNEL)
    KV_TRACE_WARNING(kTraceId, 2, name);
  else
    KV_TRACE_ERROR(kTraceId, 3, name, static_cast<uint32_t>(hr));
  channel.Reset();
  return FAILED(hr) ? hr : E_FAIL;
}

std::u16string FileNameOf(const std::u16string& path) {
  // Accepts both separators. For "bin\x.dll" the last one is at 3 and the name starts at 4, giving
  // "x.dll"; a path without any is returned whole.
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool GroupHasVaultService(IFrameworkServiceGroup* group) {
  CComPtr<IObjectList> services;
  HRESULT hr = group->GetServices(services.Put());
  if (hr < 0 || !services) {
    KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
    // A group whose services cannot be listed counts as lacking the vault service.
    return false;
  }
  for (DWORD i = 0; i < services->GetCount(); ++i) {
    CComPtr<IFrameworkObject> entry;
    CComPtr<IFrameworkService> service;
    if (!services->GetAt(i, entry.Put()) || !(service = QueryAs<IFrameworkService>(entry.Get()))) {
      KV_TRACE_WARNING(kTraceId, 13, i);
      // An unreadable entry is passed over, so it cannot hide a vault service further down the
      // list.
      continue;
    }
    CComPtr<IFrameworkString> path;
    if (service->GetModulePath(path.Put()) < 0 || !path) continue;
    // The module's own file name, not any path that merely contains it.
    if (EqualsIgnoreAsciiCase(FileNameOf(path->GetText()), kVaultServiceFileName)) return true;
  }
  return false;
}

// Force-loads the service unless the plug-in runs inside its own host; an error stops the walk.
HRESULT ForceLoadIfNeeded() {
  // Nothing to load is a success, so the walk goes on to add the service.
  if (!IsServiceForceLoadNeeded()) {
    KV_TRACE_INFO(kTraceId, 14);
    return S_OK;
  }
  std::u16string host;
  if (GetHostProcessFileName(host)) {
    std::u16string serviceHost;
    if (!ExpandFrameworkPathMacros(u"%SERVICEFILENAME%", &serviceHost)) {
      KV_TRACE_ERROR(kTraceId, 15);
      return E_UNEXPECTED;
    }
    // This is a failure code, so WalkServiceGroups returns it and adds no service while running in
    // the service's own host.
    if (EqualsIgnoreAsciiCase(host, serviceHost)) return HR_SERVICE_NOT_READY;
  } else {
    // Without a host name the comparison cannot be made, and the force-load goes ahead.
    KV_TRACE_WARNING(kTraceId, 16);
  }
  HRESULT loaded;
  {
    CSlowCallTimer timer(u"VARN::BTP::ForceLoad()", SLOW_FORCE_LOAD_THRESHOLD_MS);
    loaded = ForceLoadService();
  }
  if (loaded < 0 || loaded == S_FALSE)
    KV_TRACE_WARNING(kTraceId, 17, static_cast<uint32_t>(loaded));
  else
    KV_TRACE_INFO(kTraceId, 17, static_cast<uint32_t>(loaded));
  // The outcome of the force-load is only traced. S_OK lets the walk try to add the service even
  // when the load did not succeed.
  return S_OK;
}

HRESULT WalkServiceGroups(IFrameworkServiceManager* manager, bool checkOnly) {
  CComPtr<IObjectList> groups;
  HRESULT hr = manager->GetServiceGroups(groups.Put());
  if (hr < 0) return hr;
  if (!groups) return E_FAIL;
  bool sawUserSession = false;
  for (DWORD i = 0; i < groups->GetCount(); ++i) {
    CComPtr<IFrameworkObject> entry;
    CComPtr<IFrameworkServiceGroup> group;
    if (!groups->GetAt(i, entry.Put()) || !(group = QueryAs<IFrameworkServiceGroup>(entry.Get()))) {
      KV_TRACE_WARNING(kTraceId, 10, i);
      continue;
    }
    CComPtr<IFrameworkString> name;
    if (group->GetName(name.Put()) < 0 || !name) continue;
    // The constant is lower case, so the group name is lowered first. It may be part of a longer
    // name: "UserSession_2" matches.
    if (ToLowerWide(name->GetText()).find(kUserSessionGroupName) == std::u16string::npos) continue;
    sawUserSession = true;
    if (GroupHasVaultService(group)) continue;
    // Check-only mode stops at the first group without the service, before anything is loaded or
    // added.
    if (checkOnly) return S_FALSE;
    hr = ForceLoadIfNeeded();
    if (hr < 0) return hr;
    std::u16string path;
    if (!ExpandFrameworkPathMacros(kVaultServiceModule, &path)) {
      KV_TRACE_ERROR(kTraceId, 18);
      return E_UNEXPECTED;
    }
    hr = group->AddService(path.c_str(), kVaultServiceDisplayName);
    if (hr < 0) KV_TRACE_ERROR(kTraceId, 19, static_cast<uint32_t>(hr));
  }
  if (!sawUserSession) {
    // Without a user-session group nothing loads the service: it is not there.
    KV_TRACE_WARNING(kTraceId, 11);
    return S_FALSE;
  }
  return S_OK;
}

}  // namespace

HRESULT ConnectProfileServer(IIpcChannel** channel) {
  if (!channel) return E_POINTER;
  *channel = nullptr;
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    KV_TRACE_ERROR(kTraceId, 1, GetLastError());
    return E_FAIL;
  }
  // The session number is part of the name, so a process in session 2 looks for the channel of
  // session 2.
  std::optional<std::u16string> name = TryFormatWide(kProfileServerChannelFormat, session);
  if (!name) return E_OUTOFMEMORY;
  // From here on, each return gives back the client and the holder reference through the scope's
  // destructor.
  ClientScope scope;
  scope.holder = GetProfileIpcClientHolder(CoreLibraryLoader());
  if (!scope.holder) return E_FAIL;
  if (scope.holder->GetClient(scope.client.Put()) < 0 || !scope.client) return E_FAIL;

  CComPtr<IIpcChannel> opened;
  if (FAILED(OpenOnce(scope.client, *name, opened))) {
    // S_FALSE also passes this test, so the second open is tried even if no user-session group was
    // found. Its HRESULT can be dropped because `opened` tells whether it worked.
    if (EnsureProfileService(false) >= 0) OpenOnce(scope.client, *name, opened);
  }
  if (!opened) {
    KV_TRACE_ERROR(kTraceId, 6, *name);
    return PS_E_UNAVAILABLE;
  }
  // Comes before the hand-over because the commands send as soon as they have the channel. On
  // failure the channel is closed, `*channel` stays null and the check's own error is returned.
  HRESULT hr = CheckChannelPeer(opened, kVaultServiceModule, ChannelPeerUser::kCurrentUser);
  if (FAILED(hr)) {
    opened->Close();
    return hr;
  }
  *channel = opened.Detach();
  return S_OK;
}

HRESULT EnsureProfileService(bool checkOnly) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    CTrustedComponentModuleLoader loader;
    CComPtr<IFrameworkServiceManager> manager;
    HRESULT hr = LoadFrameworkComponent(loader, kServiceManagerFileName);
    // Creation is tried only if the component loaded, so a load error reaches the trace below
    // unchanged.
    if (hr >= 0) hr = loader.CreateObject(CLSID_FrameworkServiceManager, IFrameworkServiceManager::iid, manager.Out());
    if (hr < 0 || !manager) {
      KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
      return E_FAIL;
    }
    hr = WalkServiceGroups(manager, checkOnly);
    manager.Reset();  // before the loader frees the component
    return hr;
  });
}

// S_FALSE, the answer for a missing service, is a success code too, so SUCCEEDED would not do
// here.
bool IsProfileServiceLoaded() { return EnsureProfileService(true) == S_OK; }

bool IsServiceForceLoadNeeded() {
  if (IsProductSilo()) return false;
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) {
    KV_TRACE_ERROR(kTraceId, 30);
    // Doubt is settled in favour of loading: no factory, no check object or a failed check each
    // answer true. False comes only from a silo or from the check itself.
    return true;
  }
  CComPtr<IForceLoadCheck> check;
  HRESULT hr = factory->CreateObject(CLSID_ServiceForceLoad, IForceLoadCheck::iid, check.Out());
  if (hr < 0 || !check) {
    KV_TRACE_WARNING(kTraceId, 31, static_cast<uint32_t>(hr));
    return true;
  }
  bool needed = false;
  hr = check->IsForceLoadNeeded(&needed);
  if (FAILED(hr)) {
    KV_TRACE_WARNING(kTraceId, 32, static_cast<uint32_t>(hr));
    return true;
  }
  return needed;
}

HRESULT ForceLoadService() {
  if (IsProductSilo()) return HR_IN_PRODUCT_SILO;
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) return E_UNEXPECTED;
  CComPtr<IForceLoadCheck> check;
  CComPtr<IForceLoader> loader;
  // One object offers both interfaces: it is created through the check interface and then asked
  // for the loader.
  if (factory->CreateObject(CLSID_ServiceForceLoad, IForceLoadCheck::iid, check.Out()) < 0 || !check ||
      !(loader = QueryAs<IForceLoader>(check.Get())))
    return HR_NO_FORCE_LOADER;
  std::u16string host;
  // The host name is optional; null is passed when it cannot be found out.
  return loader->ForceLoad(GetHostProcessFileName(host) ? host.c_str() : nullptr);
}

bool IsProductSilo() {
  HKEY key = nullptr;
  const std::u16string path = GetProductRegistryKeyPath();
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | GetFrameworkRegistryView(), &key);
  if (status != ERROR_SUCCESS) {
    KV_TRACE_ERROR(kTraceId, 40, static_cast<uint32_t>(status));
    // A product key that cannot be opened counts as no silo.
    return false;
  }
  DWORD type = 0, size = 0;
  bool silo = false;
  // This first query passes no buffer and fetches only type and size. At least one whole character
  // is required because the first one decides the answer.
  if (RegQueryValueExW(key, u"ProductSilo", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(char16_t)) {
    // The extra element keeps the text terminated even if the stored value is not: 8 bytes give 8
    // / 2 + 1 = 5 characters. It also covers an odd size, as 7 bytes give 4 characters, or 8
    // bytes.
    std::vector<char16_t> text(size / sizeof(char16_t) + 1, 0);
    DWORD got = size;
    if (RegQueryValueExW(key, u"ProductSilo", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) ==
        ERROR_SUCCESS)
      silo = text[0] != 0;
  }
  RegCloseKey(key);
  return silo;
}

bool GetHostProcessFileName(std::u16string& fileName) {
  return RunGuarded(false, kTraceId, 50, [&] {
    for (DWORD size = MAX_PATH;; size += MAX_PATH) {
      std::vector<char16_t> buffer(size, 0);
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
      if (length == 0) {
        KV_TRACE_ERROR(kTraceId, 51, GetLastError());
        return false;
      }
      // A result equal to the buffer size means truncation. With MAX_PATH at 260, a path of 300
      // characters fills the first buffer, and the second pass with 520 returns 300.
      if (length == size) continue;  // cut short: grow
      fileName = FileNameOf(std::u16string(buffer.data(), length));
      return true;
    }
  });
}

bool GetPropertyCollectionAt(IObjectList* list, DWORD index, CComPtr<IPropertyCollection>& out) {
  out.Reset();
  CComPtr<IFrameworkObject> entry;
  if (!list || !list->GetAt(index, entry.Put()) || !entry) return false;
  // Both tests are needed: the query must succeed and must also have delivered an object.
  return entry->QueryInterface(IPropertyCollection::iid, out.Out()) >= 0 && out;
}

bool GetObjectListAt(IObjectList* list, DWORD index, CComPtr<IObjectList>& out) {
  out.Reset();
  CComPtr<IFrameworkObject> entry;
  if (!list || !list->GetAt(index, entry.Put()) || !entry) return false;
  return entry->QueryInterface(IObjectList::iid, out.Out()) >= 0 && out;
}

bool GetPropertyCollectionAt(IPropertyCollection* collection, DWORD key, CComPtr<IPropertyCollection>& out) {
  out.Reset();
  // The collection does the interface query itself, so a value of another kind ends up as false
  // here.
  return collection && collection->GetObject(key, IPropertyCollection::iid, out.Out()) && out;
}

bool GetObjectListAt(IPropertyCollection* collection, DWORD key, CComPtr<IObjectList>& out) {
  out.Reset();
  return collection && collection->GetObject(key, IObjectList::iid, out.Out()) && out;
}
