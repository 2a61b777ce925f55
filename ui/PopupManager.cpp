/*
 * Opens, replaces and closes the popups of one tab, holding at most one of each kind. SetOwner
 * must come first, because the openers need tab_ to reach the toolbar and the page's site. Most
 * openers follow one path: take the popup factory from the plugin host, work out a rectangle from
 * the toolbar element, close the popup held before, create the new one, show it, and then activate
 * and lock it. The fill assistant differs: it is placed by the tab's own rectangle and its object
 * is used again. CloseAndReleaseAll ends it all and lets go of the tab.
 */
#include "ui/PopupManager.h"

#include "framework/CatchConvention.h"
#include "platform/win32/Format.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraUICtrlImpl.h"
#include "framework/PluginHostRef.h"
#include "framework/QvrResourceModule.h"
#include "framework/SettingsReader.h"
#include "vault/StatisticsUser.h"
#include "framework/StringUtils.h"
#include "ui/TabContext.h"
#include "framework/Trace.h"
#include "vault/VaultStats.h"
#include "platform/win32/Window.h"

namespace {

constexpr GUID kTraceId = MakeGuid("F16A3D85-0B27-4C94-AE58-3D71B9C2E0F7");
constexpr UINT kSiteKindAnchoredAtOrigin = 3;
constexpr LONG kRightToLeftWidening = 17;

enum PopupAnimation : UINT {
  ANIMATION_MAIN = 2,
  ANIMATION_SAVE_LOGIN = 2,
  ANIMATION_FILL_ASSISTANT = 8,
  ANIMATION_LOGIN_LIST = 9,
  ANIMATION_INTRO = 10
};
constexpr UINT kAlignmentAtBar = 3;

// The site window's top edge, one pixel high.
bool SiteWindowTopEdge(IPageTab* site, RECT& rect) {
  // rect is written on success only, so a caller's default survives a failure. A window at {100,
  // 50, 900, 700} gives {100, 50, 900, 51}.
  HWND window = nullptr;
  if (FAILED(site->GetWindow(&window)) || !window) return false;
  RECT area;
  if (!GetWindowRect(window, &area)) return false;
  rect = area;
  rect.bottom = rect.top + 1;
  return true;
}

template <class T>
void CloseAndRelease(CComPtr<T>& slot) {
  // The slot is emptied before Close, so code that Close calls back into finds no popup there. The
  // local reference keeps the object alive until Close has returned.
  if (CComPtr<T> popup = std::move(slot)) popup->Close(FALSE, TRUE);
}

}  // namespace

CPopupManager::CPopupManager() = default;

// Drops the references without closing anything; closing the popups is the work of
// CloseAndReleaseAll.
CPopupManager::~CPopupManager() {
  settings_.Reset();
  tab_.Reset();
  loginList_.Reset();
  main_.Reset();
  intro_.Reset();
  fillAssistant_.Reset();
  saveLogin_.Reset();
}

HRESULT CPopupManager::SetOwner(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  tab_ = tab;
  // Kept apart from tab_ so that traces can still name the instance once the tab has been
  // released.
  instanceId_ = tab->InstanceId();
  return S_OK;
}

// Gives the caller a reference of its own, or null with E_FAIL when no tab is set.
HRESULT CPopupManager::GetInstance(ITabContext** tab) {
  if (!tab) return E_POINTER;
  *tab = CComPtr<ITabContext>(tab_).Detach();
  if (*tab) return S_OK;
  KV_TRACE_ERROR(kTraceId, 11, instanceId_);
  return E_FAIL;
}

HRESULT CPopupManager::GetPopupFactory(CComPtr<IHtmlPopupFactory>& factory, UINT instanceId) {
  factory.Reset();
  if (!g_pluginHost) return E_FAIL;
  CComPtr<IHtmlPopupFactory> found;
  const HRESULT hr = g_pluginHost->GetInstanceObject(instanceId, IHtmlPopupFactory::iid, found.Out());
  // A success code other than S_OK is passed on with the factory still null, which is why the
  // callers test the pointer as well as the HRESULT.
  if (hr != S_OK) return hr;
  factory = std::move(found);
  return S_OK;
}

