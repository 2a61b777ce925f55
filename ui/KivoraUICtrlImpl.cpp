/*
 * Runs the toolbar button of one tab: its attributes, its menu and popups, and the infobar offered
 * after a page or vault change. Clicks are handled at once, while vault and page-result events are
 * posted through the timer client and return in RunMessage, which refreshes the button or hands a
 * request to OnUpdateRequest. lock_ covers the tab, the page and the button state; queueLock_
 * covers the pending requests and the posts that must not outlive the connection. Uninitialize
 * takes queueLock_ inside lock_, so code that holds queueLock_ must not ask for lock_. Initialize
 * makes the connections and Uninitialize undoes them.
 */
#include "ui/KivoraUICtrlImpl.h"

#include <string_view>

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ObjectFactory.h"
#include "ui/ContextMenu.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "ui/KivoraInfoBarImpl.h"
#include "framework/KivoraSettings.h"
#include "framework/PluginHostRef.h"
#include "ui/PopupManager.h"
#include "framework/QvrResourceModule.h"
#include "vault/SiteLists.h"
#include "ui/TabContext.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("C3E81B5F-2A96-4D07-9F4C-6B15D8E03A72");

constexpr std::u16string_view kMainButton = u"idKivoraButton";
constexpr std::u16string_view kAssistButton = u"idKivoraAssistButton";
constexpr UINT kInFillMs = 950;
constexpr UINT kInFillMsSiteKind2 = 1100;
// One common bit makes the page active and lets OnUpdateRequest ask for a bar. Flags of 0x02 do;
// 0x40 alone does not, as that bit is missing from 0x1BE.
constexpr DWORD kActivePageTypes = 0x1BE;

bool BeginsWithIgnoringCase(std::u16string_view id, std::u16string_view prefix) {
  // The length is tested first, so an id shorter than the prefix never matches. An id with a
  // suffix, such as "idKivoraButton2", still counts as the main button.
  return id.size() >= prefix.size() && WideEqualsIgnoreCase(id.substr(0, prefix.size()), prefix);
}

// The page sees two spellings: "infillmode" is written in lower case, the other yes-or-no
// attributes with a capital.
const char16_t* YesNo(bool value, bool capital = true) {
  if (capital) return value ? u"Yes" : u"No";
  return value ? u"yes" : u"no";
}

struct ToolbarPages {
  const char16_t* first;
  const char16_t* second;
};
// Indexed by the page kind that GetToolbarPage receives, so the order of the rows matters.
constexpr ToolbarPages kPages[] = {{u"kvdToolbarIE.html", u"kvdToolbarIE_SF.html"},
                                   {u"kvdToolbarFF.XUL", u"kvdToolbarFF.XUL"},
                                   {u"kvdToolbarChrome.html", u"kvdToolbarChrome.html"}};

}  // namespace

CKivoraUICtrlImpl::CKivoraUICtrlImpl(UINT instanceId) : instanceId_(instanceId), timerClient_(this, GetUnknown()) {
  // Makes the model report a closed menu to OnMenuClosed, which restores the button's title.
  menuModel_.SetOwner(this);
}

CKivoraUICtrlImpl::~CKivoraUICtrlImpl() {
  // The set owns requests whose message never arrived; whatever Uninitialize has not already taken
  // out is freed here.
  for (ToolbarUpdateRequest* request : pendingRequests_) delete request;
}

HRESULT CreateKivoraUICtrl(UINT instanceId, ITabContext* tab, CKivoraUICtrlImpl** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (instanceId == 0 || !tab) return E_INVALIDARG;
  CComPtr<CKivoraUICtrlImpl> controller = CreateFrameworkObject<CKivoraUICtrlImpl>(instanceId);
  if (!controller) return E_OUTOFMEMORY;
  const HRESULT hr = controller->Initialize(tab);
  if (FAILED(hr)) {
    // Initialize can stop halfway, with the page already advised or the listener set. Uninitialize
    // undoes whichever steps were done before the last reference goes.
    controller->Uninitialize();
    return hr;
  }
  *out = controller.Detach();
  return S_OK;
}

