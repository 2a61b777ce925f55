/*
 * Takes one tab's infobar through its life: an offered bar is accepted or refused, shown,
 * rendered, fed with events and hidden. ShowBar leads through RunShow and SwapBar to the host's
 * Show; OnDocumentReady then marks the bar attached and renders it. Clicks, menu commands and
 * polls reach a bar only while attached_ is set. Deferred shows, hides and polls come back through
 * OnHostMessage, where shows and polls name their bar by serial number. currentBar_ is the bar in
 * place, queuedBar_ waits for it to close, and pendingBarName_ names one accepted but not yet run.
 */
#include "ui/KivoraInfoBarImpl.h"

#include <string_view>

#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "ui/ContextMenu.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/LoggingStatusBar.h"
#include "framework/PluginHostRef.h"
#include "ui/PopupManager.h"
#include "framework/QvrResourceModule.h"
#include "ui/TabContext.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

// One flag for the hosts of all tabs: set when an offer is accepted, cleared when a show runs, a
// hide is requested or an invalid bar is offered.
std::atomic<uint8_t> g_barShowPending{0};

namespace {

constexpr GUID kTraceId = MakeGuid("7A3F9C02-5E18-4D6B-B047-C2E9A81D36F5");

constexpr UINT kDeferredShowMs = 100;
constexpr UINT kQueuedShowMs = 500;
constexpr UINT kDefaultPollMs = 500;
constexpr UINT kHideCompletionMs = 250;
constexpr UINT kLoggingStatusMs = 5000;
constexpr UINT kEventClick = 0;
constexpr UINT kEventKey = 5;
constexpr UINT kKeyEnter = 13;
// Message 1's parameter: 1 completes the hide later; anything else hides now (2: the status timer).
constexpr uint64_t kHideLater = 1;
constexpr uint64_t kHideNow = 0;
constexpr uint64_t kHideStatus = 2;

constexpr std::u16string_view kFillForm = u"FillForm";
constexpr std::u16string_view kSaveNames[] = {u"SaveAdditionalLogin", u"AlreadySavedLogin", u"SaveLogin",
                                              u"SaveNewPassword"};

// A name begins with a given name: its first characters equal it without regard to case.
bool BeginsWith(std::u16string_view name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && WideEqualsIgnoreCase(name.substr(0, prefix.size()), prefix);
}
bool Is(std::u16string_view name, std::u16string_view other) { return WideEqualsIgnoreCase(name, other); }
bool IsSaveName(std::u16string_view name) {
  for (std::u16string_view save : kSaveNames)
    if (Is(name, save)) return true;
  return false;
}
// Looser than IsSaveName: "SaveLogin2" passes here but not there, where the whole name must match.
bool BeginsWithSaveName(std::u16string_view name) {
  for (std::u16string_view save : kSaveNames)
    if (BeginsWith(name, save)) return true;
  return false;
}

// Indexed by GetInfobarPage's pageKind, so the order is part of the contract with its callers.
const char16_t* const kPages[] = {u"kvdInfobar.html", u"kvdInfobar.xul", u"kvdInfobarChrome.html"};

}  // namespace

CKivoraInfoBarImpl::CKivoraInfoBarImpl(UINT instanceId, UINT browserType)
    : instanceId_(instanceId), browserType_(browserType), timerClient_(this, GetUnknown()) {}

CKivoraInfoBarImpl::~CKivoraInfoBarImpl() = default;

HRESULT CKivoraInfoBarImpl::CreateInstance(UINT instanceId, UINT browserType, ITabContext* tab,
                                          CKivoraInfoBarImpl** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (instanceId == 0 || browserType == 0) return E_INVALIDARG;
  CComPtr<CKivoraInfoBarImpl> host = CreateFrameworkObject<CKivoraInfoBarImpl>(instanceId, browserType);
  if (!host) return E_OUTOFMEMORY;
  const HRESULT hr = host->Initialize(tab);
  if (FAILED(hr)) {
    // Initialize can fail after the host is stored or the timer client connected; this undoes
    // whatever was reached.
    host->Uninitialize();
    return hr;
  }
  *out = host.Detach();
  return S_OK;
}

