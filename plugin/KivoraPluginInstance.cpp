#include "KivoraPluginInstance.h"

#include "KivoraSettings.h"
#include "Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("F0B3D2A6-19E4-4C75-8D3A-5E61B7C08F42");
constexpr HRESULT kValueMissing = MakeHr(0x80070002);
}  // namespace

CKivoraPluginInstance::CKivoraPluginInstance() : timerClient_(this, GetUnknown()) {}

CKivoraPluginInstance::~CKivoraPluginInstance() = default;

HRESULT CKivoraPluginInstance::Initialize(UINT instanceId) {
  instanceId_ = instanceId;
  CKivoraSettings settings;
  bool on = false;
  HRESULT hr = settings.GetKivoraOnOff(&on);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));  // a failed read counts as off
  if (FAILED(hr) || !on) return E_FAIL;

  DWORD choice = BROWSER_PASSWORD_MANAGER_OFFER;
  hr = settings.GetBrowserPasswordManager(&choice);
  if (SUCCEEDED(hr))
    browserPasswordManager_ = choice;
  else if (hr == kValueMissing)
    browserPasswordManager_ = BROWSER_PASSWORD_MANAGER_OFFER;

  if (FAILED(timerClient_.Connect(instanceId))) return E_FAIL;
  return S_OK;
}

HRESULT CKivoraPluginInstance::Uninitialize() {
  if (timerClient_.IsConnected()) timerClient_.Unregister();
  return S_OK;
}

HRESULT CKivoraPluginInstance::OnHostMessage(UINT message, uint64_t) {
  KV_TRACE_VERBOSE(kTraceId, 11, message);
  return 0;
}
