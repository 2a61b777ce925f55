// The process's host object, kept by the feature module and read by everything that needs a host
// service.
#pragma once

#include <atomic>

#include "platform/host/PluginHost.h"

extern CComPtr<IPluginHost> g_pluginHost;
extern std::atomic<int32_t> g_hostAttachCount;
// The process's browser type (BrowserType), from the host when the form-filler service starts;
// 0 until then. Everything that picks the extension path or the page-object path reads it.
extern UINT g_browserType;

// The host's tab object of a plug-in instance, through the process's host: E_POINTER without an
// out pointer, E_FAIL without a host, else the host's answer (the tab only with S_OK).
HRESULT GetHostInstanceTab(UINT instanceId, IPageTab** tab);
