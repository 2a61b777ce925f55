// kivora-host --fill-login USER: the page's login form filled through the loaded module's fill
// engine with the sample vault's login of that user, and what the fill did to the page in plain
// words. A password is never printed: its value shows as a fixed mask.
#pragma once

#include <string>

#include "engine/detection/FormFillerService.h"
#include "platform/host/PluginHost.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageDocument.h"

// 0 when the form was filled and the report came; `data` is the folder of the sample vault.
int FillLoginPage(CSimulatedHost& host, IFormFillerService& service, UINT browser, const PageDescription& page,
                  const std::string& data, const std::string& user);

// What the page saw from action `from` on, in plain words (a password box's value as the mask).
void PrintPageActions(CPageDocument& document, size_t from);
