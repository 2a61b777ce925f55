// The process's host object, kept by the feature module and read by everything that needs a host
// service.
#pragma once

#include <atomic>

#include "PluginHost.h"

extern CComPtr<IPluginHost> g_pluginHost;
extern std::atomic<int32_t> g_hostAttachCount;
