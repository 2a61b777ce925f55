#include "ui/HtmlPopupWindow.h"

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("4E7A0C93-D21B-4F68-85A3-B9C6E1F0472D");
constexpr UINT kEventClick = 0;
constexpr UINT kEventExtended = 128;
}  // namespace

CHtmlPopupWindow::~CHtmlPopupWindow() = default;

HRESULT CHtmlPopupWindow::OnEvent(IUnknown*, IUnknown* element, const char16_t* elementId, UINT type, uint64_t,
                                  BOOL* handled) {
  if (type == kEventExtended) return OnExtendedEvent(elementId, element, handled);
  if (type == kEventClick) return OnAction(elementId, element, handled);
  return 0;
}

HRESULT CHtmlPopupWindow::Create(HMODULE resourceModule, IHtmlPopupFactory* factory, IPageTab* site,
                                 const RECT& anchor, const char16_t* pageUrl, UINT animation, UINT alignment,
                                 UINT instanceId) {
  if (!factory || !site || !resourceModule || !pageUrl) return E_INVALIDARG;
  if (window_) {
    KV_TRACE_INFO(kTraceId, 10);
    window_->Close(FALSE, FALSE);
    window_.Reset();
  }
  CComPtr<IHtmlPopupWindow> window;
  HRESULT hr = factory->CreatePopupWindow(window.Put());
  if (FAILED(hr)) return hr;
  if (!window) return E_FAIL;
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
  window_ = window;
  HWND hostWindow = nullptr;
  site->GetWindow(&hostWindow);
  RECT copy = anchor;
  return window->Show(hostWindow, &copy, site, animation);
}

HRESULT CHtmlPopupWindow::Close(BOOL flag1, BOOL flag2) {
  if (!window_) return E_UNEXPECTED;
  CComPtr<IHtmlPopupWindow> window = window_;  // the library calls OnClose from inside
  return window->Close(flag1, flag2);
}

bool CHtmlPopupWindow::IsVisible() {
  UINT state = 0;
  return window_ && window_->GetState(&state) >= 0 && (state == 1 || state == 2);
}

HRESULT CHtmlPopupWindow::GetState(UINT* state) {
  if (!state) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  window_->GetState(state);
  return 0;
}

HRESULT CHtmlPopupWindow::Activate() { return window_ ? window_->Activate() : E_UNEXPECTED; }