HRESULT CKivoraInfoBarImpl::Initialize(ITabContext* tab) {
  if (infobarHost_) return S_OK;
  if (!g_pluginHost) return E_FAIL;
  CComPtr<IInfobarHost> band;
  HRESULT hr = g_pluginHost->GetInstanceObject(instanceId_, IInfobarHost::iid, band.Out());
  if (FAILED(hr)) return hr;
  if (!band) return E_FAIL;
  // Stored before the steps that can fail, so that Uninitialize finds the host and can unadvise
  // it.
  infobarHost_ = band;
  tab_ = tab;
  if (FAILED(timerClient_.Connect(instanceId_))) return E_FAIL;
  DWORD cookie = 0;  // not kept: Unadvise names the client
  return infobarHost_->Advise(&cookie, this);
}

// The order matters: timers are stopped while the timer client is still connected, and the bar is
// detached while tab_ is still there to pass to it. Only then are the tab, the timer client and
// the host let go.
HRESULT CKivoraInfoBarImpl::Uninitialize() {
  CFrameworkScopedLock lock(lock_);
  if (timerClient_.IsConnected()) {
    StopTimer(showTimer_);
    StopTimer(statusTimer_);
    StopPollTimer();
  }
  // A show message that still arrives finds no entry for its serial and is turned away by
  // RunMessage.
  showsInFlight_.clear();
  if (currentBar_ && attached_) {
    attached_ = 0;
    currentBar_->Detach(tab_, 0);
  }
  CComPtr<ITabContext> tab = std::move(tab_);
  if (timerClient_.IsConnected()) timerClient_.Unregister();
  HRESULT hr = S_OK;
  if (CComPtr<IInfobarHost> band = std::move(infobarHost_)) {
    hr = band->Unadvise(this);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, instanceId_, static_cast<uint32_t>(hr));
  }
  return hr;
}

HRESULT CKivoraInfoBarImpl::AttachOwner(IObjectOwner* owner) { return CFrameworkObjectBase::AttachOwner(owner); }

// Zero means no timer is running. The caller's id is reset through the reference, so stopping
// twice does nothing.
void CKivoraInfoBarImpl::StopTimer(UINT& timerId) {
  if (timerId != 0) timerClient_.StopTimer(timerId);
  timerId = 0;
}

void CKivoraInfoBarImpl::StopPollTimer() { StopTimer(pollTimer_); }

// The message carries only a serial, so the map entry is what keeps the bar alive until RunMessage
// takes it out. Callers hold lock_, and timerId may be null when the timer need not be cancelled.
HRESULT CKivoraInfoBarImpl::StartShowTimer(const InfoBarPtr& bar, UINT periodMs, UINT* timerId) {
  const HRESULT hr = timerClient_.StartTimer(INFOBAR_MSG_SHOW, bar->Serial(), periodMs, timerId);
  if (SUCCEEDED(hr)) showsInFlight_[bar->Serial()] = bar;
  return hr;
}

HRESULT CKivoraInfoBarImpl::GetInfobarPage(UINT pageKind, HMODULE* resourceModule, HMODULE* pluginModule,
                                           BSTR* page) {
  if (!resourceModule || !pluginModule || !page) return E_POINTER;
  *page = nullptr;
  *resourceModule = g_kivoraResourceModule;
  *pluginModule = GetModuleInstance();
  if (!*resourceModule || !*pluginModule) return E_FAIL;
  if (pageKind >= std::size(kPages)) return E_INVALIDARG;
  *page = SysAllocString(kPages[pageKind]);
  return *page ? S_OK : E_OUTOFMEMORY;
}

// With no last bar the result is an empty string and S_OK, not null. The caller frees it.
HRESULT CKivoraInfoBarImpl::GetLastBarName(BSTR* name) {
  if (!name) return E_POINTER;
  CFrameworkScopedLock lock(lock_);
  *name = SysAllocStringLen(lastBarName_.c_str(), static_cast<UINT>(lastBarName_.size()));
  return *name ? S_OK : E_OUTOFMEMORY;
}