// Prefers the anchor's own rectangle and falls back to the top edge of the site's window. The
// callers ignore the result, having put a small default into rect beforehand.
bool CPopupManager::GetAnchorRect(IToolbarElement* anchor, IPageTab* site, RECT& rect) {
  if (!anchor || !site) {
    KV_TRACE_ERROR(kTraceId, 20, instanceId_);
    return false;
  }
  if (SUCCEEDED(anchor->GetRect(&rect))) return true;
  return SiteWindowTopEdge(site, rect);
}

// The shared path of the intro and main popups, which are anchored at the toolbar's button. A
// missing button is no failure: the top edge of the site's window takes its place.
HRESULT CPopupManager::ShowManagedPopup(CPopupKivoraBase* popup, UINT alignment, UINT animation) {
  if (!popup) return E_INVALIDARG;
  if (!tab_) return E_FAIL;
  CComPtr<IHtmlPopupFactory> factory;
  HRESULT hr = GetPopupFactory(factory, instanceId_);
  if (FAILED(hr) || !factory) {
    KV_TRACE_ERROR(kTraceId, 30, instanceId_, static_cast<uint32_t>(hr));
    return E_INVALIDARG;
  }
  CComPtr<CKivoraUICtrlImpl> toolbar;
  tab_->GetToolbar(toolbar.Put());
  if (!toolbar) return E_FAIL;
  CComPtr<IPageTab> site;
  if (FAILED(toolbar->GetToolbarSite(site.Put())) || !site) return E_FAIL;
  CComPtr<IToolbarElement> button;
  toolbar->GetKivoraButton(button.Put());

  RECT rect{0, 0, 1, 1};
  if (button) {
    GetAnchorRect(button, site, rect);
  } else {
    SiteWindowTopEdge(site, rect);  // stays {0, 0, 1, 1} when it cannot be read
  }
  ULONG kind = 0;
  site->GetSiteKind(&kind);
  BOOL rightToLeft = FALSE;
  site->GetLayoutFlag(&rightToLeft);
  // For this kind of site a corner at 0, 0 means no popup at all, and the untouched default {0, 0,
  // 1, 1} is caught by the same test. Other kinds are shown there.
  if (kind == kSiteKindAnchoredAtOrigin && rect.left == 0 && rect.top == 0) return E_FAIL;
  // Moves the right edge alone: a right edge of 200 becomes 217.
  if (rightToLeft) rect.right += kRightToLeftWidening;

  hr = popup->Show(g_kivoraResourceModule, factory, site, rect, alignment, animation, 0);
  if (SUCCEEDED(hr)) {
    popup->Activate();
    popup->SetLocked(button);
  }
  return hr;
}

HRESULT CPopupManager::OpenIntroPopup() {
  CloseAndRelease(intro_);
  intro_ = CreateFrameworkObject<CPopupKivoraIntro>(this);
  if (!intro_) return E_OUTOFMEMORY;
  return ShowManagedPopup(intro_, 2, ANIMATION_INTRO);
}

HRESULT CPopupManager::OpenMainPopup() {
  // Held until the method returns, over the test of main_, its replacement and the showing of the
  // new popup.
  CFrameworkScopedLock lock(lock_);
  if (!tab_) return E_FAIL;
  if (main_) {
    // A main popup that is still loading is left alone and the call counts as done, so repeated
    // clicks do not restart it.
    if (main_->IsLoading()) return S_OK;
    CComPtr<CPopupKivoraMain> previous = std::move(main_);
    previous->Close(FALSE, FALSE);
  }
  main_ = CreateFrameworkObject<CPopupKivoraMain>(this);
  if (!main_) return E_OUTOFMEMORY;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  tab_->GetToolbar(toolbar.Put());
  CComPtr<IPageTab> site;
  if (!toolbar || FAILED(toolbar->GetToolbarSite(site.Put())) || !site) return E_FAIL;
  BOOL rightToLeft = FALSE;
  site->GetLayoutFlag(&rightToLeft);
  // The alignment follows the layout direction: 3 for right to left, 1 otherwise.
  return ShowManagedPopup(main_, rightToLeft ? 3 : 1, ANIMATION_MAIN);
}

