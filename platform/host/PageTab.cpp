/*
 * Simulates a browser tab: it owns the current document, an optional real window with a drop
 * target, and the infobar, toolbar, popup and status objects that QueryInterface hands out.
 * Loading a page swaps the document and closes the earlier one. Navigations and redirects are only
 * recorded and load nothing. The tab can show its own window or refer to windows supplied from
 * outside, which it does not destroy.
 */
#include "platform/host/PageTab.h"

#include "platform/win32/Window.h"

namespace {

constexpr char16_t kTabWindowClass[] = u"KivoraHostTab";

HWND CreateTabWindow(const PageRect& rect) {
  RegisterPlainWindowClass(kTabWindowClass);
  return CreateWindowExW(0, kTabWindowClass, nullptr, WS_OVERLAPPED | WS_VISIBLE, rect.left, rect.top,
                         rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

CPageTab::CPageTab(UINT instanceId, std::shared_ptr<CHostScheduler> scheduler)
    : instanceId_(instanceId), scheduler_(std::move(scheduler)) {
  // Creates the infobar and toolbar, which QueryInterface uses without a null check.
  SetUiPageKind(0);
  popups_ = MakeHostObject<CHtmlPopupFactory>(scheduler_);
  pageStatus_ = MakeHostObject<CPageStatus>();
}

CPageTab::~CPageTab() {
  Close();
  CloseOwnWindow();
}

void CPageTab::CloseOwnWindow() {
  if (!ownWindow_) return;
  // The order matters: the registration is revoked while the window still exists, and the target
  // forgets the tab because others may still hold a reference to it. The target is set whenever
  // the window is, as OpenWindow creates both.
  RevokeDragDrop(ownWindow_);
  dropTarget_->Detach();
  dropTarget_.Reset();
  // The member is cleared before DestroyWindow runs, so messages sent during destruction find no
  // own window.
  DestroyWindow(std::exchange(ownWindow_, nullptr));
}

void CPageTab::SetWindows(HWND window, HWND positionWindow) {
  // Windows from outside replace the tab's own one, which is then destroyed; passing the own
  // window back keeps it.
  if (ownWindow_ && window != ownWindow_) CloseOwnWindow();
  window_ = window;
  positionWindow_ = positionWindow;
}

// A repeated call returns the same window and makes it current again. If creation fails, the
// present handles stay and null is returned.
HWND CPageTab::OpenWindow() {
  if (!ownWindow_) {
    ownWindow_ = CreateTabWindow(rect_);
    if (ownWindow_) {
      dropTarget_ = MakeHostObject<CPageDropTarget>(this);
      RegisterDragDrop(ownWindow_, dropTarget_);
    }
  }
  if (ownWindow_) window_ = positionWindow_ = ownWindow_;
  return ownWindow_;
}

void CPageTab::SetRect(const PageRect& rect) {
  rect_ = rect;
  // A window from outside is not moved; then only the stored rectangle changes, which GetRect
  // reports and a later OpenWindow uses.
  if (ownWindow_)
    SetWindowPos(ownWindow_, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Makes new objects, so a client advised on the earlier infobar is not carried over and pointers
// must be fetched again.
void CPageTab::SetUiPageKind(UINT kind) {
  infobar_ = MakeHostObject<CInfobarHost>(kind, scheduler_);
  toolbar_ = MakeHostObject<CToolbarPage>(kind, scheduler_);
}

HRESULT CPageTab::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // Checked first, so a withdrawn interface is refused even when one of the objects below could
  // supply it.
  for (const GUID& id : withdrawn_)
    if (id == iid) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
  // The Chrome page of the tab comes from its current document.
  if (iid == IChromePageObject::iid) {
    *out = nullptr;
    return document_ ? document_->QueryInterface(iid, out) : E_NOINTERFACE;
  }
  if (iid == IInfobarHost::iid) return infobar_->QueryInterface(iid, out);
  if (iid == IToolbarPage::iid) return toolbar_->QueryInterface(iid, out);
  if (iid == IHtmlPopupFactory::iid) return popups_->QueryInterface(iid, out);
  if (iid == IHostPageStatus::iid) return pageStatus_->QueryInterface(iid, out);
  return CHostObject::QueryInterface(iid, out);
}

CComPtr<CPageDocument> CPageTab::LoadPage(const PageDescription& page) {
  CComPtr<CPageDocument> document = CPageDocument::Create(scheduler_, page);
  if (document) SetDocument(document);
  return document;
}

void CPageTab::SetDocument(CComPtr<CPageDocument> document) {
  // The new document is in place before the old one closes, so code run by that close already sees
  // the new one. Setting the same document again does not close it.
  CComPtr<CPageDocument> previous = std::move(document_);
  document_ = std::move(document);
  if (previous && previous != document_) previous->Close();
}

void CPageTab::Close() { SetDocument(nullptr); }

HRESULT CPageTab::GetPageUrl(BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  // No document is not an error here: the caller gets S_FALSE, which SUCCEEDED accepts, and a null
  // URL.
  if (!document_) return S_FALSE;
  return document_->GetUrl(url);
}

HRESULT CPageTab::GetSiteKind(ULONG* kind) {
  if (!kind) return E_POINTER;
  *kind = siteKind_;
  return S_OK;
}

HRESULT CPageTab::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  // The handle is written in either case, so a failing call leaves null in it.
  return window_ ? S_OK : E_FAIL;
}

HRESULT CPageTab::GetPositionWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = positionWindow_;
  return positionWindow_ ? S_OK : E_FAIL;
}

HRESULT CPageTab::GetLayoutFlag(BOOL* rightToLeft) {
  if (!rightToLeft) return E_POINTER;
  *rightToLeft = rightToLeft_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CPageTab::Navigate(const char16_t* url, ULONG mode, ULONG, ULONG, ULONG) {
  if (!url || !*url) return E_INVALIDARG;
  // Modes other than 0 and 2 are refused and leave no record.
  if (mode != 0 && mode != 2) return E_INVALIDARG;
  navigations_.push_back({url, mode});
  return S_OK;
}

HRESULT CPageTab::GetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) {
  if (!left || !top || !right || !bottom) return E_POINTER;
  *left = rect_.left;
  *top = rect_.top;
  *right = rect_.right;
  *bottom = rect_.bottom;
  return S_OK;
}

HRESULT CPageTab::GetDocument(IPageDocument** document) {
  if (!document) return E_POINTER;
  *document = CComPtr<IPageDocument>(document_.Get()).Detach();
  return *document ? S_OK : E_FAIL;
}

HRESULT CPageTab::IsFeatureEnabled(ULONG feature, BOOL* enabled) {
  if (!enabled) return E_POINTER;
  // A feature that was never set reads as off, with S_OK.
  auto it = features_.find(feature);
  *enabled = it != features_.end() && it->second ? TRUE : FALSE;
  return S_OK;
}

HRESULT CPageTab::SetFeature(ULONG feature, BOOL enabled) {
  features_[feature] = enabled != FALSE;
  return S_OK;
}

HRESULT CPageTab::GetBrowserVersion(LONG* major, LONG* minor) {
  if (!major || !minor) return E_POINTER;
  *major = major_;
  *minor = minor_;
  return S_OK;
}

HRESULT CPageTab::PrepareRedirect() {
  ++prepareRedirects_;
  return S_OK;
}

HRESULT CPageTab::Redirect(const char16_t* url, ULONG, ULONG) {
  if (!url || !*url) return E_INVALIDARG;
  redirects_.emplace_back(url);
  return S_OK;
}

// Rewrites the caller's string in place, putting the resource location where the scheme stands.
// With the location "x:/", "qvrres:a qvrres:b" becomes "x:/a x:/b".
HRESULT CPageTab::ResolveResourceUrl(BSTR* url) {
  if (!url || !*url) return E_INVALIDARG;
  if (resourceLocation_.empty()) return E_FAIL;
  static constexpr std::u16string_view kScheme = u"qvrres:";
  std::u16string text(*url, SysStringLen(*url));
  // The search goes on behind the inserted text, at index 3 after the first replacement in that
  // example, so a location that itself contains the scheme cannot loop forever.
  for (size_t at = text.find(kScheme); at != std::u16string::npos; at = text.find(kScheme, at + resourceLocation_.size()))
    text.replace(at, kScheme.size(), resourceLocation_);
  CComBSTR resolved(text);
  // The new string exists before the old one is freed, so on failure the caller still owns an
  // intact URL.
  if (!resolved) return E_OUTOFMEMORY;
  SysFreeString(*url);
  *url = resolved.Detach();
  return S_OK;
}
