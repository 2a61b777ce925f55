/*
 * Drives one simulated tab from opening to closing and prints what the plug-in did at each stage.
 * RunTab creates the instance before it navigates, lets the deferred work run on a manual clock,
 * then prints the page, toolbar and bar and carries out the requested actions. Popups and launch
 * requests are recognised by position: a count is taken before an action, and whatever lies beyond
 * it afterwards is new. Finally the tab moves to another page, the instance is destroyed, and the
 * tab is checked for clients that still hold it.
 */
#include "tools/kivora-host/TabSession.h"

#include <cstdio>

#include "platform/host/BrowserHostInfo.h"
#include "platform/host/HostEvents.h"
#include "platform/page/PageMessage.h"
#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/VaultService.h"
#include "platform/win32/AccessToken.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/BarPopups.h"
#include "tools/kivora-host/BarPrinter.h"
#include "tools/kivora-host/PageFlowPrinter.h"
#include "tools/kivora-host/PagePrinter.h"
#include "tools/kivora-host/PopupPrinter.h"

namespace {

constexpr UINT kTab = 1;
// Long enough for the instance's deferred steps (bars after 100 ms, the reminder after 3000 ms).
constexpr uint64_t kSettleMs = 4000;
// Where the tab goes after its page, so that the page is left.
constexpr char16_t kNextPageUrl[] = u"https://www.example.com/";

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// Every attribute the plug-in keeps on the main button; one it never wrote is "(unset)".
void PrintToolbar(CPageTab& tab) {
  CComPtr<CToolbarElement> button = tab.Toolbar().Element(u"idKivoraButton");
  // A button without a client is treated like no button at all, since its attributes would say
  // nothing about the plug-in.
  if (!button || !tab.Toolbar().HasClient()) {
    std::printf("kivora-host: the toolbar has no plug-in client\n");
    return;
  }
  std::string line = "kivora-host: toolbar button:";
  for (const char16_t* name : {u"state", u"ignorestate", u"activepage", u"online", u"exclusion", u"infillmode"}) {
    line += " " + Text(name) + "=";
    // HasAttribute is asked first so that an attribute written as empty text prints as nothing
    // after the equals sign and is not mistaken for an unset one.
    line += button->HasAttribute(name) ? Text(button->Attribute(name)) : "(unset)";
  }
  std::printf("%s\n", line.c_str());
}

// The user's switch, written as the product's settings page writes it.
bool SwitchKivoraOff() {
  AccessToken token;
  std::u16string sid;
  // The SID is part of the key's path, so the switch is set for the user running the simulator.
  if (!OpenProcessToken(&token) || !GetTokenUserSidString(token, &sid)) return false;
  CComPtr<IComponentFactory> factory;
  CComPtr<ISettingsManager> manager;
  if (SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()) != FW_S_OK ||
      factory->CreateObject(ISettingsManager::iid, manager.Out()) != FW_S_OK || !manager)
    return false;
  CComPtr<ISettingsKey> key;
  if (manager->CreateKey((u"KPX\\Kivora2\\Global\\" + sid).c_str(), key.Put()) != FW_S_OK || !key) return false;
  CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(key.Get());
  // The chain stops at the first failure: the key is saved only after the value was set, and
  // success means that both steps worked.
  return typed && typed->SetBoolValue(u"KivoraOnOff", 0) == FW_S_OK && manager->SaveKey(key) == FW_S_OK;
}

