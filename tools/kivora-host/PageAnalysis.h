// kivora-host analyze: one detection of a sample page through the loaded module's engine, printed
// in plain words or as JSON.
#pragma once

#include "engine/detection/FormFillerService.h"
#include "platform/page/PageDescription.h"
#include "platform/host/PluginHost.h"

// 0 when the page was analysed and printed; with `submit` every form then watches a simulated
// submission; `browser` is the one the module was started for.
int AnalyzePage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                bool json, bool submit = false);