HRESULT CKivoraUICtrlImpl::Initialize(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  tab_ = tab;
  menuOpen_ = 0;
  activePage_ = 0;
  // Steps whose object is already there are skipped, so a repeated call does not advise the page
  // twice.
  if (!page_) {
    if (!g_pluginHost) return E_FAIL;
    HRESULT hr = g_pluginHost->GetInstanceObject(instanceId_, IToolbarPage::iid, page_.Out());
    if (FAILED(hr)) return hr;
    if (!page_) return E_FAIL;
    hr = page_->Advise(TOOLBAR_ADVISE_KIND, this);
    if (FAILED(hr)) {
      ReportFrameworkError(hr, "KivoraUICtrlImpl.cpp:Advise");
      // Forgotten again because the page did not take the subscription: Uninitialize must not
      // withdraw it, and another Initialize starts over.
      page_.Reset();
      return hr;
    }
    if (FAILED(timerClient_.Connect(instanceId_))) return E_FAIL;
  }
  tab->SetPageResultsListener(this, false);
  // Not fatal: OnKivoraButton and OnUpdateRequest both try the registration again.
  if (!watcherRegistered_ && !RegisterWatcher()) KV_TRACE_ERROR(kTraceId, 10, instanceId_);
  if (!site_) {
    const HRESULT hr = tab->GetHostInstanceObject(site_.Put(), instanceId_);
    if (FAILED(hr) || !site_) {
      ReportFrameworkError(FAILED(hr) ? hr : E_FAIL, "KivoraUICtrlImpl.cpp:GetHostInstanceObject");
      site_.Reset();
      // A call that succeeds without delivering a site is reported as E_FAIL, so S_OK always means
      // that site_ is set.
      return FAILED(hr) ? hr : E_FAIL;
    }
    site_->GetSiteKind(&siteKind_);
    // The model keeps the site uncounted and relies on the reference in site_.
    menuModel_.Attach(tab, site_);
  }
  return S_OK;
}

HRESULT CKivoraUICtrlImpl::Uninitialize() {
  // Before the lock: the removal waits for a watcher call in flight, which waits for the lock.
  watcher_.RemoveListener(this);
  CFrameworkScopedLock lock(lock_);
  std::set<ToolbarUpdateRequest*> dropped;
  {
    // Posters on other threads hold the queue lock across their post: the queue ends and its
    // records go at once.
    std::lock_guard<std::mutex> guard(queueLock_);
    // Done under the queue lock: PostToQueue tests the connection and posts under the same lock,
    // so no post can slip in between its test and the unregistering.
    if (timerClient_.IsConnected()) {
      if (inFillTimer_) timerClient_.StopTimer(inFillTimer_);
      inFillTimer_ = 0;
      timerClient_.Unregister();
    }
    dropped.swap(pendingRequests_);
  }
  for (ToolbarUpdateRequest* request : dropped) delete request;
  // Moved out of the member first, so a call that comes back in during the removal already finds
  // no tab.
  if (CComPtr<ITabContext> tab = std::move(tab_)) tab->SetPageResultsListener(this, true);
  if (CComPtr<IToolbarPage> page = std::move(page_)) {
    const HRESULT hr = page->Unadvise(this);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 11, instanceId_, static_cast<uint32_t>(hr));
  }
  // Must come before the site is released, because the model's pointer to it is uncounted.
  menuModel_.Attach(nullptr, nullptr);
  site_.Reset();
  watcherRegistered_ = 0;
  return S_OK;
}

bool CKivoraUICtrlImpl::RegisterWatcher() {
  watcherRegistered_ = watcher_.AddListener(this) ? 1 : 0;
  return watcherRegistered_ != 0;
}

// The copy of site_ adds a reference that Detach passes on, so the caller has to release the
// result. Without a site the result is null and the call fails.
HRESULT CKivoraUICtrlImpl::GetToolbarSite(IPageTab** site) {
  if (!site) return E_POINTER;
  *site = CComPtr<IPageTab>(site_).Detach();
  return *site ? S_OK : E_FAIL;
}

