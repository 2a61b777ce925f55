// The host's object for one browser tab: its current page document, its window and placement, the
// browser's own features and version, and a record of the navigations the plug-in asked for.
// In a Chrome tab it also hands out the page's IChromePageObject. The tab's other host objects (its
// infobar band, toolbar page, popup factory and page status) are found through it by interface id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/host/FormSubmitSide.h"
#include "platform/host/HostScheduler.h"
#include "platform/host/HtmlPopupFactory.h"
#include "platform/host/InfobarHost.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageDocument.h"
#include "platform/page/PageObjects.h"
#include "platform/host/PageDropTarget.h"
#include "platform/host/PageStatus.h"
#include "platform/host/ToolbarPage.h"

class CPageTab : public CHostObject<IPageTab, IFormSubmitSide> {
 public:
  CPageTab(UINT instanceId, std::shared_ptr<CHostScheduler> scheduler);
  ~CPageTab() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;

  HRESULT GetPageUrl(BSTR* url) override;
  HRESULT GetSiteKind(ULONG* kind) override;
  HRESULT GetWindow(HWND* window) override;
  HRESULT GetPositionWindow(HWND* window) override;
  HRESULT GetLayoutFlag(BOOL* rightToLeft) override;
  HRESULT Navigate(const char16_t* url, ULONG mode, ULONG, ULONG, ULONG) override;
  HRESULT GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) override;
  HRESULT GetDocument(IPageDocument** document) override;
  HRESULT IsFeatureEnabled(ULONG feature, BOOL* enabled) override;
  HRESULT SetFeature(ULONG feature, BOOL enabled) override;
  HRESULT GetBrowserVersion(LONG* major, LONG* minor) override;
  HRESULT PrepareRedirect() override;
  HRESULT Redirect(const char16_t* url, ULONG, ULONG) override;
  HRESULT ResolveResourceUrl(BSTR* url) override;
  // IFormSubmitSide
  HRESULT GetCurrentDocument(IPageDocument** document) override { return GetDocument(document); }

  UINT InstanceId() const { return instanceId_; }
  CInfobarHost& Infobar() { return *infobar_; }
  CToolbarPage& Toolbar() { return *toolbar_; }
  CHtmlPopupFactory& PopupFactory() { return *popups_; }
  CPageStatus& PageStatus() { return *pageStatus_; }
  // The browser's page kind for the infobar and toolbar (0 IE, 1 Firefox, 2 Chrome); set before
  // the plug-in starts. Companions the plug-in must not find can be withdrawn (tests).
  void SetUiPageKind(UINT kind);
  void WithdrawObject(REFIID iid) { withdrawn_.push_back(iid); }
  // Builds a document from the description and makes it the tab's page (the old one is closed).
  // Null when the description is too deep or too large.
  CComPtr<CPageDocument> LoadPage(const PageDescription& page);
  void SetDocument(CComPtr<CPageDocument> document);
  CPageDocument* Document() const { return document_.Get(); }
  void Close();

  void SetSiteKind(ULONG kind) { siteKind_ = kind; }
  // Windows set here replace the tab's own window, when it has one.
  void SetWindows(HWND window, HWND positionWindow);
  // Gives the tab a window of its own (class "KivoraHostTab", at the tab's rectangle, moved with
  // it, destroyed with the tab) as its window and positioning window; the tab has none at first.
  // Text dropped on that window goes into the page's text input under the drop point.
  HWND OpenWindow();
  void SetRightToLeftLayout(bool rightToLeft) { rightToLeft_ = rightToLeft; }
  void SetRect(const PageRect& rect);
  void SetBrowserVersion(LONG major, LONG minor) { major_ = major, minor_ = minor; }
  // What "qvrres:" stands for; without one, ResolveResourceUrl fails.
  void SetResourceLocation(std::u16string location) { resourceLocation_ = std::move(location); }

  struct Navigation {
    std::u16string url;
    ULONG mode;  // 0 this tab, 2 a new tab
  };
  const std::vector<Navigation>& Navigations() const { return navigations_; }
  const std::vector<std::u16string>& Redirects() const { return redirects_; }
  ULONG PrepareRedirectCount() const { return prepareRedirects_; }

 private:
  void CloseOwnWindow();

  UINT instanceId_;
  std::shared_ptr<CHostScheduler> scheduler_;
  CComPtr<CInfobarHost> infobar_;
  CComPtr<CToolbarPage> toolbar_;
  CComPtr<CHtmlPopupFactory> popups_;
  CComPtr<CPageStatus> pageStatus_;
  std::vector<GUID> withdrawn_;
  CComPtr<CPageDocument> document_;
  ULONG siteKind_ = 1;
  HWND window_ = nullptr;
  HWND positionWindow_ = nullptr;
  HWND ownWindow_ = nullptr;
  CComPtr<CPageDropTarget> dropTarget_;
  bool rightToLeft_ = false;
  PageRect rect_;
  LONG major_ = 1, minor_ = 0;
  std::map<ULONG, bool> features_;
  std::u16string resourceLocation_;
  std::vector<Navigation> navigations_;
  std::vector<std::u16string> redirects_;
  ULONG prepareRedirects_ = 0;
};