// Clicks the element as the toolbar page reports a click, then says what the plug-in did.
void ClickToolbar(CSimulatedHost& host, CPageTab& tab, const TabActions& actions) {
  // Both counts are taken before the click. With 2 popups already there and 3 afterwards, the loop
  // below starts at index 2 and reports just the new one.
  const size_t popups = tab.PopupFactory().Windows().size();
  const size_t launches = actions.vault ? actions.vault->LaunchRequests().size() : 0;
  if (actions.kivoraOff) {
    // Once the tab is open: an instance does not start for a user who switched Kivora off.
    if (SwitchKivoraOff()) std::printf("kivora-host: the user switched Kivora off (\"KivoraOnOff\")\n");
    else std::printf("kivora-host: the switch \"KivoraOnOff\" could not be saved\n");
  }
  std::printf("kivora-host: clicking toolbar element %s\n", actions.clickToolbar.c_str());
  // The result is kept until the end, because popups and launches are reported first and even a
  // refused click is given its settling time.
  const HRESULT hr = tab.Toolbar().Click(Utf8ToUtf16(actions.clickToolbar));
  host.Scheduler().AdvanceBy(kSettleMs);
  bool followed = false;
  const auto& windows = tab.PopupFactory().Windows();
  for (size_t i = popups; i < windows.size(); ++i) {
    const std::u16string& page = windows[i]->Page();
    if (page.find(u"kvdPopupKivoraMain") != std::u16string::npos)
      std::printf("kivora-host: the main vault popup opened (%s)\n", Text(page).c_str());
    else
      std::printf("kivora-host: a popup opened (%s)\n", page.empty() ? "no page" : Text(page).c_str());
    followed = true;
  }
  // Without a vault service there are no launch requests to compare, so popups alone decide
  // whether something followed.
  if (actions.vault) {
    const std::vector<VaultLaunchRequest> requests = actions.vault->LaunchRequests();
    for (size_t i = launches; i < requests.size(); ++i) {
      std::printf("kivora-host: the main user interface was started (%s, flag %s)\n",
                  requests[i].window ? "over the tab's window" : "without a window", requests[i].flag ? "1" : "0");
      followed = true;
    }
  }
  // A refusal is printed even if something opened; the "nothing happened" line needs an accepted
  // click and no new popup or launch.
  if (FAILED(hr)) std::printf("kivora-host: the click was refused (%s)\n", FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
  else if (!followed) std::printf("kivora-host: no popup opened and the main user interface was not started\n");
}

// The popup as its caller opens it: the main popup from the toolbar's button, the intro from the
// set-up reminder the tab has had time for, the save-login popup and the login list from their bars.
void OpenPopup(CSimulatedHost& host, CPageTab& tab, const PopupRequest& request, size_t before, CVaultService* vault) {
  // On entry, "before" is the number of popups that existed before the page was loaded. The
  // branches either leave it or move it forward, so that the search further down starts behind the
  // windows that are not wanted.
  if (request.name == "main") {
    std::printf("kivora-host: opening the main popup from the toolbar button\n");
    tab.Toolbar().Click(u"idKivoraButton");
    host.Scheduler().AdvanceBy(kSettleMs);
  } else if (request.name == "fill-assistant") {
    // The assistant also opens from the main popup's footer, which the simulator can press.
    std::printf("kivora-host: opening the fill assistant from the main popup's footer\n");
    tab.Toolbar().Click(u"idKivoraButton");
    host.Scheduler().AdvanceBy(kSettleMs);
    const auto& windows = tab.PopupFactory().Windows();
    // The newest window is taken as the main popup, provided that one was added since the count;
    // otherwise the pointer is null and the footer is not pressed.
    CComPtr<CHtmlPopupWindowStandIn> mainPopup = windows.size() > before ? windows.back() : nullptr;
    if (mainPopup && WaitForMainPopupLoad(host, *mainPopup)) {
      BOOL handled = FALSE;
      mainPopup->FireEvent(u"footervault_autofillassistant", 1, 0, &handled);
      host.Scheduler().AdvanceBy(kSettleMs);
    }
    // Steps over the main popup. With a count of 0 and the main popup at index 0, the search
    // starts at 1, so a footer press that opened nothing is not answered with the main popup.
    before = windows.size() > before ? before + 1 : before;
  } else if (request.name == "intro") {
    // Nothing is pressed here: the caller has already let the page settle, and an intro opened in
    // that time lies beyond the count taken before navigation.
    std::printf("kivora-host: waiting for the set-up reminder, as a new user would\n");
  } else {
    // The bar's own popups: its menu or button, as the user presses it.
    before = tab.PopupFactory().Windows().size();
    if (!OpenPopupFromBar(host, tab, request.name)) return;
  }
  const auto& windows = tab.PopupFactory().Windows();
  CComPtr<CHtmlPopupWindowStandIn> opened;
  // The last new window wins. If an intro opened at index 0 and the main popup at 1, the main
  // popup is the one looked at.
  for (size_t i = before; i < windows.size(); ++i) opened = windows[i];
  if (!opened) {
    std::printf("kivora-host: the %s popup did not open%s\n", request.name.c_str(),
                request.name == "intro" ? " (the set-up reminder did not find it due)" : "");
    return;
  }
  // A load that does not finish is reported, but the popup is still printed and clicked as it
  // stands.
  if (request.name == "main" && !WaitForMainPopupLoad(host, *opened))
    std::printf("kivora-host: the main popup did not finish its load\n");
  PrintPopup(*opened, tab);
  if (request.name == "main") PrintMainPopupLists(*opened);
  if (!request.htmlDir.empty()) {
    if (WritePopupHtml(request.htmlDir, request.name, *opened))
      std::printf("kivora-host: page written to %s/%s.html\n", request.htmlDir.c_str(), request.name.c_str());
    else
      std::printf("kivora-host: the page could not be written to %s\n", request.htmlDir.c_str());
  }
  // Popups that belong to a bar have a click routine of their own, which also takes the vault
  // service.
  if (request.name == "save-login" || request.name == "login-list")
    RunBarPopupClicks(host, tab, *opened, request.name, vault, request.clicks);
  else
    RunPopupClicks(host, tab, *opened, request.clicks);
  // The drag comes last, so it acts on the popup as the clicks left it.
  if (!request.drag.empty()) RunPopupDrag(host, tab, *opened, request.drag, request.drop);
}

// The clicks go to the intro only: with a bar on the page they were the bar's.
void PrintOwnPopups(CSimulatedHost& host, CPageTab& tab, const PopupRequest& request, size_t before) {
  // The list is copied because the clicks below may open more popups; the loop then keeps to the
  // windows that were there when it began.
  const std::vector<CComPtr<CHtmlPopupWindowStandIn>> windows = tab.PopupFactory().Windows();
  for (size_t i = before; i < windows.size(); ++i) {
    PrintPopup(*windows[i], tab);
    if (windows[i]->Page() == u"res://kvdPopupKivoraIntro.html" && !tab.Infobar().Visible())
      RunPopupClicks(host, tab, *windows[i], request.clicks);
  }
}

void PrintReply(CHostEventData* complete) {
  if (!complete) return;
  for (const CHostEventData::Reply& reply : complete->Replies()) {
    // The bound starts at -1 so that a reply which is not an array of variants counts as 0 values;
    // an upper bound of 4 gives 5.
    LONG upper = -1;
    if (reply.value.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(reply.value.parray, 1, &upper);
    std::printf("kivora-host: the module asked the extension to analyse the page (\"%s\", %d values)\n",
                Text(reply.name).c_str(), static_cast<int>(upper + 1));
  }
}

}  // namespace

int RunTab(CSimulatedHost& host, IFeatureModule& module, UINT browser, const PageDescription& page, bool printPage,
           const TabActions& actions) {
  // The session runs on a clock of its own, so that what the instance defers happens in order.
  CManualClockScope clock(static_cast<int64_t>(Time64()) * 1000, 0, LocalOffsetMinutes());
  CComPtr<CPageTab> tab = host.OpenTab(kTab);
  // The page kind is 1 for Firefox, 2 for Chrome and 0 for any other browser.
  tab->SetUiPageKind(browser == BROWSER_TYPE_FIREFOX ? 1 : browser == BROWSER_TYPE_CHROME ? 2 : 0);
  tab->SetRect({0, 0, 1280, 800});
  tab->OpenWindow();  // menus and boxes need a real owner window
  // The rating is set before the instance exists, so it is already in place when the plug-in first
  // sees the tab.
  if (actions.pageStatus) tab->PageStatus().SetCodes(actions.pageStatus->first, actions.pageStatus->second);
  std::printf("kivora-host: tab %u page status %u:%u\n", kTab, tab->PageStatus().Code(), tab->PageStatus().SubCode());
  HRESULT hr = module.CreateInstance(kTab);
  // Anything but S_OK counts as a refusal, other success codes included. It is reported as an
  // outcome of the run, so the result is still 0.
  if (hr != S_OK) {
    std::printf("kivora-host: tab %u refused by the module (%s)\n", kTab,
                FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
    host.SetInstanceObject(kTab, nullptr);
    return 0;
  }
  size_t events = 0;
  // Adds 1 for each subscription whose cookie is this tab's id, leaving out those made under other
  // cookies.
  for (const auto& s : host.EventRegistry().Subscriptions()) events += s.cookie == kTab;
  std::printf("kivora-host: tab %u opened; the instance subscribed to %zu browser events\n", kTab, events);
  host.Scheduler().RunDue();

  // Taken before navigation, so that a popup the instance opens by itself while the page settles
  // counts as new.
  const size_t popupsBefore = tab->PopupFactory().Windows().size();
  CComPtr<CHostEventData> complete;
  CComPtr<CPageDocument> document = host.NavigateTab(*tab, page, browser == BROWSER_TYPE_CHROME, &complete);
  MarkDocumentComplete();
  if (!document) {
    std::fprintf(stderr, "kivora-host: %s cannot be shown (too large or too deep)\n", Text(page.url).c_str());
  } else {
    std::printf("kivora-host: tab %u navigated to %s (%zu elements)\n", kTab, Text(page.url).c_str(),
                document->Elements().size());
    PrintReply(complete);
    // The deferred steps must have run before anything is printed, or the bar and the toolbar
    // would be shown in a state the user sees only briefly.
    host.Scheduler().AdvanceBy(kSettleMs);
    if (printPage) PrintTabPage(*tab);
    PrintToolbar(*tab);
    PrintShownBar(tab->Infobar());
    RunBandClicks(host, *tab, actions.vault, page.url);
    if (!actions.signIn.user.empty()) RunSignIn(host, *tab, *document, kTab, actions.vault, actions.signIn);
    if (!actions.fillReport.empty()) {
      CComPtr<CPageMessage> message = MakeHostObject<CPageMessage>(actions.fillReport);
      // The report counts as taken when the first answer is a success code; no answer at all means
      // that nobody handled the event.
      const std::vector<HRESULT> answers =
          host.FireTabEvent(kTab, EVENTID_EXTENSION_MESSAGE, static_cast<IPageMessage*>(message.Get()));
      std::printf("kivora-host: the extension sent its fill report (%zu characters); the instance %s\n",
                  actions.fillReport.size(),
                  !answers.empty() && SUCCEEDED(answers[0]) ? "passed it to the engine" : "did not take it");
      host.Scheduler().RunDue();
    }
    // A popup the instance opened on its own while the page settled: the set-up reminder's intro.
    if (actions.popup.name.empty()) PrintOwnPopups(host, *tab, actions.popup, popupsBefore);
    if (!actions.clickToolbar.empty()) ClickToolbar(host, *tab, actions);
    if (!actions.popup.name.empty()) OpenPopup(host, *tab, actions.popup, popupsBefore, actions.vault);
    // Leaving the page writes its form-reputation record.
    PageDescription next;
    next.url = kNextPageUrl;
    next.title = u"Next";
    // The count has to be read before the tab moves on, as leaving the page is what adds the
    // record; the printer compares against it.
    const std::optional<uint32_t> before = ReputationRecordCount();
    if (host.NavigateTab(*tab, next, browser == BROWSER_TYPE_CHROME)) {
      std::printf("kivora-host: tab %u navigated on to %s\n", kTab, Text(next.url).c_str());
      PrintReputationRecord(before);
    }
  }
  module.DestroyInstance(kTab);
  // Work that the instance queued while being destroyed runs here, before the check below asks
  // whether it still holds the tab.
  host.Scheduler().RunDue();
  std::printf("kivora-host: tab %u closed; %s\n", kTab,
              tab->Infobar().HasClient() || tab->Toolbar().HasClient() ? "the instance still holds its tab"
                                                                       : "the instance let its tab go");
  tab->Close();
  host.SetInstanceObject(kTab, nullptr);
  // The pointer serves here just as a sign of whether the first page was shown; the later
  // navigation does not change the result.
  return document ? 0 : 1;
}