HRESULT CKivoraUICtrlImpl::GetKivoraButton(IToolbarElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!page_) return E_FAIL;
  // data() may serve as a C string here only because the view covers a whole literal, with its
  // terminating zero behind it.
  return page_->GetElementById(kMainButton.data(), element);
}

HRESULT CKivoraUICtrlImpl::RefreshVaultState() {
  ClearCachedVaultState();
  GetVaultState(true);
  // The event returns through RunMessage and OnUpdateRequest, where it closes the popups and ends
  // in a refresh without offering a bar.
  return PostToQueue(TOOLBAR_MSG_VAULT_EVENT, TOOLBAR_UPDATE_VAULT_REREAD, false);
}

HRESULT CKivoraUICtrlImpl::PostToQueue(UINT message, uint64_t param, bool flag) {
  std::lock_guard<std::mutex> guard(queueLock_);
  // Tested under the lock that Uninitialize holds while it disconnects; after that, posts from
  // other threads fail here.
  if (!timerClient_.IsConnected()) return E_FAIL;
  return timerClient_.Post(message, param, flag);
}

void CKivoraUICtrlImpl::WriteInFillMode(bool inFill) {
  CComPtr<IToolbarElement> button;
  if (FAILED(GetKivoraButton(button.Put())) || !button) return;
  if (FAILED(button->SetAttribute(u"infillmode", YesNo(inFill, false)))) KV_TRACE_ERROR(kTraceId, 20, instanceId_);
}

HRESULT CKivoraUICtrlImpl::SetInFillMode(bool inFill, bool delayed) {
  // A delayed change replaces the one still waiting, and an immediate "no" cancels it. An
  // immediate "yes" leaves the timer alone, so a "no" scheduled earlier still arrives.
  if ((delayed || !inFill) && inFillTimer_ != 0) {
    timerClient_.StopTimer(inFillTimer_);
    inFillTimer_ = 0;
  }
  if (delayed) {
    // The wanted mode travels as the message's parameter, 1 or 0. Turning the mode off with a
    // delay therefore writes "no" after 950 ms, or after 1100 ms on site kind 2.
    timerClient_.StartTimer(TOOLBAR_MSG_IN_FILL, inFill ? 1 : 0, siteKind_ == 2 ? kInFillMsSiteKind2 : kInFillMs,
                            &inFillTimer_);
    return S_OK;
  }
  WriteInFillMode(inFill);
  return S_OK;
}

HRESULT CKivoraUICtrlImpl::PostUpdate(BYTE kind, DWORD event, BYTE hideBar, BYTE responderFlag) {
  ToolbarUpdateRequest* request = new (std::nothrow) ToolbarUpdateRequest{kind, event, hideBar, responderFlag};
  if (!request) return E_OUTOFMEMORY;
  std::lock_guard<std::mutex> guard(queueLock_);
  pendingRequests_.insert(request);  // before the post: the handler looks for it
  const HRESULT hr = timerClient_.Post(TOOLBAR_MSG_UPDATE_REQUEST, reinterpret_cast<uint64_t>(request), false);
  // No message will bring the pointer back, so the request is taken out and freed here; after a
  // successful post the handler or Uninitialize frees it.
  if (FAILED(hr)) {
    pendingRequests_.erase(request);
    delete request;
  }
  return hr;
}

HRESULT CKivoraUICtrlImpl::GetToolbarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule,
                                          BSTR* firstPage, BSTR* secondPage) {
  if (!resourceModule || !pluginModule || !firstPage || !secondPage) return E_POINTER;
  *firstPage = *secondPage = nullptr;
  *resourceModule = g_kivoraResourceModule;
  *pluginModule = GetModuleInstance();
  if (!*resourceModule || !*pluginModule) return E_FAIL;
  // An unknown page kind is not an error: the modules are set and both page names stay null.
  if (pageKind >= std::size(kPages)) return S_OK;
  CComBSTR first(kPages[pageKind].first), second(kPages[pageKind].second);
  // Both strings are checked before either is handed out, so the caller never has to free half a
  // result.
  if (!first || !second) return E_OUTOFMEMORY;
  *firstPage = first.Detach();
  *secondPage = second.Detach();
  return S_OK;
}