std::u16string CKivoraInfoBarImpl::LastBarName() {
  CFrameworkScopedLock lock(lock_);
  return lastBarName_;
}

void CKivoraInfoBarImpl::SetLastBarName(const std::u16string& name) {
  CFrameworkScopedLock lock(lock_);
  lastBarName_ = name;
}

std::u16string CKivoraInfoBarImpl::PendingBarName() {
  CFrameworkScopedLock lock(lock_);
  return pendingBarName_;
}

// Gives the bar even before its page is ready or after it was detached; AttachedBar is the
// stricter form.
InfoBarPtr CKivoraInfoBarImpl::CurrentBar() {
  CFrameworkScopedLock lock(lock_);
  return currentBar_;
}

InfoBarPtr CKivoraInfoBarImpl::QueuedBar() {
  CFrameworkScopedLock lock(lock_);
  return queuedBar_;
}

// A missing host or a failed query counts as hidden.
bool CKivoraInfoBarImpl::IsBandVisible() {
  BYTE visible = 0;
  return infobarHost_ && SUCCEEDED(infobarHost_->IsVisible(&visible)) && visible != 0;
}

bool CKivoraInfoBarImpl::IsAttached() {
  CFrameworkScopedLock lock(lock_);
  return currentBar_ && attached_;
}

bool CKivoraInfoBarImpl::AttachedBarStaysAcrossNavigation() {
  CFrameworkScopedLock lock(lock_);
  return currentBar_ && attached_ && currentBar_->StaysAcrossNavigation();
}

HRESULT CKivoraInfoBarImpl::ShowBar(InfoBarPtr bar, bool deferred) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&] {
    CFrameworkScopedLock lock(lock_);
    return ShowBarLocked(std::move(bar), deferred);
  });
}

// S_OK does not mean the bar will appear: offers refused by the priority checks also return it and
// the bar is simply dropped. Callers hold lock_.
HRESULT CKivoraInfoBarImpl::ShowBarLocked(InfoBarPtr bar, bool deferred) {
  if (!bar || !bar->GetName()) {
    g_barShowPending = 0;
    return E_INVALIDARG;
  }
  const std::u16string_view name = bar->GetName();
  // A refused bar is destroyed when `bar` goes.
  if (g_barShowPending && bar->CanReplace(bar.get()) == BAR_KEEP_OTHER) return S_OK;
  // The assistant's popup is closed before the name checks, so it goes even when one of them then
  // refuses the bar.
  if (tab_)
    if (CPopupAutoFillAssistant* assistant = tab_->PopupManager().FillAssistantPopup())
      assistant->Close(TRUE, FALSE);
  // A save bar on its way outranks a fill-form offer: with "SaveLogin" pending, "FillForm" is
  // dropped here.
  if (!pendingBarName_.empty() && BeginsWith(name, kFillForm) && IsSaveName(pendingBarName_)) return S_OK;
  if (browserType_ == BROWSER_TYPE_CHROME) {
    // With attached_ set, SwapBar asks the new bar's CanReplace if the band is visible and a bar
    // is in place, instead of swapping without asking.
    if (!pendingBarName_.empty() && BeginsWithSaveName(name) && Is(pendingBarName_, kFillForm)) attached_ = 1;
    // On Chrome a save bar pushes out a visible fill-form bar at once, while the check below keeps
    // a fill-form bar from displacing a visible save bar.
    if (BeginsWithSaveName(name) && IsBandVisible() && Is(lastBarName_, kFillForm)) {
      StopPollTimer();
      infobarHost_->Hide();
    }
    if (BeginsWith(name, kFillForm) && IsBandVisible() && IsSaveName(lastBarName_)) return S_OK;
  }
  // While the band is visible, this prompt may take the place of the two named bars only; with the
  // band hidden it always goes on.
  if (BeginsWith(name, u"VaultPwdSecurityPrompt") && IsBandVisible() && !Is(lastBarName_, kFillForm) &&
      !Is(lastBarName_, u"DisablePasswordManagerPrompt"))
    return S_OK;
  // This host's own pending name decides, not another tab's show: else a fill-form offer here
  // would displace this tab's save bar while some other tab has a show on its way.
  if (!g_barShowPending || pendingBarName_.empty()) pendingBarName_ = name;
  g_barShowPending = 1;
  if (showTimer_ != 0) {
    StopTimer(showTimer_);
    showsInFlight_.erase(showTimerBar_);  // the later offer wins: the earlier bar goes
  }
  if (!deferred) return RunShow(std::move(bar));
  const HRESULT hr = StartShowTimer(bar, kDeferredShowMs, &showTimer_);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 21, instanceId_, static_cast<uint32_t>(hr));
    return hr;
  }
  showTimerBar_ = bar->Serial();
  return S_OK;
}

