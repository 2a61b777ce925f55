// The popups' test stand: a fake tab with its infobar host and popup manager, an open vault, the
// resource pages with the popups' strings, and a popup window factory whose pages become ready when
// the test runs the scheduler.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/ProductInfo.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/PageTab.h"
#include "platform/win32/Clock.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/SourceDir.h"
#include "tests/fixtures/UiStringsScope.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/InfoBarMode.h"
#include "ui/KivoraInfoBarImpl.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

// A bar that counts its renders and the login drop-down states it was told.
class CCountingBar : public CInfoBarMode {
 public:
  explicit CCountingBar(std::u16string name) : name_(std::move(name)) {}
  const char16_t* GetName() const override { return name_.c_str(); }
  UINT CanReplace(const CInfoBarMode*) const override { return BAR_REPLACE_NOW; }
  HRESULT Render(ITabContext*) override { return ++renders, S_OK; }
  HRESULT SetLoginMenuState(UINT state) override { return menuStates.push_back(state), S_OK; }
  int renders = 0;
  std::vector<UINT> menuStates;

 private:
  std::u16string name_;
};

// Installs the resource pages where the strings scope then writes its string table.
struct CResourcePagesScope {
  static constexpr char16_t kPath[] = u"C:\\Kivora\\zuKivora.LOC";
  CResourcePagesScope() { EXPECT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), kPath)); }
};

class PopupPageTest : public testing::Test {
 protected:
  static constexpr char16_t kUrl[] = u"https://www.bank.example/login";

  void SetUp() override {
    ASSERT_TRUE(InstallSimulatedFramework());
    CProductInfo::Instance().ResetForTests();
    SetMessageBoxAnswerer([](const MessageBoxRecord&) { return MBD_OK; });
    infobar = scope.MakeInfoBar(BROWSER_TYPE_IE);
    scope.owner->pageUrl = kUrl;
    ASSERT_EQ(scope.owner->popups.SetOwner(scope.owner), S_OK);
    site = MakeHostObject<CPageTab>(7, scheduler);
    site->SetRect({100, 80, 1300, 880});
    site->OpenWindow();
    factory = MakeHostObject<CHtmlPopupFactory>(scheduler);
  }
  void TearDown() override {
    for (const auto& window : factory->Windows())
      if (window->Shown()) window->Close(0, 0);
    factory.Reset();
    site->Close();
    site.Reset();
    CProductInfo::Instance().ResetForTests();
    UninstallSimulatedFramework();
  }
  // Shows the popup as the manager does and lets its page become ready.
  CHtmlPopupWindowStandIn& Open(CPopupKivoraBase& popup, UINT animation = 2, UINT instanceId = 0) {
    EXPECT_EQ(popup.Show(g_kivoraResourceModule, factory, site, RECT{900, 10, 930, 40}, 3, animation, instanceId), S_OK);
    scheduler->RunDue();
    return *factory->Windows().back();
  }
  // The bar shown and rendered in the infobar.
  std::shared_ptr<CCountingBar> ShowBar(const char16_t* name) {
    auto bar = std::make_shared<CCountingBar>(name);
    EXPECT_EQ(infobar->ShowBar(bar, true), S_OK);
    scope.Pump(100);
    scope.Pump();
    EXPECT_TRUE(infobar->IsAttached());
    return bar;
  }
  CComPtr<IHtmlElement> Element(CHtmlPopupWindowStandIn& window, const char16_t* id) {
    CComPtr<IHtmlElement> element;
    window.Document()->GetElementById(id, element.Put());
    return element;
  }
  std::u16string Attribute(CHtmlPopupWindowStandIn& window, const char16_t* id, const char* name) {
    CComPtr<IHtmlElement> element = Element(window, id);
    CComPtr<IHtmlString> value;
    if (!element || element->GetAttribute(name, value.Put()) != S_OK || !value) return u"<none>";
    return value->GetWideText();
  }
  std::string Markup(CHtmlPopupWindowStandIn& window, const char16_t* id) {
    CComPtr<IHtmlElement> element = Element(window, id);
    CComPtr<IHtmlString> markup;
    if (!element || FAILED(element->GetMarkup(markup.Put(), 0)) || !markup) return "<none>";
    return markup->GetUtf8Text();
  }

  static constexpr const char* kNoFolder = "(No folder)";
  static inline const std::vector<std::pair<UINT, std::string>> kStrings = {
      {143, kNoFolder}, {163, "The vault refused the login"}, {164, "Please try again."},
      {165, "The login was not saved"}};

  CManualClockScope clock;
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  CResourcePagesScope pages;
  CUiStringsScope strings{kStrings, CResourcePagesScope::kPath};
  CKivoraInfoBarImpl* infobar = nullptr;
  std::shared_ptr<CHostScheduler> scheduler = scope.host->SharedScheduler();
  CComPtr<CPageTab> site;
  CComPtr<CHtmlPopupFactory> factory;
};
