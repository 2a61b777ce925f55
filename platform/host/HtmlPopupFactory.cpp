/*
 * Carries a popup window through load, placement, events and close, and hands out such windows
 * from a factory. LoadPage fills the document and queues a notice, and CompleteDocument passes
 * that document to the sink if one is set by then. Show needs a page URL from LoadPage and asks
 * the sink to adjust the rectangle before it places a real window. Calls to the sink go through a
 * local reference, because the sink may call back in and replace or release the member.
 */
#include "platform/host/HtmlPopupFactory.h"

#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/Display.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/Window.h"

namespace {
// Opaque module handles of the library's two resource parts.
int g_libraryModules[2];

constexpr std::u16string_view kResourceScheme = u"res://";
constexpr char16_t kHtmlViewWindowClass[] = u"KivoraHtmlView";
// A new window's alignment is 0, and Show treats any value other than 2 or 3 as left.
enum Alignment : UINT { ALIGN_LEFT = 1, ALIGN_CENTER = 2, ALIGN_RIGHT = 3 };
}  // namespace

// The constructing thread becomes the owner, so a window made through the factory belongs to the
// thread that called CreatePopupWindow.
CHtmlPopupWindowStandIn::CHtmlPopupWindowStandIn(std::shared_ptr<CHostScheduler> scheduler)
    : scheduler_(std::move(scheduler)), owner_(std::this_thread::get_id()) {}

CHtmlPopupWindowStandIn::~CHtmlPopupWindowStandIn() {
  // DestroyWindow works only on the thread that created the window, so the last reference has to
  // go there. The sink hears no OnClose on this path.
  if (window_) DestroyWindow(window_);
}

bool CHtmlPopupWindowStandIn::OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