HRESULT CKivoraUICtrlImpl::OnToolbarReady() {
  timerClient_.Post(TOOLBAR_MSG_REFRESH, 0, true);
  return 0;
}

HRESULT CKivoraUICtrlImpl::OnToolbarButton(UINT eventKind, const char16_t* elementId, IToolbarElement* element) {
  if (!elementId) return E_INVALIDARG;
  if (eventKind != 0) return S_OK;
  return RunGuarded(E_FAIL, kTraceId, 30, [&]() -> HRESULT {
    const std::u16string_view id = elementId;
    // A second click on the button clicked last closes its popup if that is still visible. The
    // remembered id is then cleared, so a third click acts like a first one.
    if (!lastButtonId_.empty() && WideEqualsIgnoreCase(id, lastButtonId_) && tab_) {
      CPopupManager& popups = tab_->PopupManager();
      CHtmlPopupWindow* popup = nullptr;
      if (BeginsWithIgnoringCase(id, kAssistButton)) {
        popup = popups.FillAssistantPopup();
      } else if (BeginsWithIgnoringCase(id, kMainButton)) {
        popup = popups.SaveLoginPopup();
        // The main button can have either of two popups open; the intro popup is looked at only
        // when there is no save-login popup.
        if (!popup) popup = popups.IntroPopup();
      }
      if (popup && popup->IsVisible()) {
        popups.CloseAllPopups(false);  // a second click closes the popup
        lastButtonId_.clear();
        return S_OK;
      }
    }
    lastButtonId_ = id;
    // Nothing more is done here for this button; its id is remembered so that the next click can
    // close its popup.
    if (BeginsWithIgnoringCase(id, kAssistButton)) return S_OK;
    if (BeginsWithIgnoringCase(id, kMainButton)) OnKivoraButton(element);
    return S_OK;
  });
}

void CKivoraUICtrlImpl::OnKivoraButton(IToolbarElement* element) {
  RunGuardedVoid(kTraceId, 31, [&] {
    CKivoraSettings settings;
    // Starts as off, so settings that cannot be read normally lead to the message box and not to
    // the menu.
    bool on = false;
    const HRESULT hr = settings.GetKivoraOnOff(&on);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 32, instanceId_, static_cast<uint32_t>(hr));
    if (tab_) tab_->PopupManager().CloseAllPopups(true);
    if (!on) {
      HWND parent = nullptr;
      if (site_) site_->GetWindow(&parent);
      std::u16string caption, mainText;
      if (!LoadUiString(149, &caption)) KV_TRACE_ERROR(kTraceId, 33, 149u);
      // The text depends on whether the settings service is running: 150 if it is, 184 if not.
      const UINT mainId = IsSettingsServiceRunning() ? 150 : 184;
      if (!LoadUiString(mainId, &mainText)) KV_TRACE_ERROR(kTraceId, 33, mainId);
      ShowToolbarMessageBox(parent, mainText.c_str(), caption.c_str(), caption.c_str());
      return;
    }
    // Makes up for a registration that failed earlier. Changes may have been missed meanwhile, so
    // the state is read by force and the button updated before the menu is built.
    if (!watcherRegistered_) {
      if (RegisterWatcher()) {
        GetVaultState(true);
        UpdateToolbarState();
      } else {
        KV_TRACE_ERROR(kTraceId, 34, instanceId_);
      }
    }
    // Adds no items: depending on the vault state it opens the main popup or launches the main
    // user interface.
    menuModel_.BuildMainMenu(menu_);
    menuOpen_ = 1;
    // The title is emptied while the menu is being shown and put back afterwards. OnMenuClosed
    // puts it back as well, which does no harm because the saved text is written each time.
    ShowButtonTitle(false);
    ShowContextMenu(&menu_, element, &menuModel_, site_, 0);
    ShowButtonTitle(true);
  });
}

