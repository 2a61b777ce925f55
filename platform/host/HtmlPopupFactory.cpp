#include "platform/host/HtmlPopupFactory.h"

namespace {
// Opaque module handles of the library's two resource parts.
int g_libraryModules[2];
}  // namespace

HRESULT CHtmlPopupWindowStandIn::Show(HWND, const RECT* anchor, IUnknown*, UINT animation) {
  if (!anchor) return E_INVALIDARG;
  if (page_.empty()) return E_FAIL;  // nothing to show
  anchor_ = *anchor;
  animation_ = animation;
  state_ = 1;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::LoadPage(HMODULE, const char16_t* url, const HMODULE*, UINT) {
  if (!url) return E_INVALIDARG;
  page_ = url;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::SetPlacement(LONG, LONG, UINT alignment, BOOL) {
  alignment_ = alignment;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::SetEventSink(IHtmlPopupEventSink* sink) {
  sink_ = sink;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetAlignment(UINT* alignment) {
  if (!alignment) return E_POINTER;
  *alignment = alignment_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetWindowHandle(HWND* window) {
  if (!window) return E_POINTER;
  *window = state_ ? reinterpret_cast<HWND>(this) : nullptr;
  return state_ ? S_OK : E_FAIL;
}

HRESULT CHtmlPopupWindowStandIn::GetWorkArea(POINT, RECT* area) {
  if (!area) return E_POINTER;
  *area = RECT{0, 0, 1920, 1080};
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetState(UINT* state) {
  if (!state) return E_POINTER;
  *state = state_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::Activate() {
  if (!state_) return E_FAIL;
  ++activations_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::Close(BOOL, BOOL) {
  ++closes_;
  const bool wasShown = state_ != 0;
  state_ = 0;
  // The library lets go of its sink once the window is gone.
  CComPtr<IHtmlPopupEventSink> sink = std::move(sink_);
  if (sink && wasShown) sink->OnClose();
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::SetInstanceId(UINT instanceId) {
  instanceId_ = instanceId;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetDocument(IHtmlDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  return E_NOTIMPL;  // the simulator's pages have no document model yet
}

HRESULT CHtmlPopupFactory::GetModuleHandle(UINT kind, HMODULE* module) {
  if (!module) return E_POINTER;
  if (kind > 1) return E_INVALIDARG;
  *module = &g_libraryModules[kind];
  return S_OK;
}

HRESULT CHtmlPopupFactory::CreatePopupWindow(IHtmlPopupWindow** window) {
  if (!window) return E_POINTER;
  *window = nullptr;
  if (creationFails_) return E_OUTOFMEMORY;
  CComPtr<CHtmlPopupWindowStandIn> created = MakeHostObject<CHtmlPopupWindowStandIn>();
  windows_.push_back(created);
  *window = CComPtr<IHtmlPopupWindow>(created.Get()).Detach();
  return S_OK;
}
