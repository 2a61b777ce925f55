// The popups the infobar's bars open, opened as the user opens them: the save-login popup from the
// already-saved bar's options menu (its command 105), the login list from the fill-form bar's
// login button; and what each click in them did (the login the vault then holds for the page, the
// fill of the page's login form, its password masked).
#pragma once

#include <string>
#include <vector>

#include "platform/host/PageTab.h"
#include "platform/host/PluginHost.h"
#include "platform/services/VaultService.h"

// Presses the bar's element that opens popup `name` (save-login or login-list) and lets the
// plug-in act; false, with the reason printed, when the band does not show that bar.
bool OpenPopupFromBar(CSimulatedHost& host, CPageTab& tab, const std::string& name);

// Clicks each element in the bar's popup, then says what followed in the vault or on the page.
void RunBarPopupClicks(CSimulatedHost& host, CPageTab& tab, CHtmlPopupWindowStandIn& window, const std::string& name,
                       CVaultService* vault, const std::vector<std::string>& clicks);