HRESULT CHtmlPopupWindowStandIn::Show(HWND, const RECT* anchor, IUnknown*, UINT animation) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!anchor) return E_INVALIDARG;
  if (page_.empty()) return E_FAIL;  // nothing to show
  anchor_ = *anchor;
  animation_ = animation;
  // A failed load leaves page_ set but no document, so the popup still shows, at the fallback
  // size.
  const SIZE size = document_ ? document_->PageSize() : SIZE{320, 240};
  LONG width = size.cx, height = size.cy;
  // With an anchor from 100 to 200 and a width of 320, left gives x = 100, right gives 200 - 320 =
  // -120, and centred gives 100 + (100 - 320) / 2 = -10.
  LONG x = anchor->left;
  if (alignment_ == ALIGN_RIGHT) x = anchor->right - width;
  if (alignment_ == ALIGN_CENTER) x = anchor->left + (anchor->right - anchor->left - width) / 2;
  LONG y = anchor->bottom;
  // The sink corrects the proposal before the window is placed.
  if (CComPtr<IHtmlPopupEventSink> sink = sink_) sink->OnPosition(&x, &y, &width, &height);
  // The sink's return code is not consulted; whatever it left in the four numbers is used.
  placement_ = RECT{x, y, x + width, y + height};
  // A window left from an earlier Show is reused, and the SetWindowPos below moves it to the new
  // placement.
  if (!window_) {
    RegisterPlainWindowClass(kHtmlPopupWindowClass);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHtmlPopupWindowClass, page_.c_str(), WS_POPUP, x, y, width, height,
                              nullptr, nullptr, nullptr, nullptr);
    if (!window_) return E_FAIL;
  }
  SetWindowPos(window_, HWND_TOP, x, y, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  // The page is drawn in a child view that fills the window, as the library's windows have it.
  HWND view = GetWindow(window_, GW_CHILD);
  if (!view) {
    RegisterPlainWindowClass(kHtmlViewWindowClass);
    view = CreateWindowExW(0, kHtmlViewWindowClass, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, width, height, window_,
                           nullptr, nullptr, nullptr);
  }
  // A view made by an earlier Show still has the old size, so it is fitted again each time.
  if (view) SetWindowPos(view, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  state_ = 1;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::LoadPage(HMODULE resourceModule, const char16_t* url, const HMODULE* modules,
                                          UINT count) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!url) return E_INVALIDARG;
  page_ = url;
  resourceModule_ = resourceModule;
  modules_.assign(modules, modules + (modules ? count : 0));
  // Dropped before the checks below, so a failed load leaves no document of the previous page, and
  // a notice still queued for that one no longer matches.
  document_.Reset();
  documentTold_ = false;
  const std::u16string_view text(page_);
  if (text.substr(0, kResourceScheme.size()) != kResourceScheme) {
    loadError_ = "not a resource page";
    return E_INVALIDARG;
  }
  std::optional<std::vector<uint8_t>> bytes =
      resourceModule ? LoadModuleResource(resourceModule, text.substr(kResourceScheme.size())) : std::nullopt;
  if (!bytes) {
    loadError_ = "no resource " + Utf16ToUtf8(text.substr(kResourceScheme.size()));
    return HResultFromWin32(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
  }
  document_ = CHtmlPageDocument::Load(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!document_) {
    loadError_ = "the page does not read";
    return E_FAIL;
  }
  loadError_.clear();
  if (std::shared_ptr<CHostScheduler> scheduler = scheduler_.lock()) {
    // The queued task keeps the window alive until it runs. It also holds the document, so no
    // later document can reuse its address and pass the comparison; after another LoadPage the
    // task does nothing.
    CComPtr<CHtmlPopupWindowStandIn> self(this);
    CComPtr<CHtmlPageDocument> loaded = document_;
    scheduler->Post([self, loaded] {
      if (self->document_ == loaded) self->CompleteDocument();
    });
  }
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::CompleteDocument() {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!document_ || documentTold_) return S_FALSE;
  CComPtr<IHtmlPopupEventSink> sink = sink_;
  if (!sink) return S_FALSE;
  // Set before the call so that a sink calling back in is not told twice. Without a sink the flag
  // stays false, and a later call can still deliver the notice.
  documentTold_ = true;
  CComPtr<CHtmlPageDocument> document = document_;
  return sink->OnDocumentComplete(document);
}

// The coordinates are ignored; the alignment takes effect at the next Show.
HRESULT CHtmlPopupWindowStandIn::SetPlacement(LONG, LONG, UINT alignment, BOOL rightToLeft) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  alignment_ = alignment;
  rightToLeft_ = rightToLeft;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::SetEventSink(IHtmlPopupEventSink* sink) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  sink_ = sink;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::PassThrough1(uint64_t a, uint64_t b) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  passThrough_.emplace_back(a, b);
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::PassThrough2(uint64_t a, uint64_t b) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  // The top bit marks the second method in the shared list: (5, 7) is recorded as
  // (0x8000000000000005, 7). Callers' first values need that bit clear to stay distinguishable.
  passThrough_.emplace_back(a | (uint64_t{1} << 63), b);
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetAlignment(UINT* alignment) {
  if (!alignment) return E_POINTER;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  *alignment = alignment_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetWindowHandle(HWND* window) {
  if (!window) return E_POINTER;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  *window = window_;
  // Fails before the first Show and after Close, with a null handle written.
  return window_ ? S_OK : E_FAIL;
}

HRESULT CHtmlPopupWindowStandIn::GetWorkArea(POINT point, RECT* area) {
  if (!area) return E_POINTER;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  MONITORINFO info;
  if (!GetMonitorInfoW(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &info)) return E_FAIL;
  *area = info.rcWork;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetState(UINT* state) {
  if (!state) return E_POINTER;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  *state = state_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::UpdateLayout() { return OnOwnerThread() ? S_OK : RPC_E_WRONG_THREAD; }

HRESULT CHtmlPopupWindowStandIn::Refresh(UINT) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  ++refreshes_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::Activate() {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  // Succeeds only between Show and Close, and just counts the request.
  if (!state_) return E_FAIL;
  ++activations_;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::Close(BOOL flag1, BOOL flag2) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  ++closes_;
  lastClose_ = {flag1, flag2};
  // Read before the state is cleared, because OnClose is sent only for a window that was shown.
  // The sink is released either way, so showing the window again with notifications needs a new
  // SetEventSink; the page and document remain.
  const bool wasShown = state_ != 0;
  state_ = 0;
  if (window_) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  // The library lets go of its sink once the window is gone.
  CComPtr<IHtmlPopupEventSink> sink = std::move(sink_);
  if (sink && wasShown) sink->OnClose();
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::SetInstanceId(UINT instanceId) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  instanceId_ = instanceId;
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::GetDocument(IHtmlDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  if (!document_) return E_FAIL;
  *document = CComPtr<IHtmlDocument>(document_.Get()).Detach();
  return S_OK;
}

HRESULT CHtmlPopupWindowStandIn::FireEvent(std::u16string_view elementId, UINT type, uint64_t value, BOOL* handled) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  CComPtr<IHtmlPopupEventSink> sink = sink_;
  if (!sink || !document_) return E_FAIL;
  CComPtr<CHtmlPageElement> source = document_->FindElement(elementId);
  if (!source) return E_FAIL;
  CComPtr<CHtmlPageElement> carrier = source;
  // A string_view need not end in a null character, which the sink's pointer parameter relies on.
  const std::u16string id(elementId);
  BOOL ignored = FALSE;
  BOOL& out = handled ? *handled : ignored;
  // Cleared first, so a sink that never writes it reports the event as unhandled.
  out = FALSE;
  return sink->OnEvent(source.Get(), carrier.Get(), id.c_str(), type, value, &out);
}

HRESULT CHtmlPopupWindowStandIn::FireKey(std::u16string_view elementId, UINT virtualKey, bool keyDown, BOOL* handled) {
  if (!OnOwnerThread()) return RPC_E_WRONG_THREAD;
  CComPtr<IHtmlPopupEventSink> sink = sink_;
  if (!sink || !document_) return E_FAIL;
  // Unlike FireEvent, an empty or unknown id is no error here: the sink gets the key with null
  // elements.
  CComPtr<CHtmlPageElement> element = elementId.empty() ? nullptr : document_->FindElement(elementId);
  HtmlKeyInfo key{virtualKey, keyDown ? TRUE : FALSE};
  BOOL ignored = FALSE;
  BOOL& out = handled ? *handled : ignored;
  out = FALSE;
  return sink->OnKey(element.Get(), element.Get(), &key, &out);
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
  CComPtr<CHtmlPopupWindowStandIn> created = MakeHostObject<CHtmlPopupWindowStandIn>(scheduler_);
  // The factory keeps its own reference, so a window outlives its caller's release until the
  // factory goes.
  windows_.push_back(created);
  *window = CComPtr<IHtmlPopupWindow>(created.Get()).Detach();
  return S_OK;
}
