// Services the module asks the host for by id.
#pragma once

#include "platform/host/BrowserHostInfo.h"
#include "platform/host/PluginHost.h"

// Releases what the holder held and fetches the host's browser information. E_FAIL without a host
// (the holder untouched); any other answer of the lookup than S_OK is passed on with the holder empty.
HRESULT GetBrowserHostInfo(CComPtr<IBrowserHostInfo>& holder, IPluginHost* host);

// Fetches a host service as interface I (the host answers the registered interface).
template <class I>
HRESULT GetHostService(IPluginHost* host, CComPtr<I>& out) {
  out.Reset();
  if (!host) return E_FAIL;
  return host->GetService(I::iid, out.Out());
}
