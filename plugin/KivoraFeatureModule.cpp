/*
 * Asks the host for its browser type when the feature module starts, and keeps a failed query
 * apart from a host that reports success but hands over no info object.
 */
#include "plugin/KivoraFeatureModule.h"

#include "framework/HostServices.h"

namespace kivora_feature_module_detail {

HRESULT QueryBrowserType(IPluginHost* host, UINT* type, bool* haveInfo) {
  *haveInfo = false;
  CComPtr<IBrowserHostInfo> info;
  HRESULT hr = GetBrowserHostInfo(info, host);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 13, static_cast<uint32_t>(hr));
    return hr;
  }
  if (!info) return S_OK;
  hr = info->GetBrowserType(type);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 14, static_cast<uint32_t>(hr));
    return hr;
  }
  *haveInfo = true;
  return S_OK;
}

}  // namespace kivora_feature_module_detail