// The pending state is cleared before anything can fail, so a show that comes to nothing does not
// block later offers.
HRESULT CKivoraInfoBarImpl::RunShow(InfoBarPtr bar) {
  pendingBarName_.clear();
  g_barShowPending = 0;
  if (!infobarHost_) {
    KV_TRACE_ERROR(kTraceId, 30, instanceId_);
    return S_OK;
  }
  if (!bar) return E_INVALIDARG;
  // The bar needs its page before the swap. Attach also makes it sticky, so it stays until it
  // gives that up itself.
  bar->Attach(infobarHost_);
  return SwapBar(std::move(bar));
}

// Puts the bar in place and shows the band. CanReplace is asked only when the band is visible with
// an attached bar; otherwise the swap is unconditional. E_FAIL also covers a bar that was queued
// and may still appear later.
HRESULT CKivoraInfoBarImpl::SwapBar(InfoBarPtr bar) {
  if (!bar) return E_INVALIDARG;
  pendingBarName_.clear();
  if (!bar->GetName()) return E_INVALIDARG;
  if (!infobarHost_) return E_FAIL;
  // A copy, since the bar is moved away below and the name is needed once more after that.
  const std::u16string name = bar->GetName();
  SetLastBarName(name);
  if (IsBandVisible() && currentBar_ && attached_) {
    switch (bar->CanReplace(currentBar_.get())) {
      case BAR_KEEP_OTHER:
        lastBarName_.clear();
        return E_FAIL;
      case BAR_REPLACE_NOW:
        StopPollTimer();
        infobarHost_->Hide();
        break;
      case BAR_QUEUE:
        queuedBar_ = std::move(bar);  // a bar queued before goes
        return E_FAIL;
      default:
        break;
    }
  }
  InfoBarPtr previous = std::move(currentBar_);
  currentBar_ = std::move(bar);
  // The menus the previous bar filled may still be open; its right-click menu goes with it.
  if (previous) menu_.ForgetListeners();
  previous.reset();
  // RunHide empties the name, and RenderReadyPage refuses an empty one, so it is put back before
  // the band is shown.
  if (lastBarName_.empty()) lastBarName_ = name;
  // Nothing is rendered yet; that waits for OnDocumentReady.
  return infobarHost_->Show();
}

HRESULT CKivoraInfoBarImpl::OnDocumentReady() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 71, [&] { return RenderReadyPage(); });
}

// Writes the last bar's name into the container's "type" attribute and commits it before
// rendering. From attached_ = 1 on, events reach the bar.
HRESULT CKivoraInfoBarImpl::RenderReadyPage() {
  const std::u16string name = LastBarName();
  if (name.empty()) return E_INVALIDARG;
  CComPtr<IToolbarElement> container;
  if (!infobarHost_ || FAILED(infobarHost_->GetElementById(u"InfobarContainer", container.Put())) || !container)
    return E_FAIL;
  const HRESULT hr = container->SetAttribute(u"type", name.c_str());
  if (SUCCEEDED(hr)) {
    container->Commit();
    CFrameworkScopedLock lock(lock_);
    attached_ = 1;
    AttachAndRender();
  }
  return hr;
}

// Also run for INFOBAR_MSG_RENDER, so a bar can be rendered more than once. The poll timer is
// stopped first, or a second render would leave two running. Callers hold lock_.
void CKivoraInfoBarImpl::AttachAndRender() {
  if (!currentBar_ || !infobarHost_ || !attached_) return;
  StopPollTimer();
  // This reference keeps the bar alive should Render lead to currentBar_ being swapped.
  InfoBarPtr bar = currentBar_;
  bar->Attach(infobarHost_);
  bar->Render(tab_);
  UINT period = kDefaultPollMs;
  if (bar->NeedsPoll(period)) timerClient_.StartTimer(INFOBAR_MSG_POLL, bar->Serial(), period, &pollTimer_);
}

