#include "framework/HostServices.h"

HRESULT GetBrowserHostInfo(CComPtr<IBrowserHostInfo>& holder, IPluginHost* host) {
  if (!host) return E_FAIL;  // the holder keeps what it had
  holder.Reset();
  CComPtr<IBrowserHostInfo> found;
  const HRESULT hr = host->GetService(IBrowserHostInfo::iid, found.Out());
  // A lookup that answers anything but S_OK leaves the holder empty, whatever it handed out.
  if (hr != S_OK) return hr;
  holder = std::move(found);
  return S_OK;
}
