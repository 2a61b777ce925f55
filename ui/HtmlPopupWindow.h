// The base of every popup: it owns the HTML library's window, is the window's event sink and
// closes the window when asked. Concrete popups answer one interface id, the popup's own.
#pragma once

#include "framework/FrameworkObject.h"
#include "platform/host/HtmlPopupFactory.h"
#include "platform/page/PageObjects.h"

struct IKivoraPopup : IHtmlPopupEventSink {
  static constexpr IID iid = MakeGuid("AAF4AE27-B989-48AD-AD4E-BAB829686D74");
};

class CHtmlPopupWindow : public CFrameworkObject<IKivoraPopup> {
 public:
  ~CHtmlPopupWindow() override;

  // The library's notifications; the defaults answer 0.
  HRESULT OnDocumentComplete(IHtmlDocument*) override { return 0; }
  HRESULT OnPosition(LONG*, LONG*, LONG*, LONG*) override { return 0; }
  HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                  BOOL* handled) override;
  HRESULT OnKey(IUnknown*, IUnknown*, const HtmlKeyInfo*, BOOL*) override { return 0; }
  HRESULT OnClose() override { return 0; }
  HRESULT OnNotify() override { return 0; }

  // Makes, loads and shows the library window at the anchor. E_INVALIDARG without a factory, a site
  // or a resource module; the factory's failure; else the window's Show.
  HRESULT Create(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site, const RECT& anchor,
                 const char16_t* pageUrl, UINT animation, UINT alignment, UINT instanceId);
  // E_UNEXPECTED without a window.
  HRESULT Close(BOOL flag1, BOOL flag2);
  bool IsVisible();
  // 1 or 2 while shown; E_UNEXPECTED without a window.
  HRESULT GetState(UINT* state);
  HRESULT Activate();
  bool HasWindow() const { return window_ != nullptr; }

 protected:
  virtual HRESULT OnAction(const char16_t*, IUnknown*, BOOL*) { return 0; }
  virtual HRESULT OnExtendedEvent(const char16_t*, IUnknown*, BOOL*) { return 0; }

 private:
  CComPtr<IHtmlPopupWindow> window_;
  CComPtr<IPageTab> site_;
};
