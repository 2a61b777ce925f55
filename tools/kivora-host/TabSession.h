// One tab of the browser session: opened through the module, navigated to a sample page through
// the browser's events, and what the plug-in's instance did there, as the host sees it.
#pragma once

#include <string>

#include "platform/host/FeatureModule.h"
#include "platform/host/PluginHost.h"

// 0 when the tab ran; the page is a description loaded by the caller.
int RunTab(CSimulatedHost& host, IFeatureModule& module, UINT browser, const PageDescription& page);
