/*
 * Drives one library window on behalf of a popup. Create gets the window from the factory, loads
 * the page, registers this object as the event sink and shows the window. Page events then arrive
 * at OnEvent, which handles close actions itself and hands the rest to the virtual handlers of the
 * concrete popup. window_ is set by Create and kept after Close, so having a window does not mean
 * that it is visible.
 */
#include "ui/HtmlPopupWindow.h"

#include "framework/Trace.h"
#include "platform/win32/Window.h"

namespace {
constexpr GUID kTraceId = MakeGuid("4E7A0C93-D21B-4F68-85A3-B9C6E1F0472D");
constexpr std::u16string_view kClosePrefix = u"kvstlb_close";

// Ignores the case of ASCII letters and whatever follows the prefix: "KVSTLB_Close_top" matches,
// "kvstlb_clos" is too short and does not.
bool StartsWithClosePrefix(std::u16string_view action) {
  if (action.size() < kClosePrefix.size()) return false;
  for (size_t i = 0; i < kClosePrefix.size(); ++i) {
    char16_t c = action[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kClosePrefix[i]) return false;
  }
  return true;
}

CComPtr<IHtmlElement> AsElement(IUnknown* element) {
  CComPtr<IHtmlElement> out;
  if (element) element->QueryInterface(IHtmlElement::iid, out.Out());
  return out;
}
}  // namespace

HRESULT PopupQueryInterface(IKivoraPopup* popup, REFIID iid, void** out) {
  if (!out) return FW_E_INVALIDARG;
  if (iid.IsNull() || iid == IKivoraPopup::iid) {
    // The reference taken here belongs to the caller, who must release it.
    popup->AddRef();
    *out = popup;
    return FW_S_OK;
  }
  *out = nullptr;
  return FW_E_NOINTERFACE;
}

CHtmlPopupWindow::~CHtmlPopupWindow() = default;  // unwritten telemetry is discarded

HRESULT CHtmlPopupWindow::OnEvent(IUnknown*, IUnknown* element, const char16_t* elementId, UINT type, uint64_t,
                                  BOOL* handled) {
  if (type == HTML_EVENT_EXTENDED) return OnExtendedEvent(elementId, element, handled);
  if (type == HTML_EVENT_CLICK) {
    // An element without the attribute leaves this empty, which is no close action, so the click
    // goes on to OnAction.
    std::u16string action;
    if (CComPtr<IHtmlElement> carrier = AsElement(element)) {
      CComPtr<IHtmlString> text;
      if (carrier->GetAttribute("action", text.Put()) == S_OK && text && text->GetWideText())
        action = text->GetWideText();
    }
    if (StartsWithClosePrefix(action)) {
      // Recorded before Close, because Close flushes the telemetry, and with the full action text
      // rather than just the prefix.
      telemetry_.RecordHit(action.c_str());
      Close(FALSE, FALSE);
      if (handled) *handled = TRUE;
      return 0;
    }
    return OnAction(elementId, element, handled);
  }
  if (type == HTML_EVENT_CHECK && element) {
    CComPtr<IHtmlElement> checked = AsElement(element);
    if (!checked) return E_NOINTERFACE;
    UINT flags = 0;
    const HRESULT hr = checked->GetStateFlags(&flags);
    if (FAILED(hr)) return hr;
    return OnCheckChange(elementId, element, (flags & HTML_STATE_CHECKED) != 0, handled);
  }
  return 0;
}

HRESULT CHtmlPopupWindow::PassThrough1(uint64_t a, uint64_t b) { return window_ ? window_->PassThrough1(a, b) : E_FAIL; }
HRESULT CHtmlPopupWindow::PassThrough2(uint64_t a, uint64_t b) { return window_ ? window_->PassThrough2(a, b) : E_FAIL; }

HRESULT CHtmlPopupWindow::GetState(UINT* state) {
  if (!state) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  window_->GetState(state);
  return 0;
}

HRESULT CHtmlPopupWindow::FindToolbarPopupOwner(uint32_t* value) {
  if (!value) return E_POINTER;
  // The window in question: "Menus and message boxes" makes it; we only read its user data.
  if (HWND owner = FindWindowW(u"QVRUICTRLPOPUPWND", nullptr)) {
    *value = static_cast<uint32_t>(GetWindowLongPtrW(owner, GWLP_USERDATA));
    // S_OK means that the window exists; its user data may still be 0.
    return S_OK;
  }
  *value = 0;
  return S_FALSE;
}

HRESULT CHtmlPopupWindow::GetWindowHandle(HWND* window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  return window_ ? window_->GetWindowHandle(window) : E_FAIL;
}

HRESULT CHtmlPopupWindow::Create(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site,
                                 const RECT& anchor, const char16_t* pageUrl, UINT animation, UINT alignment,
                                 UINT instanceId) {
  if (!factory || !site || !resourceModule || !pageUrl) return E_INVALIDARG;
  // A popup holds one window at a time, so an earlier one is closed first. The call goes to the
  // window directly and so does not flush the telemetry as Close would.
  if (window_) {
    KV_TRACE_INFO(kTraceId, 10);
    window_->Close(FALSE, FALSE);
    window_.Reset();
  }
  CComPtr<IHtmlPopupWindow> window;
  HRESULT hr = factory->CreatePopupWindow(window.Put());
  if (FAILED(hr)) return hr;
  if (!window) return E_FAIL;
  // A slot the factory does not fill stays null.
  HMODULE modules[3] = {};
  factory->GetModuleHandle(1, &modules[0]);
  factory->GetModuleHandle(0, &modules[1]);
  modules[2] = GetModuleInstance();
  window->LoadPage(resourceModule, pageUrl, modules, 3);  // completion is told by OnDocumentComplete
  site_ = site;
  BOOL rightToLeft = TRUE;
  site->GetLayoutFlag(&rightToLeft);
  window->SetPlacement(0, 0, alignment, rightToLeft);
  window->SetEventSink(this);
  window->SetInstanceId(instanceId);
  // Set before Show, so that callbacks arriving during it find the window; it stays set even when
  // Show fails.
  window_ = window;
  HWND hostWindow = nullptr;
  site->GetWindow(&hostWindow);
  // Show takes a writable rectangle; the copy keeps the caller's anchor unchanged.
  RECT copy = anchor;
  return window->Show(hostWindow, &copy, site, animation);
}

HRESULT CHtmlPopupWindow::Close(BOOL flag1, BOOL flag2) {
  telemetry_.Flush();
  if (!window_) return E_UNEXPECTED;
  CComPtr<IHtmlPopupWindow> window = window_;  // the library calls OnClose from inside
  return window->Close(flag1, flag2);
}

bool CHtmlPopupWindow::IsVisible() {
  HWND handle = nullptr;
  // A window object that gives no handle counts as not visible.
  return window_ && window_->GetWindowHandle(&handle) >= 0 && handle && IsWindowVisible(handle);
}

HRESULT CHtmlPopupWindow::Activate() { return window_ ? window_->Activate() : E_UNEXPECTED; }

HRESULT CHtmlPopupWindow::GetDocument(CComPtr<IHtmlDocument>& document) {
  // Cleared first, so that a failure does not leave the caller holding an earlier document.
  document.Reset();
  if (!window_) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_FAIL;
  }
  return window_->GetDocument(document.Put());
}
