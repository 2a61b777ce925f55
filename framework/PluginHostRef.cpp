#include "framework/PluginHostRef.h"

CComPtr<IPluginHost> g_pluginHost;
std::atomic<int32_t> g_hostAttachCount{0};
UINT g_browserType = 0;