void CKivoraUICtrlImpl::ShowToolbarMessageBox(HWND parent, const char16_t* mainText, const char16_t* caption,
                                              const char16_t* secondText) {
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  CComPtr<IMessageBoxDialog> dialog;
  if (!factory || FAILED(factory->CreateObject(CLSID_MessageBoxDialog, IMessageBoxDialog::iid, dialog.Out())) ||
      !dialog) {
    KV_TRACE_ERROR(kTraceId, 38, instanceId_);
    return;
  }
  // The setters run in this order and the first failure ends the chain, so the dialog is shown
  // only when completely set up.
  if (!dialog->SetDialogKind(1) || !dialog->SetWindowTitle(caption) || !dialog->SetCaption(caption) ||
      !dialog->SetSecondText(secondText) || !dialog->SetMainText(mainText) || !dialog->SetButtons(0, MBD_OK) ||
      !dialog->ShowModal(parent, false)) {
    KV_TRACE_ERROR(kTraceId, 39, instanceId_);
  }
}

void CKivoraUICtrlImpl::ShowButtonTitle(bool show) {
  RunGuardedVoid(kTraceId, 35, [&] {
    CComPtr<IToolbarElement> button;
    if (FAILED(GetKivoraButton(button.Put())) || !button) {
      KV_TRACE_ERROR(kTraceId, 36, instanceId_);
      return;
    }
    // Read only while nothing is saved, since later the attribute may be the empty text written
    // below. A button without a title is left alone, as there would be nothing to restore.
    if (savedTitle_.empty()) {
      CComBSTR title;
      if (SUCCEEDED(button->GetAttribute(u"title", &title.m_str)) && title)
        savedTitle_.assign(title.m_str, SysStringLen(title.m_str));
      if (savedTitle_.empty()) {
        KV_TRACE_WARNING(kTraceId, 37, instanceId_);
        return;
      }
    }
    button->SetAttribute(u"title", show ? savedTitle_.c_str() : u"");
  });
}

void CKivoraUICtrlImpl::OnMenuClosed() {
  ShowButtonTitle(true);
  menuOpen_ = 0;
}

bool CKivoraUICtrlImpl::GetSiteExclusion(const std::u16string& pageUrl, bool& inList0, bool& inLists2And1) {
  inList0 = false;
  inLists2And1 = false;
  return RunGuarded(false, kTraceId, 45, [&] {
    bool listed = false;
    inList0 = SUCCEEDED(IsSiteInList(pageUrl, 0, &listed)) && listed;
    // Reset before each query, so an earlier answer cannot pass for the next one. A failed query
    // counts as not listed.
    listed = false;
    // The second result needs both lists: a site in list 2 but not in list 1 is not excluded.
    if (SUCCEEDED(IsSiteInList(pageUrl, 2, &listed)) && listed) {
      listed = false;
      inLists2And1 = SUCCEEDED(IsSiteInList(pageUrl, 1, &listed)) && listed;
    }
    return inList0 || inLists2And1;
  });
}