HRESULT CPopupManager::OpenSaveLoginPopup(const CVaultRecord& loginRecord, IToolbarElement* anchorElement) {
  if (!anchorElement) return E_INVALIDARG;
  if (!tab_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 70, [&]() -> HRESULT {
    CComPtr<IHtmlPopupFactory> factory;
    // Factory and site are fetched before the popup held is touched, so when either is missing the
    // earlier popup stays open.
    if (FAILED(GetPopupFactory(factory, instanceId_)) || !factory) return E_FAIL;
    CComPtr<IPageTab> site;
    if (!ToolbarSite(site)) return E_FAIL;
    RECT rect{10, 10, 11, 11};
    GetAnchorRect(anchorElement, site, rect);
    if (CComPtr<CPopupSaveLogin> previous = std::move(saveLogin_)) previous->Close(FALSE, FALSE);
    saveLogin_ = CreateFrameworkObject<CPopupSaveLogin>(this);
    if (!saveLogin_) return E_OUTOFMEMORY;
    // Handed over before Show, so the popup has its record by the time its page is loaded.
    saveLogin_->SetLoginRecord(loginRecord);
    const HRESULT hr = saveLogin_->Show(g_kivoraResourceModule, factory, site, rect, kAlignmentAtBar,
                                        ANIMATION_SAVE_LOGIN, 0);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 71, instanceId_, static_cast<uint32_t>(hr));
      return hr;
    }
    saveLogin_->Activate();
    saveLogin_->SetLocked(anchorElement);
    return S_OK;
  });
}

HRESULT CPopupManager::OpenLoginListMenu(IToolbarElement* anchorElement) {
  if (!anchorElement) return E_INVALIDARG;
  if (!tab_) return E_FAIL;
  CComPtr<IHtmlPopupFactory> factory;
  if (FAILED(GetPopupFactory(factory, instanceId_)) || !factory) return E_FAIL;
  CComPtr<IPageTab> site;
  if (!ToolbarSite(site)) return E_FAIL;
  RECT rect{10, 10, 11, 11};
  GetAnchorRect(anchorElement, site, rect);
  // The old menu must go before the new one is created. Its OnClose reports state 2 to the infobar
  // and the new one's constructor reports 1, so in the other order the bar could end up showing an
  // open menu as closed.
  if (CComPtr<CPopupLoginListMenu> previous = std::move(loginList_)) previous->Close(FALSE, FALSE);
  loginList_ = CreateFrameworkObject<CPopupLoginListMenu>(this);
  if (!loginList_) return E_OUTOFMEMORY;
  HRESULT hr = loginList_->Show(g_kivoraResourceModule, factory, site, rect, kAlignmentAtBar, ANIMATION_LOGIN_LIST,
                                instanceId_);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 80, instanceId_, static_cast<uint32_t>(hr));
    return hr;
  }
  // Show can succeed without there being a window, and there is then nothing to activate.
  if (!loginList_->HasWindow()) return E_UNEXPECTED;
  hr = loginList_->Activate();
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 81, instanceId_, static_cast<uint32_t>(hr));
    return hr;
  }
  loginList_->SetLocked(anchorElement);
  return S_OK;
}

// Also covers a tab that is not set: toolbar then stays null and the result is false.
bool CPopupManager::ToolbarSite(CComPtr<IPageTab>& site) {
  CComPtr<CKivoraUICtrlImpl> toolbar;
  if (tab_) tab_->GetToolbar(toolbar.Put());
  if (!toolbar || FAILED(toolbar->GetToolbarSite(site.Put())) || !site) {
    KV_TRACE_ERROR(kTraceId, 90, instanceId_);
    return false;
  }
  return true;
}