HRESULT CKivoraInfoBarImpl::OnInfobarEvent(const char16_t* elementId, UINT eventType, IToolbarElement* source,
                                           IUnknown* eventObject) {
  if (!elementId || !source) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 40, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    // Of the keys, only Enter with no flags set is treated like a click; any failure to read the
    // key event drops it.
    if (eventType == kEventKey) {
      CComPtr<IInfobarKeyEvent> key;
      UINT flags = 1, code = 0;
      if (!eventObject || FAILED(eventObject->QueryInterface(IInfobarKeyEvent::iid, key.Out())) || !key ||
          FAILED(key->GetFlags(&flags)) || flags != 0 || FAILED(key->GetKeyCode(&code)) || code != kKeyEnter)
        return S_OK;
    } else if (eventType != kEventClick) {
      return S_OK;
    }
    if (!currentBar_ || !attached_) return S_OK;
    InfoBarPtr bar = currentBar_;
    // PreFilter may settle the matter alone; Classify is asked only when it answers BAR_CLASSIFY.
    UINT answer = bar->PreFilter(elementId, eventType);
    if (answer == BAR_CLASSIFY) answer = bar->Classify(elementId);
    if (answer == BAR_ACT) bar->Act(elementId, tab_);
    else if (answer == BAR_MENU || answer == BAR_DROP_DOWN)
      ShowBarMenu(bar, elementId, source, answer);
    // The handler may have put another bar in place, so the hide is posted only if the same one is
    // still attached and no longer sticky.
    if (currentBar_ == bar && attached_ && !bar->IsSticky()) timerClient_.Post(INFOBAR_MSG_HIDE, kHideNow, false);
    return S_OK;
  });
}

// One menu object serves all bars, so the items of the last use are cleared first. The host passes
// itself as listener, and the chosen command comes back through OnMenuCommand.
void CKivoraInfoBarImpl::ShowBarMenu(const InfoBarPtr& bar, const char16_t* elementId, IToolbarElement* source,
                                     UINT answer) {
  menu_.Items().Clear();
  if (!bar->ShowMenu(elementId, tab_, &menu_) || !tab_) return;
  CComPtr<IPageTab> site;
  CComPtr<CKivoraUICtrlImpl> toolbar;
  if (tab_->GetToolbar(toolbar.Put()) == S_OK && toolbar) toolbar->GetToolbarSite(site.Put());
  // The count labels open their drop-downs under the button they belong to.
  const char16_t* anchorId = nullptr;
  if (BeginsWith(elementId, u"LoginCountLabel")) anchorId = u"KivoraFillLoginBtn";
  else if (BeginsWith(elementId, u"CardCountLabel")) anchorId = u"KivoraFillFormBtn";
  CComPtr<IToolbarElement> anchor;
  if (anchorId && infobarHost_) infobarHost_->GetElementById(anchorId, anchor.Put());
  if (!anchor) anchor = source;
  if (!ShowContextMenu(&menu_, anchor, this, site, answer == BAR_DROP_DOWN ? 1 : 0))
    KV_TRACE_ERROR(kTraceId, 41, instanceId_);
}

// Returns a counted reference, so the menu callbacks can use the bar after the lock is released
// even if it is replaced meanwhile.
InfoBarPtr CKivoraInfoBarImpl::AttachedBar() {
  CFrameworkScopedLock lock(lock_);
  return currentBar_ && attached_ ? currentBar_ : nullptr;
}

void CKivoraInfoBarImpl::OnMenuCommand(UINT cookie, UINT command) {
  InfoBarPtr bar = AttachedBar();
  if (!bar) return;
  bar->OnMenuCommand(cookie, command, tab_);
  // Asked again because the command itself may have closed or replaced the bar.
  if (AttachedBar() == bar && !bar->IsSticky()) timerClient_.Post(INFOBAR_MSG_HIDE, kHideNow, false);
}