void CKivoraUICtrlImpl::UpdateToolbarState() {
  CFrameworkScopedLock lock(lock_);
  if (!page_ || !tab_) {
    KV_TRACE_ERROR(kTraceId, 40, instanceId_);
    return;
  }
  CComPtr<IToolbarElement> button;
  if (FAILED(GetKivoraButton(button.Put())) || !button) {
    KV_TRACE_ERROR(kTraceId, 41, instanceId_);
    return;
  }
  const bool force = siteKind_ == 3 && forceVaultRead_;
  // The forced read is good for one update: the flag is cleared for every site kind, though only
  // kind 3 acts on it.
  forceVaultRead_ = 0;
  const DWORD state = GetVaultState(force);
  // A state outside the named ones is shown as "novault".
  const char16_t* stateText = state == VAULT_STATE_LOGGED_IN                                    ? u"loggedin"
                              : state == VAULT_STATE_LOGGED_OUT || state == VAULT_STATE_LOCKED ? u"loggedout"
                                                                                               : u"novault";
  if (FAILED(button->SetAttribute(u"state", stateText))) KV_TRACE_ERROR(kTraceId, 42, instanceId_);
  bool inList0 = false, inLists2And1 = false;
  GetSiteExclusion(tab_->PageUrl(), inList0, inLists2And1);
  // Copied while the lock is held; what follows uses only locals, globals and the button's own
  // reference, so the lock can go.
  const bool activePage = activePage_ != 0;
  lock.Release();

  // Written only while logged in. List 0 wins when the site is in all the lists, and a site in
  // none clears the attribute.
  if (state == VAULT_STATE_LOGGED_IN)
    button->SetAttribute(u"ignorestate", inList0 ? u"removeignore" : inLists2And1 ? u"removeignore_infobar" : u"");
  button->SetAttribute(u"activepage", YesNo(activePage));
  if (state == VAULT_STATE_LOGGED_OUT || state == VAULT_STATE_LOGGED_IN || state == VAULT_STATE_LOCKED) {
    // With no state known yet, the state is refreshed first, so that the online flag below is not
    // read before any check was made.
    if (g_vaultState.load() == VAULT_STATE_NONE) ::RefreshVaultState(nullptr);
    button->SetAttribute(u"online", YesNo(g_vaultOnline.load()));
    button->SetAttribute(u"exclusion", YesNo(inList0 || inLists2And1));
    button->Commit();
  }
}

HRESULT CKivoraUICtrlImpl::OnVaultStateChanged(IFrameworkObject* source) {
  CFrameworkScopedLock lock(lock_);
  if (!tab_) {
    KV_TRACE_ERROR(kTraceId, 50, instanceId_);
    return S_OK;
  }
  ClearCachedVaultState();
  const DWORD state = GetVaultState(false, source);
  // A locked vault does not discard the logins; only these two states do.
  if (state == VAULT_STATE_LOGGED_OUT || state == VAULT_STATE_LOGGED_IN) tab_->InvalidateLoginCache();
  lock.Release();
  // Every state but logged in is reported as not logged in, a locked vault included. The refresh
  // is posted separately, so the button is updated even if this post fails.
  PostToQueue(TOOLBAR_MSG_VAULT_EVENT,
              state == VAULT_STATE_LOGGED_IN ? TOOLBAR_UPDATE_VAULT_LOGGED_IN : TOOLBAR_UPDATE_VAULT_NOT_LOGGED_IN, false);
  PostToQueue(TOOLBAR_MSG_REFRESH, 0, true);
  return S_OK;
}

HRESULT CKivoraUICtrlImpl::PostToolbarMessage(UINT message, uint64_t param, bool flag) {
  return PostToQueue(message, param, flag);
}

HRESULT CKivoraUICtrlImpl::OnResultsChanged(DWORD) {
  // Its result is not used: the refresh is posted either way, and the caller gets the result of
  // that second post.
  PostUpdate(1, TOOLBAR_UPDATE_RESULTS_CHANGED, 0, 0);
  return PostToQueue(TOOLBAR_MSG_REFRESH, 0, true);
}