HRESULT CPopupManager::OpenFillAssistant(bool open, bool checkSetting) {
  if (!tab_) {
    KV_TRACE_ERROR(kTraceId, 40);
    return E_FAIL;
  }
  // With `open` false the call does no more than check that there is a tab.
  if (!open) return S_OK;
  if (checkSetting) {
    bool show = true;
    // The reader sets true before it tries anything, so a setting that cannot be read does not
    // keep the assistant away.
    ReadShowOnFillErrorSetting(&show);
    if (!show) return S_OK;
  }
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(tab_->GetInfoBar(infobar.Put())) || !infobar) return E_FAIL;
  infobar->HideBar(false, false);

  IPageTab* tab = tab_->TabObject();
  if (!tab) return E_FAIL;
  CComPtr<IHtmlPopupFactory> factory;
  if (FAILED(GetPopupFactory(factory, instanceId_)) || !factory) return E_FAIL;
  RECT rect;
  if (FAILED(tab->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom))) return E_FAIL;

  // Counting is a side matter: without a user id nothing is written, and a failed write is traced
  // without changing the result.
  auto countLaunch = [] {
    std::u16string sid;
    if (!GetStatisticsUserSid(sid)) return;
    const HRESULT hr = WriteStatEvent(sid, u"FILL_ASSISTANCE_LAUNCH_COUNT");
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(hr));
  };
  UINT state = 0;
  // In state 1 or 2 the assistant is taken as already up. The launch is counted, but nothing is
  // loaded or shown again and the other popups stay.
  if (fillAssistant_ && fillAssistant_->GetState(&state) >= 0 && (state == 1 || state == 2)) {
    countLaunch();
    return S_OK;
  }
  // Closes the assistant as well but leaves its object in fillAssistant_, so the next line creates
  // one only the first time or after a release.
  CloseAllPopups(false);
  if (!fillAssistant_) fillAssistant_ = CreateFrameworkObject<CPopupAutoFillAssistant>(tab_.Get(), this);
  if (!fillAssistant_) return E_OUTOFMEMORY;
  // The data is loaded before the popup is shown, so a failed load closes the assistant instead of
  // showing it without data.
  HRESULT hr = fillAssistant_->LoadData();
  if (FAILED(hr)) {
    fillAssistant_->Close(FALSE, TRUE);
    return hr;
  }
  BOOL rightToLeft = FALSE;
  tab->GetLayoutFlag(&rightToLeft);
  hr = fillAssistant_->Show(g_kivoraResourceModule, factory, tab, rect, rightToLeft ? 1 : 3,
                            ANIMATION_FILL_ASSISTANT, instanceId_);
  if (FAILED(hr)) {
    fillAssistant_->Close(FALSE, TRUE);
    return hr;
  }
  fillAssistant_->Activate();
  fillAssistantOffered = true;
  countLaunch();
  return S_OK;
}

// With keepIfLoading set, a main popup that is loading keeps the others open too. The closed
// objects stay in their members, and the intro and the login list are not touched;
// CloseAndReleaseAll deals with those.
HRESULT CPopupManager::CloseAllPopups(bool keepIfLoading) {
  if (keepIfLoading && main_ && main_->IsLoading()) {
    KV_TRACE_INFO(kTraceId, 50, instanceId_);
    return S_OK;
  }
  if (saveLogin_) saveLogin_->Close(FALSE, FALSE);
  if (fillAssistant_) fillAssistant_->Close(FALSE, FALSE);
  if (main_) main_->Close(FALSE, FALSE);
  return S_OK;
}

HRESULT CPopupManager::ReadShowOnFillErrorSetting(bool* show) {
  if (!show) return E_POINTER;
  *show = true;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 60, [&]() -> HRESULT {
    // The settings manager is fetched once and kept. After a failure it is reset, so the next call
    // tries again.
    if (!settings_) {
      const HRESULT fw = ProductSettingsManager(settings_);
      if (fw < 0 || !settings_) {
        KV_TRACE_ERROR(kTraceId, 61, static_cast<uint32_t>(fw));
        settings_.Reset();
        return E_FAIL;
      }
    }
    std::u16string sid;
    if (!GetCurrentUserSidString(sid)) return E_FAIL;
    std::optional<std::u16string> path = TryFormatWide(u"%s\\%ls", u"Dynamic\\KPX\\Settings\\Toolbar", sid);
    if (!path) return E_FAIL;
    CComPtr<ISettingsKey> key;
    // A missing key is the normal case of a setting never saved: S_OK, with the answer left at
    // true.
    if (settings_->OpenKey(path->c_str(), key.Put()) < 0 || !key) return S_OK;
    DWORD value = 1;
    // A missing value counts as 1. Only exactly 1 shows the assistant, so a stored 0 or 2 hides
    // it.
    if (key->GetDword(u"ShowPopupAssistantOnFillError", &value) < 0) value = 1;
    *show = value == 1;
    return S_OK;
  });
}

// The tab goes last because closing popups still need it: the login list's OnClose asks
// GetInstance for the tab to report its state to the infobar.
void CPopupManager::CloseAndReleaseAll() {
  CloseAndRelease(saveLogin_);
  CloseAndRelease(fillAssistant_);
  CloseAndRelease(intro_);
  CloseAndRelease(main_);
  CloseAndRelease(loginList_);
  tab_.Reset();
}
