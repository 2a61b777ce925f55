/*
 * Serves a channel under the LocalSystem identity and performs a single kind of machine registry
 * write on behalf of its clients. HandleCommand passes each payload to Serve, which checks it
 * against fixed values, and then records the request with its answer under the state's lock.
 * Stopping the proxy keeps that record; only a reset clears it.
 */
#include "platform/services/ElevatedProxy.h"

#include <mutex>

#include "platform/corelib/CoreLibrary.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/CommandChannel.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/ComString.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/Registry.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr char16_t kProxyModule[] = u"%INSTALLDIR64%\\zuVistaProxy.exe";
constexpr char16_t kOnBoardingValue[] = u"OnBoarding";

struct ProxyState {
  std::mutex lock;
  std::vector<ElevatedProxyRequest> requests;
};

ProxyState& State() { return ProcessWide<ProxyState>(); }

bool ReadText(IPropertyCollection* payload, DWORD key, std::u16string* out) {
  CComBSTR text;
  if (!payload->GetString(key, &text) || !text) return false;
  *out = text.m_str;
  return true;
}

// The one write the proxy makes for a user: the on-boarding request of the product cleared.
HRESULT Serve(IPropertyCollection* payload, ElevatedProxyRequest& request) {
  // Fields are read in order and reading stops at the first one missing, so a payload without a
  // value name is still recorded with its operation and path.
  if (!payload || !payload->GetDword(PROXY_KEY_OPERATION, &request.operation) ||
      !ReadText(payload, PROXY_KEY_PATH, &request.path) || !ReadText(payload, PROXY_KEY_VALUE_NAME, &request.valueName) ||
      !payload->GetDword(PROXY_KEY_VALUE, &request.value))
    return E_INVALIDARG;
  const std::u16string allowedPath = GetProductRegistryKeyPath() + u"\\KVSS";
  // Registry names ignore case, hence the comparison. The write below uses the constants, not the
  // text the client sent.
  if (request.operation != PROXY_OPERATION_SET_MACHINE_DWORD || !EqualsIgnoreAsciiCase(request.path, allowedPath) ||
      !EqualsIgnoreAsciiCase(request.valueName, kOnBoardingValue) || request.value != 0)
    return E_ACCESSDENIED;
  return RegWriteDword(HKEY_LOCAL_MACHINE, allowedPath, kOnBoardingValue, 0) ? S_OK : E_FAIL;
}

HRESULT HandleCommand(const GUID& command, IFrameworkObject* payloadObject, IFrameworkObject**) {
  if (command != CMDID_ELEVATED_PROXY) return E_NOTIMPL;
  ElevatedProxyRequest request;
  // Runs before the lock is taken, so the registry write does not hold up readers of the record.
  // Commands with another id are not recorded.
  request.answer = Serve(QueryAs<IPropertyCollection>(payloadObject), request);
  ProxyState& s = State();
  std::lock_guard guard(s.lock);
  s.requests.push_back(request);
  return request.answer;
}

}  // namespace

bool StartElevatedProxy() {
  std::u16string module;
  // If the macros cannot be expanded, the channel is still served, with the raw macro text as its
  // module path.
  if (!ExpandFrameworkPathMacros(kProxyModule, &module)) module = kProxyModule;
  return ServeCommandChannel(kElevatedProxyChannel, CommandChannelPeer{kLocalSystemSid, module}, &HandleCommand);
}

void StopElevatedProxy() { StopServingCommandChannel(kElevatedProxyChannel); }

std::vector<ElevatedProxyRequest> ElevatedProxyRequests() {
  ProxyState& s = State();
  std::lock_guard guard(s.lock);
  return s.requests;
}

void ResetElevatedProxy() {
  // Stopped first, so that later sends on open channels cannot refill the record.
  StopElevatedProxy();
  ProxyState& s = State();
  std::lock_guard guard(s.lock);
  s.requests.clear();
}
