#include "framework/HostServices.h"

HRESULT GetBrowserHostInfo(CComPtr<IBrowserHostInfo>& holder, IPluginHost* host) {
  return GetHostService(host, holder);
}
