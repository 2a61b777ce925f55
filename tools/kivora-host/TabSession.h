// One tab of the browser session: opened through the module, navigated to a sample page through
// the browser's events, and what the plug-in's instance did there, as the host sees it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/host/FeatureModule.h"
#include "platform/host/PluginHost.h"
#include "tools/kivora-host/PopupPrinter.h"

#include "tools/kivora-host/SignIn.h"

class CVaultService;

// What the tab does once its page settled.
struct TabActions {
  std::string clickToolbar;       // a toolbar element to click, or none
  CVaultService* vault = nullptr;  // the vault service, whose launch requests are printed
  bool kivoraOff = false;          // the user switches Kivora off before the click
  std::u16string fillReport;       // Chrome: the extension's fill report, sent once the page completed
  PopupRequest popup;              // a popup to open, look at and click in
  SignInRequest signIn;            // the user signs in on the page (empty user: not)
  std::optional<std::pair<UINT, UINT>> pageStatus;  // the page's rating; unrated when not given
};

// 0 when the tab ran, 1 when the page could not be shown; the page is a description loaded by the
// caller. With `printPage` the page is printed as the tab shows it once the plug-in has had it.
int RunTab(CSimulatedHost& host, IFeatureModule& module, UINT browser, const PageDescription& page, bool printPage,
           const TabActions& actions = {});