HRESULT CKivoraUICtrlImpl::OnUpdateRequest(BYTE kind, DWORD event, BYTE hideBar, BYTE responderFlag) {
  CFrameworkScopedLock lock(lock_);
  if (!tab_) {
    KV_TRACE_ERROR(kTraceId, 60, instanceId_);
    return E_FAIL;
  }
  CComPtr<ITabContext> tab = tab_;
  // Stays zero on the early returns below, so a refresh that follows them shows the page as
  // inactive until flags are read again.
  activePage_ = 0;
  CComPtr<CKivoraInfoBarImpl> infobar;
  tab->GetInfoBar(infobar.Put());
  if (infobar) {
    // The current bar hears of the event before it may be hidden.
    infobar->OnBarEvent(event);
    if (hideBar) infobar->HideBar(true, false);
  }
  if (event == TOOLBAR_UPDATE_VAULT_NOT_LOGGED_IN || event == TOOLBAR_UPDATE_VAULT_REREAD)
    tab->PopupManager().CloseAllPopups(false);
  // Until the watcher is registered no bar is offered: the registration is tried again, a refresh
  // is queued and S_FALSE ends the request.
  if (!watcherRegistered_) {
    RegisterWatcher();
    timerClient_.Post(TOOLBAR_MSG_REFRESH, 0, true);
    return S_FALSE;
  }
  // A reread only brings the button up to date; a new bar has to wait for another event.
  if (event == TOOLBAR_UPDATE_VAULT_REREAD) {
    timerClient_.Post(TOOLBAR_MSG_REFRESH, 0, true);
    return S_OK;
  }
  DWORD flags = 0;
  tab->GetCombinedPageFlags(&flags);
  activePage_ = (flags & kActivePageTypes) != 0 ? 1 : 0;
  // Runs after activePage_ is set, since it writes that value to the button. It enters lock_ a
  // second time on this thread, so lock_ must stay a lock that its owner can enter again.
  UpdateToolbarState();
  if (!activePage_) return S_FALSE;
  InfoBarPtr bar;
  tab->OnPageChange(flags, kind, hideBar, responderFlag, bar);
  if (!bar) return E_FAIL;
  if (!infobar) return E_FAIL;  // the bar goes with `bar`
  // Deferred, so the bar appears through the infobar's own message and not while this lock is
  // held. From here on the infobar owns the bar.
  return infobar->ShowBar(std::move(bar), true);
}

HRESULT CKivoraUICtrlImpl::OnHostMessage(UINT message, uint64_t param) {
  // An exception thrown by a handler ends here as E_OUTOFMEMORY instead of reaching the host's
  // message code.
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 80, [&] { return RunMessage(message, param); });
}

HRESULT CKivoraUICtrlImpl::RunMessage(UINT message, uint64_t param) {
  switch (message) {
    case TOOLBAR_MSG_REFRESH:
      UpdateToolbarState();
      return 0;
    case TOOLBAR_MSG_VAULT_EVENT: {
      // Popups close at once for these events; the rest waits for the request posted below, which
      // arrives as a message of its own.
      if (param == TOOLBAR_UPDATE_VAULT_NOT_LOGGED_IN || param == TOOLBAR_UPDATE_VAULT_REREAD) {
        CFrameworkScopedLock lock(lock_);
        if (tab_) tab_->PopupManager().CloseAllPopups(false);
      }
      PostUpdate(0, static_cast<DWORD>(param), 0, 0);
      return 0;
    }
    case TOOLBAR_MSG_IN_FILL:
      // Cleared before the call, which would otherwise try to stop the timer whose message is
      // being handled.
      inFillTimer_ = 0;
      SetInFillMode(param == 1, false);
      return 0;
    case TOOLBAR_MSG_NOTHING:
      return 0;
    case TOOLBAR_MSG_CACHE_REFRESH:
      // A refresh: hiding the bar here would take away a saved notice the moment its save changed
      // the page count.
      UpdateToolbarState();
      return 0;
    case TOOLBAR_MSG_UPDATE_REQUEST: {
      auto* request = reinterpret_cast<ToolbarUpdateRequest*>(param);
      bool ours = false;
      if (request) {
        std::lock_guard<std::mutex> guard(queueLock_);
        // The pointer is only compared, not followed, until the set confirms it. A request that
        // Uninitialize has already freed is no longer in the set, so its late message ends in
        // E_UNEXPECTED.
        ours = pendingRequests_.erase(request) != 0;
      }
      if (!ours) {
        KV_TRACE_ERROR(kTraceId, 70, instanceId_);
        return E_UNEXPECTED;
      }
      // Copied and freed before the work starts, so no return or exception in OnUpdateRequest can
      // leak the request.
      const ToolbarUpdateRequest copy = *request;
      delete request;
      return OnUpdateRequest(copy.kind, copy.event, copy.hideBar, copy.responderFlag);
    }
    default:
      KV_TRACE_INFO(kTraceId, 71, instanceId_, message);
      return 0;
  }
}
