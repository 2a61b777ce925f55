/*
 * Keeps the process-wide host reference and looks up tabs through a local copy, which holds its
 * own reference while the host call runs.
 */
#include "framework/PluginHostRef.h"

CComPtr<IPluginHost> g_pluginHost;
std::atomic<int32_t> g_hostAttachCount{0};
UINT g_browserType = 0;

HRESULT GetHostInstanceTab(UINT instanceId, IPageTab** tab) {
  if (!tab) return E_POINTER;
  *tab = nullptr;
  CComPtr<IPluginHost> host = g_pluginHost;
  if (!host) return E_FAIL;
  CComPtr<IPageTab> found;
  const HRESULT hr = host->GetInstanceObject(instanceId, IPageTab::iid, found.Out());
  if (hr != S_OK) return hr;
  *tab = found.Detach();
  return S_OK;
}