void CKivoraInfoBarImpl::OnMenuClosed(UINT) {}

HRESULT CKivoraInfoBarImpl::GetMenuOptions(UINT* options) {
  if (!options) return E_POINTER;
  *options = 0;
  return S_OK;
}

HRESULT CKivoraInfoBarImpl::GetItemSubmenu(UINT, UINT command, COwnerDrawMenu** menu) {
  if (menu) *menu = nullptr;
  InfoBarPtr bar = AttachedBar();
  return bar ? bar->GetItemSubmenu(command, menu) : S_FALSE;
}

void CKivoraInfoBarImpl::OnSubmenuCommand(UINT, UINT parentCommand, UINT command) {
  if (InfoBarPtr bar = AttachedBar()) bar->OnSubmenuCommand(parentCommand, command);
}

bool CKivoraInfoBarImpl::SetFillFormMenuState(UINT state) {
  CFrameworkScopedLock lock(lock_);
  if (!currentBar_ || !attached_ || !currentBar_->GetName() || !BeginsWith(currentBar_->GetName(), kFillForm))
    return false;
  return SUCCEEDED(currentBar_->SetLoginMenuState(state));
}

HRESULT CKivoraInfoBarImpl::OnInfobarClosed(BYTE byUser) {
  return RunGuarded(S_OK, kTraceId, 72, [&] { return CloseCurrentBar(byUser); });
}

// Detaches the bar if RunHide has not already done so, then gives a queued bar its turn after 500
// ms.
HRESULT CKivoraInfoBarImpl::CloseCurrentBar(BYTE byUser) {
  CFrameworkScopedLock lock(lock_);
  if (currentBar_ && attached_) {
    if (std::u16string_view(currentBar_->GetName()) == u"VaultPwdSecurityPrompt" && tab_)
      tab_->RequestFillCancel();
    // Cleared before Detach, so a close that comes back in during that call does not detach the
    // bar twice.
    attached_ = 0;
    currentBar_->Detach(tab_, byUser);
  }
  if (InfoBarPtr queued = std::move(queuedBar_)) {
    // No timer id is kept, so a later ShowBar does not cancel this show.
    if (FAILED(StartShowTimer(queued, kQueuedShowMs, nullptr))) KV_TRACE_ERROR(kTraceId, 50, instanceId_);
  }
  return S_OK;
}

// With async the hide is posted and runs later; otherwise it runs before the return. rearm selects
// the variant that leaves the band up a little longer.
HRESULT CKivoraInfoBarImpl::HideBar(bool async, bool rearm) {
  CFrameworkScopedLock lock(lock_);
  g_barShowPending = 0;
  const uint64_t param = rearm ? kHideLater : kHideNow;
  const HRESULT hr = async ? timerClient_.Post(INFOBAR_MSG_HIDE, param, false) : RunHide(param);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 60, instanceId_, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT CKivoraInfoBarImpl::RunHide(uint64_t param) {
  pendingBarName_.clear();
  if (menu_.IsWindow()) menu_.CloseMenuWindows();
  StopPollTimer();
  // Detached before the band is hidden, so a close reported by the host finds nothing attached and
  // only deals with the queued bar.
  if (currentBar_ && attached_) {
    attached_ = 0;
    currentBar_->Detach(tab_, 0);
    lastBarName_.clear();
  }
  if (param == kHideLater) {
    StopPollTimer();
    // The delayed hide borrows the poll timer's slot. Anything that stops the poll timer within
    // these 250 ms, such as rendering a new bar, also cancels the hide.
    return timerClient_.StartTimer(INFOBAR_MSG_HIDE_DONE, 0, kHideCompletionMs, &pollTimer_);
  }
  return infobarHost_ ? infobarHost_->Hide() : S_OK;
}

// Shown only when no other bar is up, and taken down by its own timer.
HRESULT CKivoraInfoBarImpl::ShowLoggingStatus() {
  CFrameworkScopedLock lock(lock_);
  if ((currentBar_ && attached_) || IsBandVisible()) return E_FAIL;
  InfoBarPtr bar;
  try {
    bar = std::make_shared<CLoggingStatusBar>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(ShowBarLocked(bar, true))) return E_FAIL;
  // The show is deferred, so this is still the name from before. The 5000 ms start now and include
  // the 100 ms delay, leaving the bar up for about 4900 ms.
  if (lastBarName_ == u"LoggingStatus" || lastBarName_.empty()) {
    // A repeated call starts the time afresh; otherwise the earlier timer would cut the new status
    // short.
    StopTimer(statusTimer_);
    if (FAILED(timerClient_.StartTimer(INFOBAR_MSG_HIDE, kHideStatus, kLoggingStatusMs, &statusTimer_))) return E_FAIL;
  }
  return S_OK;
}

// Drops the queued bar and tells the attached one. OnEvent runs before the stickiness is read
// because its default clears it, which leads to the hide; a kind that stays sticky survives the
// event.
HRESULT CKivoraInfoBarImpl::OnBarEvent(UINT code) {
  queuedBar_.reset();
  InfoBarPtr bar = currentBar_;
  if (bar && attached_) {
    bar->OnEvent(code);
    if (!bar->IsSticky()) timerClient_.Post(INFOBAR_MSG_HIDE, kHideNow, false);
  }
  return S_OK;
}

HRESULT CKivoraInfoBarImpl::OnHostMessage(UINT message, uint64_t param) {
  if (message == INFOBAR_MSG_IGNORED) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 70, [&] { return RunMessage(message, param); });
}

