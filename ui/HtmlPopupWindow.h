// The base of every popup: it owns the HTML library's window, is the window's event sink, closes
// the window on the page's close actions and counts those in the popup's usage telemetry.
// Concrete popups answer one interface id, the popup's own.
#pragma once

#include "framework/FrameworkObject.h"
#include "framework/UiTelemetryHelper.h"
#include "platform/host/HtmlLibrary.h"
#include "platform/host/HtmlPopupFactory.h"
#include "platform/page/PageObjects.h"

struct IKivoraPopup : IHtmlPopupEventSink {
  static constexpr IID iid = MakeGuid("AAF4AE27-B989-48AD-AD4E-BAB829686D74");
};

// The page event types the base dispatches.
constexpr UINT HTML_EVENT_CLICK = 0;
constexpr UINT HTML_EVENT_CHECK = 2;
constexpr UINT HTML_EVENT_EXTENDED = 128;

// The popup's query-interface: only its own id (or the all-zero id) answers.
HRESULT PopupQueryInterface(IKivoraPopup* popup, REFIID iid, void** out);

class CHtmlPopupWindow : public CFrameworkObject<IKivoraPopup> {
 public:
  ~CHtmlPopupWindow() override;

  HRESULT QueryInterface(REFIID iid, void** out) override { return PopupQueryInterface(this, iid, out); }

  // The library's notifications; the defaults answer 0.
  HRESULT OnDocumentComplete(IHtmlDocument*) override { return 0; }
  HRESULT OnPosition(LONG*, LONG*, LONG*, LONG*) override { return 0; }
  // Clicks on a close action close the popup; other clicks reach OnAction, check changes
  // OnCheckChange, type 128 OnExtendedEvent.
  HRESULT OnEvent(IUnknown* source, IUnknown* element, const char16_t* elementId, UINT type, uint64_t value,
                  BOOL* handled) override;
  HRESULT OnKey(IUnknown*, IUnknown*, const HtmlKeyInfo*, BOOL*) override { return 0; }
  HRESULT OnClose() override { return 0; }
  HRESULT OnNotify() override { return 0; }

  // Both hand their arguments to the window unchanged; E_FAIL without a window.
  HRESULT PassThrough1(uint64_t a, uint64_t b);
  HRESULT PassThrough2(uint64_t a, uint64_t b);
  // 1 or 2 while shown; E_UNEXPECTED without a window.
  HRESULT GetState(UINT* state);
  // The user data of the toolbar's "QVRUICTRLPOPUPWND" window: S_OK, else 0 and S_FALSE.
  HRESULT FindToolbarPopupOwner(uint32_t* value);
  // E_FAIL without a window.
  HRESULT GetWindowHandle(HWND* window);

  // Makes, loads and shows the library window at the anchor. E_INVALIDARG without a factory, a site
  // or a resource module; the factory's failure; else the window's Show.
  HRESULT Create(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site, const RECT& anchor,
                 const char16_t* pageUrl, UINT animation, UINT alignment, UINT instanceId);
  // Writes the usage telemetry, then closes the window; E_UNEXPECTED without one.
  HRESULT Close(BOOL flag1, BOOL flag2);
  bool IsVisible();
  HRESULT Activate();
  // E_FAIL without a window.
  HRESULT GetDocument(CComPtr<IHtmlDocument>& document);
  bool HasWindow() const { return window_ != nullptr; }
  CUiTelemetryHelper& Telemetry() { return telemetry_; }

 protected:
  virtual HRESULT OnAction(const char16_t*, IUnknown*, BOOL*) { return 0; }
  virtual HRESULT OnExtendedEvent(const char16_t*, IUnknown*, BOOL*) { return 0; }
  virtual HRESULT OnCheckChange(const char16_t*, IUnknown*, bool, BOOL*) { return 0; }
  IPageTab* Site() const { return site_.Get(); }
  IHtmlPopupWindow* Window() const { return window_.Get(); }

 private:
  CComPtr<IHtmlPopupWindow> window_;
  CComPtr<IPageTab> site_;
  CUiTelemetryHelper telemetry_;
};
