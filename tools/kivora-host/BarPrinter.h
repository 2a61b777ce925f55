// What the simulator shows of the infobar band: the bar the page shows (page, section, texts and
// controls), and the clicks the user makes in it (--click).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/host/InfobarHost.h"
#include "platform/host/PageTab.h"
#include "platform/host/PluginHost.h"
#include "platform/services/VaultService.h"

// The localised resource module where the language lookup finds it, from <dataDir>/resources.
bool InstallResourceModule(const std::string& dataDir);

// The band's elements the user clicks, in order, once the first bar shows.
void SetBandClicks(std::vector<std::string> ids);
// What the user types into the band's boxes before each click (a password is never printed).
void SetBandTyping(std::vector<std::pair<std::string, std::string>> typed);

// The band's bar: its page and section, then each text and control the section shows.
void PrintShownBar(CInfobarHost& band);

// Clicks each element named by SetBandClicks, lets the plug-in act and prints the band after each,
// and with a vault the logins it then holds for the page's URL.
void RunBandClicks(CSimulatedHost& host, CPageTab& tab, CVaultService* vault, const std::u16string& pageUrl);
