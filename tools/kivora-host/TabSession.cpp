#include "tools/kivora-host/TabSession.h"

#include <cstdio>

#include "platform/host/BrowserHostInfo.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "platform/win32/TextConvert.h"
#include "tools/kivora-host/BarPrinter.h"
#include "tools/kivora-host/PagePrinter.h"

namespace {

constexpr UINT kTab = 1;
// Long enough for the instance's deferred steps (bars after 100 ms, the reminder after 3000 ms).
constexpr uint64_t kSettleMs = 4000;

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

void PrintToolbar(CPageTab& tab) {
  CComPtr<CToolbarElement> button = tab.Toolbar().Element(u"idKivoraButton");
  if (!button || !tab.Toolbar().HasClient()) {
    std::printf("kivora-host: the toolbar has no plug-in client\n");
    return;
  }
  std::printf("kivora-host: toolbar button: state=%s activepage=%s infillmode=%s\n",
              Text(button->Attribute(u"state")).c_str(), Text(button->Attribute(u"activepage")).c_str(),
              Text(button->Attribute(u"infillmode")).c_str());
}

void PrintReply(CHostEventData* complete) {
  if (!complete) return;
  for (const CHostEventData::Reply& reply : complete->Replies()) {
    LONG upper = -1;
    if (reply.value.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(reply.value.parray, 1, &upper);
    std::printf("kivora-host: the module asked the extension to analyse the page (\"%s\", %d values)\n",
                Text(reply.name).c_str(), static_cast<int>(upper + 1));
  }
}

}  // namespace

int RunTab(CSimulatedHost& host, IFeatureModule& module, UINT browser, const PageDescription& page, bool printPage) {
  // The session runs on a clock of its own, so that what the instance defers happens in order.
  CManualClockScope clock(static_cast<int64_t>(Time64()) * 1000);
  CComPtr<CPageTab> tab = host.OpenTab(kTab);
  tab->SetUiPageKind(browser == BROWSER_TYPE_FIREFOX ? 1 : browser == BROWSER_TYPE_CHROME ? 2 : 0);
  tab->SetRect({0, 0, 1280, 800});
  tab->OpenWindow();  // menus and boxes need a real owner window
  HRESULT hr = module.CreateInstance(kTab);
  if (hr != S_OK) {
    std::printf("kivora-host: tab %u refused by the module (%s)\n", kTab,
                FormatNarrow("0x%08X", static_cast<uint32_t>(hr)).c_str());
    host.SetInstanceObject(kTab, nullptr);
    return 0;
  }
  size_t events = 0;
  for (const auto& s : host.EventRegistry().Subscriptions()) events += s.cookie == kTab;
  std::printf("kivora-host: tab %u opened; the instance subscribed to %zu browser events\n", kTab, events);
  host.Scheduler().RunDue();

  CComPtr<CHostEventData> complete;
  CComPtr<CPageDocument> document = host.NavigateTab(*tab, page, browser == BROWSER_TYPE_CHROME, &complete);
  if (!document) {
    std::fprintf(stderr, "kivora-host: %s cannot be shown (too large or too deep)\n", Text(page.url).c_str());
  } else {
    std::printf("kivora-host: tab %u navigated to %s (%zu elements)\n", kTab, Text(page.url).c_str(),
                document->Elements().size());
    PrintReply(complete);
    host.Scheduler().AdvanceBy(kSettleMs);
    if (printPage) PrintTabPage(*tab);
    PrintToolbar(*tab);
    PrintShownBar(tab->Infobar());
    RunBandClicks(host, *tab);
  }
  module.DestroyInstance(kTab);
  host.Scheduler().RunDue();
  std::printf("kivora-host: tab %u closed; %s\n", kTab,
              tab->Infobar().HasClient() || tab->Toolbar().HasClient() ? "the instance still holds its tab"
                                                                       : "the instance let its tab go");
  tab->Close();
  host.SetInstanceObject(kTab, nullptr);
  return document ? 0 : 1;
}