HRESULT CKivoraInfoBarImpl::RunMessage(UINT message, uint64_t param) {
  // lock_ must allow re-entry by the same thread: HideBar and SetLastBarName, both reached from
  // here, take it again.
  CFrameworkScopedLock lock(lock_);
  switch (message) {
    case INFOBAR_MSG_SHOW: {
      // The bar the message names, if it is still on its way (a stopped timer's bar is gone).
      auto it = showsInFlight_.find(param);
      if (it == showsInFlight_.end()) return E_INVALIDARG;
      InfoBarPtr bar = std::move(it->second);
      showsInFlight_.erase(it);
      // A queued bar's show has another serial and must leave the deferred show's timer alone.
      if (param == showTimerBar_) showTimer_ = 0, showTimerBar_ = 0;
      return RunShow(std::move(bar));
    }
    case INFOBAR_MSG_HIDE:
      // This timer has fired, so its id is forgotten before a later ShowLoggingStatus could try to
      // stop it.
      if (param == kHideStatus) statusTimer_ = 0;
      return RunHide(param);
    case INFOBAR_MSG_POLL: {
      // A poll meant for an earlier bar is dropped before pollTimer_ is touched, since that id may
      // by now belong to the current bar's timer.
      if (!attached_ || !currentBar_ || param != currentBar_->Serial()) return S_OK;
      pollTimer_ = 0;
      InfoBarPtr bar = currentBar_;
      UINT result = BAR_POLL_STOP;
      bar->Poll(result, tab_);
      if (result == BAR_POLL_AGAIN) {
        UINT period = kDefaultPollMs;
        // Each poll starts the next one, and the bar is asked again, so it can change its period
        // or end the polling.
        if (bar->NeedsPoll(period)) timerClient_.StartTimer(INFOBAR_MSG_POLL, bar->Serial(), period, &pollTimer_);
      } else if (result == BAR_POLL_HIDE) {
        HideBar(true, false);
      }
      return S_OK;
    }
    case INFOBAR_MSG_RENDER:
      if (currentBar_ && attached_) AttachAndRender();
      return S_OK;
    // Second half of the kHideLater hide: the band goes now, and the toolbar is told to update.
    case INFOBAR_MSG_HIDE_DONE:
      pollTimer_ = 0;
      if (infobarHost_) infobarHost_->Hide();
      if (tab_) {
        CComPtr<CKivoraUICtrlImpl> toolbar;
        if (tab_->GetToolbar(toolbar.Put()) == S_OK && toolbar) toolbar->PostUpdate(0, 1, 1, 0);
      }
      return S_OK;
    default:
      return S_OK;
  }
}
