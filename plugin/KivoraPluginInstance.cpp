/*
 * Ties one browser tab to the form-filling engine. Initialize subscribes to the host's events,
 * builds the toolbar and connects a timer client; events then arrive through free functions that
 * find the instance again, and delayed work comes back through OnPluginMessage. Outside Chrome,
 * document events start a form analysis per frame, held in a map by frame key. A top-level
 * navigation stops these and raises a counter by which late messages are recognised and dropped.
 * Fill results go on to the toolbar, infobar and statistics. Uninitialize takes things down in a
 * fixed order: events, timers, worker, then user interface.
 */
#include "plugin/KivoraPluginInstance.h"

#include "plugin/AccountQueries.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "platform/host/BrowserHostInfo.h"
#include "framework/CatchConvention.h"
#include "platform/host/ChromeCapabilities.h"
#include "ui/ValidatePasswordBar.h"
#include "ui/SetupKivoraBar.h"
#include "ui/SecurityOverrideBar.h"
#include "ui/FillFormBar.h"
#include "ui/DisablePasswordManagerPromptBar.h"
#include "platform/win32/Format.h"
#include "engine/detection/FormFillerServiceImpl.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "framework/InterSessionMessages.h"
#include "ui/IntroPopupHelper.h"
#include "ui/KivoraInfoBarImpl.h"
#include "framework/KivoraSettings.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/LoginToKivoraBar.h"
#include "plugin/FillSupport.h"
#include "plugin/PageChangeResponder.h"
#include "engine/rules/ParsePreferences.h"
#include "framework/PluginHostRef.h"
#include "framework/QvrResourceModule.h"
#include "platform/corelib/ResourceFiles.h"
#include "plugin/ServiceForceLoadJob.h"
#include "framework/SettingsReader.h"
#include "vault/StatisticsUser.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "ui/VaultPwdSecurityPromptBar.h"
#include "vault/VaultState.h"
#include "vault/VaultStats.h"

// The instance that changes this from 0 to 1 queues the force-load for the whole process.
// Initialize also sets it when the host answers that the instance isn't allowed, which keeps the
// job from being queued at all.
std::atomic<uint32_t> g_serviceForceLoadStarted{0};
// Set when the intro popup ends with one of three known actions; OnTabStateChanged then stops
// arming the reminder in new tabs.
std::atomic<uint8_t> g_setupReminderAnswered{0};
// Makes the marker check in OnDocumentComplete happen once per process, at the first top-level
// document that finds the vault logged in.
std::atomic<uint8_t> g_passwordManagerPromptChecked{0};

namespace {

constexpr GUID kTraceId = MakeGuid("F0B3D2A6-19E4-4C75-8D3A-5E61B7C08F42");

// Tells "nothing stored yet" from a real failure: Initialize leaves it untraced, and
// OnDocumentComplete takes it to mean that the prompt marker doesn't exist.
constexpr HRESULT kValueMissing = HResultFromWin32(ERROR_FILE_NOT_FOUND);
constexpr UINT kChromeCapabilityExtension = 3;
constexpr ULONG kBrowserPasswordManagerFeature = 13;
constexpr UINT kSetupReminderFirstMs = 3000;
constexpr UINT kSetupReminderTabMs = 1000;
constexpr UINT kFillAssistantMs = 1000;
constexpr UINT kUrlRecheckMs = 1000;
constexpr UINT kBarStepMs = 500;
constexpr UINT kFillResultEvent = 35;
constexpr UINT kRedirectFromString = 195;
constexpr UINT kRedirectToString = 196;
constexpr UINT kStatusUnrated = 700;
constexpr UINT kStatusDoubtful = 500;
constexpr UINT kStatusDoubtfulToo = 600;
constexpr UINT kSubStatusSafe = 600;
// Stands in for a sub-status that can't be read. It differs from kSubStatusSafe, so a failed read
// can't turn a page safe.
constexpr UINT kDefaultSubStatus = 25;
constexpr DWORD kNoWebAnalysisFlag = 0x800000;
constexpr DWORD kDefaultZuzLoggingLevel = 381;
constexpr char16_t kPromptMarkerId[] = u"{E7490F60-6F77-419e-90A2-772C0E5E4817}";
constexpr char16_t kInstallOptionsKey[] = u"Dynamic\\KPX\\Settings\\InstOps";
// The sign-in hosts of a web-mail provider whose pages log in after a URL change, as a list
// separated by ";"; none unless configured.
constexpr char16_t kWebMailHostsValue[] = u"WebMailSignInHosts";

// The framework's "WCID" answer, once per process: all ones until asked.
std::atomic<uint32_t> g_wcidAnswer{0xFFFFFFFF};

// The cast goes down through IPluginInstance, so target has to be the IUnknown of that very base.
// The IUnknown of another interface of the same object would give a wrong address.
CKivoraPluginInstance* InstanceOf(IUnknown* target) {
  return static_cast<CKivoraPluginInstance*>(static_cast<IPluginInstance*>(target));
}

// The host calls these; nothing a handler throws may reach it.
template <HRESULT (CKivoraPluginInstance::*Handler)(IUnknown*)>
HRESULT Dispatch(IUnknown* target, IUnknown* data, uint64_t, uint64_t) {
  if (!target) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&] { return (InstanceOf(target)->*Handler)(data); });
}

// Has its own function because OnDeferredFillEvent takes no event data and so doesn't fit the
// Dispatch template.
HRESULT DispatchDeferredFill(IUnknown* target, IUnknown*, uint64_t, uint64_t) {
  if (!target) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&] { return InstanceOf(target)->OnDeferredFillEvent(); });
}

struct EventTableRow {
  GUID eventId;
  uint32_t priority;
  EventHandlerProc handler;
};

// SubscriberInitialize adds these rows to the publisher one by one. An event without a row here
// doesn't reach the instance, even if a handler for it exists.
const EventTableRow kEventTable[] = {
    {EVENTID_NAVIGATION, 100, Dispatch<&CKivoraPluginInstance::OnNavigation>},
    {EVENTID_URL_CHANGED, 100, Dispatch<&CKivoraPluginInstance::OnUrlChanged>},
    {EVENTID_DOCUMENT_COMPLETE, 100, Dispatch<&CKivoraPluginInstance::OnDocumentComplete>},
    {EVENTID_DEFERRED_FILL, 0, DispatchDeferredFill},
    {EVENTID_FORM_SUBMIT, 0, Dispatch<&CKivoraPluginInstance::OnFormSubmit>},
    {EVENTID_DOCUMENT_CREATED, 0, Dispatch<&CKivoraPluginInstance::OnDocumentCreated>},
    {EVENTID_TAB_STATE, 0, Dispatch<&CKivoraPluginInstance::OnTabStateChanged>},
    {EVENTID_DOCUMENT_CHANGED, 0, Dispatch<&CKivoraPluginInstance::OnDocumentChanged>},
    {EVENTID_EXTENSION_MESSAGE, 0, Dispatch<&CKivoraPluginInstance::OnExtensionMessage>},
};

// Gives null both for null data and for data of another kind, so the handlers need a single test
// before they use the result.
template <class I>
CComPtr<I> DataAs(IUnknown* data) {
  CComPtr<I> out;
  if (data) data->QueryInterface(I::iid, out.Out());
  return out;
}

// Takes the length from the BSTR itself, so a null character inside the text doesn't cut it short.
// A null BSTR gives an empty string.
std::u16string TextOf(const CComBSTR& text) {
  return text ? std::u16string(text.m_str, SysStringLen(text.m_str)) : std::u16string();
}

std::optional<std::u16string> LoadResourceText(UINT id) { return FindResourceString(id); }

bool BeginsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && WideEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

CKivoraPluginInstance::CKivoraPluginInstance()
    : elementHooks_(&PageElementEventHooks()), timerClient_(this, GetUnknown()) {}

// Frees the element events still waiting when the object goes. After Uninitialize the set is empty
// and there is nothing left to free.
CKivoraPluginInstance::~CKivoraPluginInstance() {
  for (ElementEventRecord* record : pendingElementEvents_) delete record;
}

// Puts the process-wide flags back to their starting values, so that the next instance behaves
// like the first of a process.
void CKivoraPluginInstance::ResetProcessState() {
  g_serviceForceLoadStarted = 0;
  g_setupReminderAnswered = 0;
  g_passwordManagerPromptChecked = 0;
  g_wcidAnswer = 0xFFFFFFFF;
}

// --- Lifecycle -------------------------------------------------------------------------------

HRESULT CKivoraPluginInstance::Initialize(UINT instanceId) {
  // Set ahead of everything else, because the traces below and the calls that look up the tab's
  // objects use it.
  instanceId_ = instanceId;
  {
    CKivoraSettings settings;
    bool on = false;
    HRESULT hr = settings.GetKivoraOnOff(&on);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 10, instanceId_, static_cast<uint32_t>(hr));  // counts as off
    if (FAILED(hr) || !on) return E_FAIL;

    // Any read that gives no value asks the user: switching the browser's manager off is never
    // the answer to a settings store that could not be read.
    DWORD choice = BROWSER_PASSWORD_MANAGER_OFFER;
    hr = settings.GetBrowserPasswordManager(&choice);
    // A stored value above the last accepted choice is treated like a missing one and falls back
    // to the offer.
    if (SUCCEEDED(hr) && choice <= BROWSER_PASSWORD_MANAGER_OFFER) {
      browserPasswordManager_ = choice;
    } else {
      if (FAILED(hr) && hr != kValueMissing) KV_TRACE_ERROR(kTraceId, 11, instanceId_, static_cast<uint32_t>(hr));
      browserPasswordManager_ = BROWSER_PASSWORD_MANAGER_OFFER;
    }
  }

  // Anything but S_OK ends the start. Events are subscribed before the tab and the toolbar exist,
  // which is why the handlers test tab_ and toolbar_ before they use them.
  HRESULT hr = SubscriberInitialize();
  if (hr != S_OK) {
    KV_TRACE_ERROR(kTraceId, 12, instanceId_, static_cast<uint32_t>(hr));
    ReportFrameworkError(hr, "KivoraPluginInstance.cpp:SubscriberInitialize");
    return hr;
  }
  if (FAILED(GetBrowserHostInfo(browserInfo_, g_pluginHost)) || !browserInfo_) {
    KV_TRACE_ERROR(kTraceId, 13, instanceId_);
    return E_FAIL;
  }
  if (FAILED(GetHostInstanceObject(tab_.Put(), instanceId_)) || !tab_) {
    KV_TRACE_ERROR(kTraceId, 14, instanceId_);
    return E_FAIL;
  }
  UINT type = 0;
  browserInfo_->GetBrowserType(&type);
  browserType_ = type;

  // Chrome needs the extension, so its absence ends the start here. The infobar is also made now
  // instead of at first use, so that a failure shows up at once. Both rely on browserType_, which
  // has to be set before GetInfoBar passes it on.
  if (browserType_ == BROWSER_TYPE_CHROME) {
    CComPtr<IChromeCapabilities> capabilities;
    hr = g_pluginHost->GetService(IChromeCapabilities::iid, capabilities.Out());
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 15, instanceId_, static_cast<uint32_t>(hr));
      return hr;
    }
    if (!capabilities) return E_FAIL;
    BOOL present = FALSE;
    hr = capabilities->HasCapability(kChromeCapabilityExtension, &present);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 16, instanceId_, static_cast<uint32_t>(hr));
      return hr;
    }
    if (!present) {
      KV_TRACE_WARNING(kTraceId, 17, instanceId_);
      return E_FAIL;
    }
    CComPtr<CKivoraInfoBarImpl> infobar;
    hr = GetInfoBar(infobar.Put());
    if (FAILED(hr)) return hr;
  }

  CComPtr<CKivoraUICtrlImpl> toolbar;
  hr = CreateKivoraUICtrl(instanceId_, this, toolbar.Put());
  if (FAILED(hr) || !toolbar) {
    KV_TRACE_ERROR(kTraceId, 18, instanceId_, static_cast<uint32_t>(hr));
    if (toolbar) toolbar->Uninitialize();
    return E_FAIL;
  }
  {
    // The lock covers the assignment alone. Toolbar() copies the pointer under the same lock,
    // because a vault-state call can come in while the pointer is being set or cleared.
    CFrameworkScopedLock lock(uiLock_);
    toolbar_ = toolbar;
  }

  // A query that fails is traced and blocks nothing; it takes a clear "not allowed" to stop the
  // force-load.
  BOOL allowed = TRUE;
  hr = browserInfo_->QueryInstance(instanceId_, &allowed);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 19, instanceId_, static_cast<uint32_t>(hr));
  else if (!allowed) g_serviceForceLoadStarted.exchange(1);  // this process must not start services

  return RunGuarded(E_OUTOFMEMORY, kTraceId, 20, [&]() -> HRESULT {
    // The popups get their owner after the connection, so a failed connection leaves them without
    // one.
    if (FAILED(timerClient_.Connect(instanceId_))) {
      KV_TRACE_ERROR(kTraceId, 21, instanceId_);
      return E_FAIL;
    }
    popups_.SetOwner(this);
    return S_OK;
  });
}

HRESULT CKivoraPluginInstance::SubscriberInitialize() {
  // Refuses a second subscription, since replacing the publisher would leave the first one
  // registered with the host.
  if (publisher_) return E_FAIL;
  CPublisherImpl* created = nullptr;
  HRESULT hr = CPublisherImpl::CreateInstance(&created, GetUnknown(), instanceId_);
  CComPtr<CPublisherImpl> publisher = CComPtr<CPublisherImpl>::Adopt(created);
  if (FAILED(hr) || !publisher) {
    KV_TRACE_ERROR(kTraceId, 30, u"CKivoraPluginInstance::SubscriberInitialize CPublisherImpl::CreateInstance() FAILED. hr : ",
                   static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Stored before the handlers are added. If a row or the registration fails, Uninitialize still
  // finds the publisher and can empty it.
  publisher_ = publisher;
  for (const EventTableRow& row : kEventTable) {
    hr = publisher_->Add(row.eventId, row.handler, row.priority);
    if (FAILED(hr)) {
      KV_TRACE_ERROR(kTraceId, 31, u"CKivoraPluginInstance::SubscriberInitialize", GuidToString(row.eventId),
                     static_cast<uint32_t>(hr));
      return hr;
    }
  }
  hr = publisher_->Register(g_pluginHost);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 32, u"CKivoraPluginInstance::SubscriberInitialize CPublisherImpl::Register() FAILED. hr : ",
                   static_cast<uint32_t>(hr));
    return hr;
  }
  return S_OK;
}

HRESULT CKivoraPluginInstance::Uninitialize() {
  // Events end first, so that no handler starts new work on a tab that is being taken apart. The
  // member is moved out beforehand, which makes a second call skip this part.
  if (CComPtr<CPublisherImpl> publisher = std::move(publisher_)) {
    CComPtr<IHostEventRegistry> registry;
    if (SUCCEEDED(GetHostEventRegistry(registry.Put(), g_pluginHost)) && registry)
      registry->Unregister(publisher);
    else
      KV_TRACE_ERROR(kTraceId, 40, instanceId_);
    publisher->RemoveAll();  // the records hold the instance
  }
  // Timers have to stop while the client is still connected; after Unregister below, StopTimer
  // would do no more than clear the id.
  StopTimer(fillAssistantTimer_);
  StopTimer(setupReminderTimer_);
  StopTimer(vaultPasswordCheckTimer_);
  StopTimer(vaultLoginTimer_);
  vaultLoginBar_ = {};
  vaultPasswordCheckBar_ = {};
  StopAllFormAnalyses(nullptr);
  // Receives the waiting records under the lock so that they can be deleted outside it.
  // PostElementEvent holds the same lock, so a record is either in the set by now and freed here,
  // or its post comes later and meets an unregistered client.
  std::set<ElementEventRecord*> dropped;
  {
    // A page's thread may be posting an element event: the queue ends and its records go at once.
    std::lock_guard<std::mutex> guard(elementEventsLock_);
    if (timerClient_.IsConnected()) timerClient_.Unregister();
    dropped.swap(pendingElementEvents_);
  }
  urlRecheckTimer_ = 0;
  for (ElementEventRecord* record : dropped) delete record;
  // The wait comes before the stop signal, since a stopped worker might not get to the job.
  // Without a queued job forceLoadDone_ is null, and the worker is just stopped and joined.
  if (worker_.IsRunning()) {
    // The process's only force-load must not be dropped by a tab closed before it ran.
    if (std::shared_ptr<CFrameworkEvent> done = std::move(forceLoadDone_)) done->Wait(INFINITE);
    worker_.SignalStop();
    worker_.WaitForEnd(INFINITE);
  }
  loginCache_.StopVaultEvents();
  if (CComPtr<CKivoraFormReputation> reputation = std::move(reputation_)) reputation->ReleaseForms();
  if (CComPtr<CWAXStatistics> statistics = std::move(statistics_)) statistics->Uninitialize();
  service_.Reset();
  pageStatus_.Reset();
  tab_.Reset();
  pageResults_.ResetPageResults();
  // Cleared if it points to this instance's own handler, which is reset on the next line. A
  // receiver set from outside keeps its place.
  if (submitReceiver_ == &submitHandler_) submitReceiver_ = nullptr;
  submitHandler_.Reset();
  popups_.CloseAndReleaseAll();
  fillAssistantStats_.Flush();
  fillAssistantStats_.ReleaseOwner();
  // No new vault-state call may find the toolbar from here on; one already on its way holds its own
  // reference to the toolbar (see OnVaultStateChanged).
  vaultNotifier_.Unregister();
  CComPtr<CKivoraUICtrlImpl> toolbar;
  CComPtr<CKivoraInfoBarImpl> infobar;
  {
    // Both pointers leave the members under the lock, but their Uninitialize calls run after it is
    // released. A call back into Toolbar() or GetInfoBar() from there doesn't find the lock held
    // by this block.
    CFrameworkScopedLock lock(uiLock_);
    toolbar = std::move(toolbar_);
    infobar = std::move(infobar_);
  }
  if (toolbar) toolbar->Uninitialize();
  if (infobar) infobar->Uninitialize();
  browserInfo_.Reset();
  return S_OK;
}

// --- Accessors -------------------------------------------------------------------------------

HRESULT CKivoraPluginInstance::GetFormFillerService(IFormFillerService** service) {
  if (!service) return E_POINTER;
  *service = nullptr;
  // The service is asked for once and then kept. A failed request stores nothing, so a later call
  // tries again. The caller receives a reference of its own and has to release it.
  if (!service_) {
    if (!g_pluginHost) {
      KV_TRACE_ERROR(kTraceId, 50, instanceId_);
      return E_FAIL;
    }
    CComPtr<IFormFillerService> found;
    if (FAILED(g_pluginHost->GetService(IFormFillerService::iid, found.Out())) || !found) {
      KV_TRACE_ERROR(kTraceId, 51, instanceId_);
      return E_FAIL;
    }
    service_ = found;
  }
  *service = CComPtr<IFormFillerService>(service_).Detach();
  return S_OK;
}

HRESULT CKivoraPluginInstance::GetInfoBar(CKivoraInfoBarImpl** infobar) {
  if (!infobar) return E_POINTER;
  *infobar = nullptr;
  // Held through the creation, so that two callers can't each make an infobar. Unlike the toolbar,
  // which Initialize builds, an infobar is made here on demand.
  CFrameworkScopedLock lock(uiLock_);
  if (!infobar_) {
    CComPtr<CKivoraInfoBarImpl> created;
    const HRESULT hr = CKivoraInfoBarImpl::CreateInstance(instanceId_, browserType_, this, created.Put());
    if (FAILED(hr) || !created) {
      KV_TRACE_ERROR(kTraceId, 52, instanceId_, static_cast<uint32_t>(hr));
      if (created) created->Uninitialize();
      return E_FAIL;
    }
    infobar_ = created;
  }
  *infobar = CComPtr<CKivoraInfoBarImpl>(infobar_).Detach();
  return S_OK;
}

// Without a toolbar the result is S_FALSE with a null pointer. A caller that tests FAILED alone
// would go on with null.
HRESULT CKivoraPluginInstance::GetToolbar(CKivoraUICtrlImpl** toolbar) {
  if (!toolbar) return E_POINTER;
  *toolbar = Toolbar().Detach();
  return *toolbar ? S_OK : S_FALSE;
}

// Returns a counted copy made under the lock, which keeps the toolbar object alive for the caller
// even if Uninitialize takes it out of the member meanwhile.
CComPtr<CKivoraUICtrlImpl> CKivoraPluginInstance::Toolbar() {
  CFrameworkScopedLock lock(uiLock_);
  return toolbar_;
}

HRESULT CKivoraPluginInstance::SetPageResultsListener(IPageResultsListener* listener, bool remove) {
  return pageResults_.SetListener(listener, remove);
}

HRESULT CKivoraPluginInstance::GetCombinedPageFlags(DWORD* flags) { return pageResults_.GetCombinedFlags(flags); }

HRESULT CKivoraPluginInstance::OnPageChange(DWORD combinedFlags, BYTE kind, BYTE hideBar, BYTE responderFlag,
                                            InfoBarPtr& bar) {
  CPageChangeResponder responder;
  return responder.OnPageChange(combinedFlags, pageResults_, this, kind, hideBar, responderFlag, bar);
}

HRESULT CKivoraPluginInstance::GetHostInstanceObject(IPageTab** object, UINT instanceId) {
  return GetHostInstanceTab(instanceId, object);
}

// Lends the pointer without a reference. Callers that go on to erase or replace the map entry put
// it into a CComPtr first, or the analysis could be freed while they use it.
CFormAnalysis* CKivoraPluginInstance::FindFormAnalysis(uint64_t frameKey) const {
  auto it = formAnalyses_.find(frameKey);
  return it == formAnalyses_.end() ? nullptr : it->second.Get();
}

void CKivoraPluginInstance::StopAllFormAnalyses(const char16_t* reason) {
  // Guards against re-entry: an analysis whose Stop led back here would change the map under the
  // running loop. The inner call is traced and ignored, and the outer one finishes the work.
  if (analysisStopGuard_) {
    KV_TRACE_ERROR(kTraceId, 53, instanceId_);
    return;
  }
  analysisStopGuard_ = 1;
  RunGuardedVoid(kTraceId, 54, [&] {
    for (auto& [key, analysis] : formAnalyses_)
      if (analysis) analysis->Stop(reason);
    std::map<uint64_t, CComPtr<CFormAnalysis>> stopped;
    stopped.swap(formAnalyses_);  // released after the map is consistent again
    if (CComPtr<CFormAnalysis> top = std::move(topDocumentAnalysis_)) top->Stop(reason);
  });
  analysisStopGuard_ = 0;
}

HRESULT CKivoraPluginInstance::HideInfobar() {
  // GetInfoBar makes an infobar if there is none yet. The result depends on the toolbar alone:
  // E_FAIL without one, even when the bar was hidden.
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (SUCCEEDED(GetInfoBar(infobar.Put())) && infobar) infobar->HideBar(true, false);
  if (!toolbar_) return E_FAIL;
  toolbar_->PostUpdate(0, TOOLBAR_UPDATE_BAR, 0, 0);
  return S_OK;
}

void CKivoraPluginInstance::LoadPageLogins() {
  loginCache_.LoadLoginsForUrl(pageUrl_, [this](const std::u16string& url, CComPtr<IObjectList>& logins) {
    CComPtr<IObjectList> forms;
    FindLoginsForUrl(&pageResults_, url, forms, logins);  // no list: no login form or no stored login
    return S_OK;
  });
}

namespace {
// Each form object of a page-results list, in list order.
template <class F>
void ForEachResultForm(IObjectList* list, F&& visit) {
  // The list is tested in the loop condition, so a null one means no rounds. Items that can't be
  // fetched are passed over.
  for (DWORD i = 0; list && i < list->GetCount(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (list->GetAt(i, item.Put()) && item) visit(item.Get());
  }
}
}  // namespace

// Queues one fill for each login form of the page and starts none; RunQueuedFills does that. True
// says that the results could be read, not that a form was found.
bool CKivoraPluginInstance::QueueLoginFills(const CPageLoginItem& login) {
  CComPtr<IObjectList> forms;
  if (FAILED(pageResults_.GetLoginResults(forms.Put())) || !forms) return false;
  ForEachResultForm(forms, [&](IFrameworkObject* item) {
    if (CComPtr<IForm> form = QueryAs<IForm>(item)) QueueLoginFillTask(fillTasks_, login.Record(), form, true, false);
  });
  return true;
}

// Emptied before the query, so a failure leaves the caller with no forms instead of those of an
// earlier page.
void CKivoraPluginInstance::GetFillForms(std::vector<CComPtr<IFrameworkObject>>& forms) {
  forms.clear();
  CComPtr<IObjectList> list;
  if (FAILED(pageResults_.GetFillResults(list.Put()))) return;
  ForEachResultForm(list, [&](IFrameworkObject* item) { forms.emplace_back(item); });
}

HRESULT CKivoraPluginInstance::QueueIdentityFill(IPropertyCollection* identity, IFrameworkObject* form) {
  CComPtr<IForm> target = QueryAs<IForm>(form);
  if (!identity || !target) return E_INVALIDARG;
  // The menu's entry is both the identity and the linked entry.
  const CVaultRecordRef entry(identity, GetSharedVaultCrypto());
  ::QueueWalletFillTask(fillTasks_, entry, CVaultRecordRef(), CLoginRecord(), entry, target);
  return S_OK;
}

// The bars the page flow offers on its own; the trace says which one the decision asked for.
InfoBarPtr CKivoraPluginInstance::MakeFillFormBar(int32_t loginCount, int32_t dataCount, bool flag) {
  KV_TRACE_INFO(kTraceId, 260, instanceId_, static_cast<uint32_t>(loginCount), static_cast<uint32_t>(dataCount),
                flag ? 1u : 0u);
  return std::make_shared<CFillFormBar>(loginCount, dataCount, static_cast<BYTE>(flag ? 1 : 0));
}

InfoBarPtr CKivoraPluginInstance::MakeSetupKivoraBar() {
  KV_TRACE_INFO(kTraceId, 261, instanceId_);
  return std::make_shared<CSetupKivoraBar>();
}

InfoBarPtr CKivoraPluginInstance::MakeValidatePasswordBar(bool flag) {
  KV_TRACE_INFO(kTraceId, 262, instanceId_, flag ? 1u : 0u);
  return std::make_shared<CValidatePasswordBar>();
}

InfoBarPtr CKivoraPluginInstance::MakeSecurityOverrideBar() {
  KV_TRACE_INFO(kTraceId, 263, instanceId_);
  return std::make_shared<CSecurityOverrideBar>();
}

HRESULT CKivoraPluginInstance::RunQueuedFills() { return RunFillTasks(this); }

bool CKivoraPluginInstance::ShouldShowAccountToolbar() { return ::ShouldShowAccountToolbar(); }

// Wraps the chosen entries with the shared vault crypto and queues a fill for one form. A null
// walletItem leaves account in its default state. The form has to offer IForm; nothing is queued
// otherwise.
HRESULT CKivoraPluginInstance::QueueWalletFillTask(IPropertyCollection* chosenIdentity, IPropertyCollection* card,
                                                   IPropertyCollection* walletItem, IPropertyCollection* identityToFill,
                                                   IFrameworkObject* form) {
  CComPtr<IForm> target = QueryAs<IForm>(form);
  if (!target) return E_INVALIDARG;
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  CLoginRecord account;
  if (walletItem) {
    account.SetCollection(walletItem);
    account.SetCrypto(crypto);
  }
  ::QueueWalletFillTask(fillTasks_, CVaultRecordRef(chosenIdentity, crypto), CVaultRecordRef(card, crypto), account,
                        CVaultRecordRef(identityToFill, crypto), target);
  return S_OK;
}

void CKivoraPluginInstance::GetAllForms(std::vector<CComPtr<IFrameworkObject>>& forms) {
  forms.clear();
  CComPtr<IObjectList> list;
  if (FAILED(pageResults_.GetAllResults(list.Put())) || !list) return;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    CComPtr<IFrameworkObject> item;
    if (list->GetAt(i, item.Put()) && item) forms.push_back(item);
  }
}

void CKivoraPluginInstance::MarkFillFormOffered() {
  for (auto& [key, analysis] : formAnalyses_)
    if (analysis) analysis->SetFillFormBarDecided(true);
}

bool CKivoraPluginInstance::IsAccountSignedIn() { return ::IsRkAccountSignedIn(); }
bool CKivoraPluginInstance::HasAccountVault() { return ::GetRkAccountInfo(); }

// Asks the running analyses for another try, passing flag on to each. E_FAIL means that the loop
// was broken off, so some of them may not have been asked.
HRESULT CKivoraPluginInstance::BroadcastToFormAnalyses(bool flag) {
  const bool completed = RunGuardedVoid(kTraceId, 55, [&] {
    for (auto& [key, analysis] : formAnalyses_)
      if (analysis) analysis->ScheduleRetry(true, nullptr, flag);
  });
  return completed ? S_OK : E_FAIL;
}

// Brings a message back to the analysis of one frame after a delay. In Chrome it is handled at
// once and no timer is made, so timerId stays 0 there and delayMs has no effect.
HRESULT CKivoraPluginInstance::ScheduleFrameMessage(UINT message, uint64_t frameKey, UINT delayMs, UINT* timerId) {
  if (timerId) *timerId = 0;
  // A frame key is accepted while the map holds an analysis for it, so the analysis has to be in
  // formAnalyses_ before it schedules anything. Message 100 and key 0 are refused outright.
  if (message == 100 || frameKey == 0 || !FindFormAnalysis(frameKey)) {
    KV_TRACE_ERROR(kTraceId, 56, instanceId_, message, frameKey);
    return E_INVALIDARG;
  }
  if (browserType_ == BROWSER_TYPE_CHROME) return OnPluginMessage(message, frameKey);
  return timerClient_.StartTimer(message, frameKey, delayMs, timerId);
}

// The recorder is made at the first request. Until then reputation_ is null, and OnNavigation has
// nothing to write.
HRESULT CKivoraPluginInstance::GetFormReputation(CKivoraFormReputation** recorder) {
  if (!recorder) return E_POINTER;
  *recorder = nullptr;
  if (!reputation_) {
    reputation_ = CreateFrameworkObject<CKivoraFormReputation>();
    if (!reputation_) {
      KV_TRACE_ERROR(kTraceId, 57, instanceId_);
      return E_OUTOFMEMORY;
    }
  }
  *recorder = CComPtr<CKivoraFormReputation>(reputation_).Detach();
  return S_OK;
}

// S_FALSE says that there was no one to notify: another browser, or no tab. A tab that lacks the
// Chrome page interface is an error instead.
HRESULT CKivoraPluginInstance::NotifyChromePage(uint64_t value) {
  if (browserType_ != BROWSER_TYPE_CHROME || !tab_) return S_FALSE;
  CComPtr<IChromePageObject> page;
  if (FAILED(tab_->QueryInterface(IChromePageObject::iid, page.Out())) || !page) {
    KV_TRACE_ERROR(kTraceId, 58, instanceId_);
    return E_FAIL;
  }
  const HRESULT hr = page->NotifyPage(value);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 59, instanceId_, static_cast<uint32_t>(hr));
  return hr;
}

// Formats the name and version for the statistics, for example "IE v11.0" from 11 and 0. On false,
// text is left untouched and the caller has to supply its own wording.
bool CKivoraPluginInstance::GetBrowserVersionText(std::u16string& text) {
  if (!tab_ || !browserType_) return false;
  LONG major = 0, minor = 0;
  if (FAILED(tab_->GetBrowserVersion(&major, &minor))) return false;
  const char16_t* format = browserType_ == BROWSER_TYPE_IE       ? u"IE v%ld.%ld"
                           : browserType_ == BROWSER_TYPE_FIREFOX ? u"Firefox v%ld.%ld"
                           : browserType_ == BROWSER_TYPE_CHROME  ? u"Chrome v%ld.%ld"
                           : browserType_ == BROWSER_TYPE_SAFARI  ? u"Safari v%ld.%ld"
                                                                  : nullptr;
  if (!format) return false;
  std::optional<std::u16string> formatted = TryFormatWide(format, major, minor);
  if (!formatted) return false;
  text = std::move(*formatted);
  return true;
}

// --- Timers ----------------------------------------------------------------------------------

void CKivoraPluginInstance::StopTimer(UINT& timerId) {
  // The id is cleared even when no client is connected, because 0 means "no timer" wherever these
  // members are tested.
  if (timerId != 0 && timerClient_.IsConnected()) timerClient_.StopTimer(timerId);
  timerId = 0;
}

// Stops the earlier timer of the same slot first, so a slot holds one timer and arming it again
// restarts the delay.
HRESULT CKivoraPluginInstance::ArmTimer(UINT& timerId, UINT message, uint64_t param, UINT delayMs) {
  StopTimer(timerId);
  return timerClient_.StartTimer(message, param, delayMs, &timerId);
}

// Prepares a delayed step of a bar. The slot keeps a weak reference and the bar's serial, and the
// serial travels with the timer; RunBarMessage compares the two. The bar may therefore go away
// before the delay is over without being kept alive by it.
HRESULT CKivoraPluginInstance::ArmBarMessage(UINT message, const InfoBarPtr& bar) {
  if (!bar) return E_INVALIDARG;
  ArmedBar* slot = message == PLUGIN_MSG_VAULT_LOGIN            ? &vaultLoginBar_
                   : message == PLUGIN_MSG_VAULT_PASSWORD_CHECK ? &vaultPasswordCheckBar_
                                                                : nullptr;
  if (!slot) return E_INVALIDARG;
  UINT& timer = message == PLUGIN_MSG_VAULT_LOGIN ? vaultLoginTimer_ : vaultPasswordCheckTimer_;
  *slot = {bar, bar->Serial()};
  const HRESULT hr = ArmTimer(timer, message, bar->Serial(), kBarStepMs);
  // Without a timer no message will come, so the slot must not go on naming the bar.
  if (FAILED(hr)) *slot = {};
  return hr;
}

HRESULT CKivoraPluginInstance::RunBarMessage(UINT message, uint64_t param) {
  if (param == 0) return E_INVALIDARG;
  const bool login = message == PLUGIN_MSG_VAULT_LOGIN;
  ArmedBar& slot = login ? vaultLoginBar_ : vaultPasswordCheckBar_;
  (login ? vaultLoginTimer_ : vaultPasswordCheckTimer_) = 0;
  // The serial shows that the message belongs to the bar in the slot, and lock() that this bar
  // still exists. If either fails, the step is dropped.
  InfoBarPtr bar = slot.serial == param ? slot.bar.lock() : nullptr;
  // Cleared before the step runs. The step can then arm a follow-up message without having it
  // wiped afterwards.
  slot = {};
  if (!bar) {
    KV_TRACE_INFO(kTraceId, 60, instanceId_, message);  // the bar went before its step came
    return S_OK;
  }
  if (login) {
    if (auto* loginBar = dynamic_cast<CLoginToKivoraBar*>(bar.get())) return loginBar->SubmitVaultPassword();
  } else if (auto* check = dynamic_cast<CVaultPwdSecurityPromptBar*>(bar.get())) {
    return check->VerifyVaultPassword(this);
  }
  KV_TRACE_ERROR(kTraceId, 61, instanceId_, message);
  return S_OK;
}

// Hands an element event from a page's thread over to the message handler. The record's address is
// the message parameter, and the set owns the record until the message arrives or the instance is
// taken down.
HRESULT CKivoraPluginInstance::PostElementEvent(IUnknown* event, uint64_t frameKey) {
  if (!event) return E_INVALIDARG;
  auto* record = new (std::nothrow) ElementEventRecord{CComPtr<IUnknown>(event), frameKey};
  if (!record) return E_OUTOFMEMORY;
  // Held over both the insert and the post, so that Uninitialize can't empty the set and
  // unregister the client between them.
  std::lock_guard<std::mutex> guard(elementEventsLock_);
  pendingElementEvents_.insert(record);  // before the post: the handler looks for it
  const HRESULT hr = timerClient_.Post(PLUGIN_MSG_ELEMENT_EVENT, reinterpret_cast<uint64_t>(record), false);
  if (FAILED(hr)) {
    pendingElementEvents_.erase(record);
    delete record;
  }
  return hr;
}

HRESULT CKivoraPluginInstance::HandleElementEventRecord(uint64_t param) {
  if (param == 0) return S_OK;
  auto* record = reinterpret_cast<ElementEventRecord*>(param);
  // Only a record this instance posted and has not handled yet is touched.
  bool ours = false;
  {
    std::lock_guard<std::mutex> guard(elementEventsLock_);
    // The address is used as a plain key until the erase has found it; it isn't dereferenced
    // before that. A successful erase also moves ownership here, so neither Uninitialize nor the
    // destructor can free the record as well.
    ours = pendingElementEvents_.erase(record) != 0;
  }
  if (!ours) {
    KV_TRACE_ERROR(kTraceId, 62, instanceId_);
    return S_OK;
  }
  std::unique_ptr<ElementEventRecord> owned(record);
  // The frame may have lost its analysis since the post; the event is then dropped and its record
  // freed.
  if (CFormAnalysis* analysis = FindFormAnalysis(owned->frameKey)) analysis->HandleElementEvent(owned->event);
  return S_OK;
}

// --- Events ----------------------------------------------------------------------------------

HRESULT CKivoraPluginInstance::OnNavigation(IUnknown* data) {
  CComPtr<INavigationEventData> navigation = DataAs<INavigationEventData>(data);
  if (!navigation) {
    KV_TRACE_ERROR(kTraceId, 70, instanceId_);
    return E_INVALIDARG;
  }
  // The state reset below belongs to the whole tab, so the navigation of an inner frame must not
  // touch it.
  BOOL topLevel = FALSE;
  if (FAILED(navigation->IsTopLevel(&topLevel)) || !topLevel) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 71, [&]() -> HRESULT {
    // Flushed before SetSiteUrl names the next page, so that the counts gathered so far go out
    // under the address they belong to.
    fillAssistantStats_.Flush();
    popups_.CloseAllPopups(false);
    popups_.ClearFlags();
    lastFillFailed_ = 0;
    filledKinds_ = 0;

    CComBSTR target;
    navigation->GetTargetUrl(&target.m_str);
    if (target) {
      const std::u16string url = TextOf(target);
      fillAssistantStats_.SetSiteUrl(url.c_str());
      std::optional<std::u16string> from = LoadResourceText(kRedirectFromString);
      std::optional<std::u16string> to = LoadResourceText(kRedirectToString);
      // Both texts have to load and the address has to be exactly the first one; then the tab is
      // sent to the second.
      if (from && to && url == *from && tab_) {
        tab_->PrepareRedirect();
        const HRESULT hr = tab_->Redirect(to->c_str(), 0, 0);
        if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 72, instanceId_, static_cast<uint32_t>(hr));
      }
      // The message left by another session is taken at the first real target. about:blank doesn't
      // use up this one chance, so the flag stays set for the navigation after it.
      if (awaitingFirstNavigation_ && url != u"about:blank") {
        awaitingFirstNavigation_ = 0;
        TakeSiteOptionMessage(url.c_str());
      }
    }
    if (toolbar_) toolbar_->SetInFillMode(false, true);
    // Fills still queued were meant for the page being left and must not run on the next one.
    fillTasks_.RequestCancel();

    CComBSTR page;
    navigation->GetPageUrl(&page.m_str);
    pageUrl_ = TextOf(page);
    // Analyses are stopped after pageUrl_ has its new value, because that address is what Stop
    // receives.
    StopAllFormAnalyses(pageUrl_.c_str());
    loginCache_.SetCountsUrl(pageUrl_);
    loginCache_.SetLoginCount(0);
    loginCache_.SetCardCount(0);
    documentInfoPresent_ = 0;
    QueryWcidOnce();
    pageState_ = PAGE_STATE_NAVIGATED;
    pageResults_.ResetPageResults();
    // Leaving a page is the last moment to record its forms. The recorder itself decides whether
    // the page qualifies and then clears its state.
    if (reputation_) reputation_->RecordSubmission();
    // The name of the last bar is forgotten unless the attached bar is one that stays across
    // navigations. infobar_ is read directly, so none is created just for this.
    if (CComPtr<CKivoraInfoBarImpl> infobar = infobar_)
      if (!infobar->IsAttached() || !infobar->AttachedBarStaysAcrossNavigation()) infobar->SetLastBarName(u"");
    // Messages posted for the old page carry the old number, and OnPluginMessage drops them from
    // now on.
    ++navigationCounter_;
    return S_OK;
  });
}

void CKivoraPluginInstance::QueryWcidOnce() {
  // Two results come back: hr tells whether the question could be asked, answer holds the reply.
  // The process-wide value changes from all ones only when the first succeeds, and is then 1 or 0
  // for good.
  if (g_wcidAnswer.load() != 0xFFFFFFFF || !browserInfo_) return;
  HRESULT answer = E_FAIL;
  const HRESULT hr = browserInfo_->QueryNamed(u"WCID", &answer);
  if (FAILED(hr)) return;  // asked again at the next navigation
  g_wcidAnswer = SUCCEEDED(answer) ? 1 : 0;
  KV_TRACE_INFO(kTraceId, 73, SUCCEEDED(answer) ? u"Yes" : u"No");
}

bool CKivoraPluginInstance::IsWebMailSignInHost(const std::u16string& host) {
  // The list is read once per instance, so a changed setting shows in tabs opened later. If it
  // can't be read, the list is empty and no host matches. Hosts are compared whole, ignoring case;
  // a sub-domain needs an entry of its own.
  if (!webMailHosts_) {
    webMailHosts_.emplace();
    CSettingsReader reader;
    CComPtr<ISettingsKey> key;
    std::u16string list;
    if (reader.HasManager() && reader.OpenKey(kInstallOptionsKey, key) &&
        ReadSettingsString(key, kWebMailHostsValue, list) >= 0) {
      for (std::u16string_view host : SplitSkippingEmpty(list, u';')) webMailHosts_->emplace_back(host);
    }
  }
  for (const std::u16string& candidate : *webMailHosts_)
    if (WideEqualsIgnoreCase(candidate, host)) return true;
  return false;
}

HRESULT CKivoraPluginInstance::OnUrlChanged(IUnknown* data) {
  CComPtr<IUrlChangedEventData> change = DataAs<IUrlChangedEventData>(data);
  if (!change) {
    KV_TRACE_ERROR(kTraceId, 80, instanceId_);
    return S_OK;
  }
  BOOL topLevel = FALSE;
  if (FAILED(change->IsTopLevel(&topLevel)) || !topLevel) return S_OK;
  CComBSTR url;
  if (FAILED(change->GetUrl(&url.m_str)) || !url) {
    KV_TRACE_ERROR(kTraceId, 81, instanceId_);
    return S_OK;
  }
  CUrlCracker cracked;
  if (!CrackUrl(cracked, TextOf(url), 0)) {
    KV_TRACE_ERROR(kTraceId, 82, instanceId_);
    return E_FAIL;
  }
  // Just the configured hosts are looked at again, since their pages bring up the login after a
  // URL change without a new document.
  if (!IsWebMailSignInHost(cracked.GetHostName())) return S_OK;
  // Arming again restarts the delay, so a quick run of URL changes ends in one recheck, 1000 ms
  // after the last. The parameter 1 reaches the analyses as a flag of true.
  const HRESULT hr = ArmTimer(urlRecheckTimer_, PLUGIN_MSG_URL_RECHECK, 1, kUrlRecheckMs);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 83, instanceId_, static_cast<uint32_t>(hr));
    return E_FAIL;
  }
  return S_OK;
}

// Records address and text of the top document and returns true for it; for an inner frame those
// members stay as they are.
bool CKivoraPluginInstance::ReadDocumentInfo(IDocumentCompleteEventData* data) {
  webAnalysisOn_ = 1;
  BOOL topLevel = FALSE;
  if (FAILED(data->IsTopLevel(&topLevel)) || !topLevel) return false;
  CComBSTR url, second;
  data->GetUrl(&url.m_str);
  data->GetSecondText(&second.m_str);
  pageUrl_ = TextOf(url);
  documentText_ = TextOf(second);
  documentInfoPresent_ = 1;
  // The plug-in's own pages have no forms worth searching, so the analysis is switched off for
  // them.
  if (BeginsWithIgnoringCase(pageUrl_, u"qvrres:")) webAnalysisOn_ = 0;  // the plug-in's own pages
  return true;
}

HRESULT CKivoraPluginInstance::OnDocumentComplete(IUnknown* data) {
  CComPtr<IDocumentCompleteEventData> complete = DataAs<IDocumentCompleteEventData>(data);
  if (!complete) {
    KV_TRACE_ERROR(kTraceId, 90, instanceId_);
    return E_INVALIDARG;
  }
  CComPtr<IPageDocument> document;
  if (FAILED(complete->GetDocument(document.Put())) || !document) {
    KV_TRACE_ERROR(kTraceId, 91, instanceId_);
    return E_FAIL;
  }
  const bool topLevel = ReadDocumentInfo(complete);
  if (topLevel && toolbar_) toolbar_->PostUpdate(1, TOOLBAR_UPDATE_DOCUMENT_COMPLETE, 0, 0);
  CComBSTR url;
  complete->GetUrl(&url.m_str);
  const std::u16string urlText = TextOf(url);

  if (topLevel) {
    SetupWebAnalysis();
    pageActedOn_ = 0;
    StartServiceForceLoad();
    // The flag is set at the first top-level document with the vault logged in, whatever the
    // browser. The marker then tells whether the user has already been asked. It is created before
    // the message is posted, so that a later session finds it; a failure to create it is traced
    // and the prompt still comes.
    if (!g_passwordManagerPromptChecked && GetVaultState(false) == VAULT_STATE_LOGGED_IN) {
      g_passwordManagerPromptChecked = 1;
      if (browserType_ == BROWSER_TYPE_IE && OpenPromptMarker() == kValueMissing) {
        if (FAILED(CreatePromptMarker())) KV_TRACE_ERROR(kTraceId, 92, instanceId_);
        timerClient_.Post(PLUGIN_MSG_PASSWORD_MANAGER, 0, false);
      }
    }
    // reminderArmed_ limits this to once per instance. Other browsers get their reminder from
    // OnTabStateChanged.
    if ((browserType_ == BROWSER_TYPE_IE || browserType_ == BROWSER_TYPE_CHROME) && !reminderArmed_) {
      ArmTimer(setupReminderTimer_, PLUGIN_MSG_SETUP_REMINDER, 0, kSetupReminderFirstMs);
      reminderArmed_ = 1;
    }
  }
  if (webAnalysisOn_) {
    uint64_t frameKey = 0;
    complete->GetFrameKey(&frameKey);
    RunWebAnalysis(frameKey, document, urlText.c_str(), complete);
    // Posted after the analysis has been started and marked with the current counter, so a
    // navigation in between makes the update void.
    timerClient_.Post(PLUGIN_MSG_PAGE_STATE, navigationCounter_, false);
  }
  return S_OK;
}

void CKivoraPluginInstance::SetupWebAnalysis() {
  // Prepares the shared helpers at the first top-level document and not again. Their failures are
  // traced without stopping the rest, so a tab may run without vault notices or statistics.
  if (webAnalysisPrepared_) return;
  if (!vaultNotifier_.IsRegistered()) {
    const HRESULT hr = vaultNotifier_.Register(this);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 100, instanceId_, static_cast<uint32_t>(hr));
  }
  if (!statistics_) {
    // A setting that can't be read counts as the default. A stored 0 is different: it switches the
    // statistics off, and no object is made.
    DWORD level = kDefaultZuzLoggingLevel;
    CComPtr<IHostSettingsKey> key;
    if (!browserInfo_ || FAILED(browserInfo_->OpenSettingsKey(kInstallOptionsKey, key.Put())) || !key ||
        FAILED(key->GetDword(u"ZUZLoggingLevel", &level)))
      level = kDefaultZuzLoggingLevel;
    CComPtr<IFormFillerService> service;
    if (level != 0 && SUCCEEDED(GetFormFillerService(service.Put()))) {
      statistics_ = CreateFrameworkObject<CWAXStatistics>(instanceId_);
      if (statistics_) {
        // Level and version text have to be ready before Initialize, which is handed the version;
        // "Unknown" serves when the browser can't be named.
        statistics_->SetLoggingLevel(level);
        std::u16string version;
        if (!GetBrowserVersionText(version)) {
          KV_TRACE_ERROR(kTraceId, 101, instanceId_);
          version = u"Unknown";
        }
        statistics_->Initialize(service, version.c_str());
      }
    }
  }
  const HRESULT submit = submitHandler_.Init(instanceId_, this);
  if (FAILED(submit)) KV_TRACE_ERROR(kTraceId, 103, instanceId_, static_cast<uint32_t>(submit));
  if (!submitReceiver_) submitReceiver_ = &submitHandler_;  // a receiver set by a test stays
  loginCache_.SetOwner(this);
  const HRESULT events = loginCache_.StartVaultEvents();
  if (FAILED(events)) KV_TRACE_ERROR(kTraceId, 102, instanceId_, static_cast<uint32_t>(events));
  fillAssistantStats_.SetOwner(this);
  webAnalysisPrepared_ = 1;
}

// Packs the parse preferences into an array of 19 values for the Chrome side, which runs the
// analysis there. Values are first collected under their preference numbers and then put into the
// order to send. Position and signedness are what the receiver has to go by, so inserting an item
// shifts the meaning of those after it.
HRESULT CKivoraPluginInstance::BuildChromeAnalysisRequest(IParsePreferences* prefs, VARIANT* request) {
  // Zeroed because the getters' results aren't tested: a value that a getter doesn't write is sent
  // as 0.
  uint32_t w[31] = {};
  prefs->GetFlags(&w[0]);
  prefs->GetPreference1(&w[1]);
  prefs->GetTextLengthLimits(&w[4], &w[3]);
  prefs->GetPreferences5To8(&w[5], &w[6], &w[7], &w[8]);
  prefs->GetPreferences9To12(&w[9], &w[10], &w[11], &w[12]);
  prefs->GetPreferences13To16(&w[13], &w[14], &w[15], &w[16]);
  prefs->GetAnalysisDelay(&w[19]);
  prefs->GetRetryTiming(&w[20], &w[21]);
  prefs->GetMinBodySize(&w[27], &w[28]);
  prefs->GetPreference29(&w[29]);

  struct Item {
    uint32_t value;
    bool isSigned;
  };
  // Two body-size values share one item, the second in the upper 16 bits: with w[28] = 200 and
  // w[27] = 300 the item is 13107500. This works as long as w[27] stays below 65536. Note also
  // that w[4] goes ahead of w[3].
  const Item items[19] = {
      {w[0], false},  {w[1], false}, {w[4], true},  {w[3], true},  {w[9], true},
      {w[10], true},  {w[11], true}, {w[12], true}, {w[5], true},  {w[6], true},
      {w[7], true},   {w[8], true},  {(w[28] << 16) | w[27], false},
      {w[15], true},  {w[16], true}, {w[29], false}, {w[19], false}, {w[20], false},
      {w[21], false},
  };
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 19);
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < 19; ++i) {
    CComVariant v = items[i].isSigned ? CComVariant(static_cast<int32_t>(items[i].value), VT_I4)
                                      : CComVariant(items[i].value, VT_UI4);
    // The array stores its own copy of the variant, so v may go at the end of each round. If a
    // store fails, destroying the array frees the elements already in it.
    const HRESULT hr = SafeArrayPutElement(array, &i, &v);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  VariantInit(request);
  // From here the variant owns the array, and clearing the variant frees it. The caller's
  // CComVariant does so after the reply is set.
  request->vt = VT_ARRAY | VT_VARIANT;
  request->parray = array;
  return S_OK;
}

// Starts the search for forms in one document. For Chrome it answers the event with the request
// that tells the browser side what to do; for other browsers it runs a CFormAnalysis here, one per
// frame.
HRESULT CKivoraPluginInstance::RunWebAnalysis(uint64_t frameKey, IPageDocument* document, const char16_t* url,
                                              IDocumentCompleteEventData* data) {
  if (!document || !url || !data) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 110, [&]() -> HRESULT {
    CComPtr<IFormFillerService> service;
    HRESULT hr = GetFormFillerService(service.Put());
    if (FAILED(hr)) return hr;
    if (browserType_ == BROWSER_TYPE_CHROME) {
      CComPtr<IParsePreferences> prefs;
      hr = service->CreateParsePreferences(url, prefs.Put());
      if (!prefs) return FAILED(hr) ? hr : E_FAIL;
      uint32_t flags = 0;
      prefs->GetFlags(&flags);
      // The preferences for this address switch the analysis off; sending no reply is a success,
      // not a failure.
      if (flags & kNoWebAnalysisFlag) return S_OK;
      CComVariant request;
      hr = BuildChromeAnalysisRequest(prefs, &request);
      if (FAILED(hr)) return hr;
      return data->SetReply(u"zuz", &request);
    }
    // The counted pointer keeps the earlier analysis alive through Stop and the erase. Without the
    // Stop it could go on working on a document that has been replaced.
    if (CComPtr<CFormAnalysis> previous = FindFormAnalysis(frameKey)) {
      previous->Stop(url);
      formAnalyses_.erase(frameKey);
    }
    CComPtr<CFormAnalysis> analysis;
    hr = CFormAnalysis::Create(frameKey, this, service, analysis);
    if (FAILED(hr) || !analysis) return FAILED(hr) ? hr : E_FAIL;
    // In the map before Start, because ScheduleFrameMessage refuses a frame key that has no entry
    // yet.
    formAnalyses_[frameKey] = analysis;
    hr = analysis->Start(document, nullptr);
    // S_OK alone keeps the entry. Another success code means that nothing is running, so it is
    // removed like a failure but still returned as it is.
    if (hr != S_OK) {
      analysis->Stop(url);
      formAnalyses_.erase(frameKey);
    }
    return hr;
  });
}

HRESULT CKivoraPluginInstance::OnFormSubmit(IUnknown* data) {
  CComPtr<IFormSubmitEventData> submit = DataAs<IFormSubmitEventData>(data);
  if (!submit) {
    KV_TRACE_ERROR(kTraceId, 120, instanceId_);
    return E_INVALIDARG;
  }
  CComPtr<IUnknown> submitObject;
  CComPtr<IPageDocument> document;
  CComPtr<IFormFillerService> service;
  submit->GetSubmitObject(submitObject.Put());
  submit->GetDocument(document.Put());
  if (!submitObject || !document || FAILED(GetFormFillerService(service.Put()))) {
    KV_TRACE_ERROR(kTraceId, 121, instanceId_);
    return S_OK;
  }
  CComBSTR documentUrl;
  document->GetUrl(&documentUrl.m_str);
  // Moved out of the member before Stop, so a call that comes back meanwhile finds no half-stopped
  // analysis there.
  if (CComPtr<CFormAnalysis> previous = std::move(topDocumentAnalysis_)) previous->Stop(documentUrl.m_str);
  CComPtr<CFormAnalysis> analysis;
  HRESULT hr = CFormAnalysis::Create(kTopDocumentFrameKey, this, service, analysis);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 122, instanceId_, static_cast<uint32_t>(hr));
    return S_OK;
  }
  // Kept apart from formAnalyses_, so a submit doesn't displace the analysis of the frame itself.
  // FindFormAnalysis can't find this one, and StopAllFormAnalyses has to stop it separately.
  topDocumentAnalysis_ = analysis;
  // The submitted form reaches the submit handler through this analysis (form-analysis work).
  if (browserType_ == BROWSER_TYPE_CHROME) {
    CComBSTR text;
    submit->GetPageText(&text.m_str);
    // Chrome has already searched the page and sends the results as text, so they are evaluated at
    // once and their result is returned. The other browsers start a search, whose failure is
    // traced but not reported to the host.
    hr = analysis->AnalyseSuppliedResults(document, submitObject, text ? text.m_str : u"");
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 123, instanceId_, static_cast<uint32_t>(hr));
    return hr;
  }
  hr = analysis->Start(document, submitObject);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 124, instanceId_, static_cast<uint32_t>(hr));
  return S_OK;
}

HRESULT CKivoraPluginInstance::OnDocumentCreated(IUnknown* data) {
  CComPtr<IDocumentCreatedEventData> created = DataAs<IDocumentCreatedEventData>(data);
  if (!created) {
    KV_TRACE_ERROR(kTraceId, 130, instanceId_);
    return E_INVALIDARG;
  }
  uint64_t frameKey = 0;
  if (FAILED(created->GetFrameKey(&frameKey)) || frameKey == 0) return E_FAIL;
  CComPtr<IFormFillerService> service;
  if (FAILED(GetFormFillerService(service.Put()))) return E_FAIL;
  CComPtr<CFormAnalysis> analysis;
  HRESULT hr = CFormAnalysis::Create(frameKey, this, service, analysis);
  if (FAILED(hr)) return hr;
  // The new analysis has to accept the document first. If it fails, the earlier one for the frame
  // stays in the map and goes on.
  hr = analysis->OnDocumentCreated(created);
  if (FAILED(hr)) return hr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 131, [&]() -> HRESULT {
    // The earlier analysis is stopped while this local pointer still holds it; the assignment
    // below drops the map's reference.
    if (CComPtr<CFormAnalysis> previous = FindFormAnalysis(frameKey)) previous->Stop(nullptr);
    formAnalyses_[frameKey] = analysis;
    return hr;
  });
}

HRESULT CKivoraPluginInstance::OnTabStateChanged(IUnknown* data) {
  CComPtr<ITabStateEventData> tabState = DataAs<ITabStateEventData>(data);
  if (!tabState) {
    KV_TRACE_ERROR(kTraceId, 140, instanceId_);
    return E_INVALIDARG;
  }
  UINT state = 0;
  if (FAILED(tabState->GetTabState(&state))) return E_FAIL;
  // Covers the browsers that OnDocumentComplete leaves out, with a delay of 1000 instead of 3000
  // ms. Once the reminder has been answered in this process, further tabs stay quiet.
  if (state == 1 && browserType_ != BROWSER_TYPE_IE && browserType_ != BROWSER_TYPE_CHROME &&
      !g_setupReminderAnswered)
    ArmTimer(setupReminderTimer_, PLUGIN_MSG_SETUP_REMINDER, 0, kSetupReminderTabMs);
  return S_OK;
}

HRESULT CKivoraPluginInstance::OnDocumentChanged(IUnknown* data) {
  CComPtr<IDocumentChangedEventData> changed = DataAs<IDocumentChangedEventData>(data);
  if (!changed) {
    KV_TRACE_ERROR(kTraceId, 150, instanceId_);
    return E_INVALIDARG;
  }
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 151, [&]() -> HRESULT {
    uint64_t frameKey = 0;
    changed->GetFrameKey(&frameKey);
    // Counted for the length of the call, since handling the change may lead to the map entry
    // being replaced.
    CComPtr<CFormAnalysis> analysis = FindFormAnalysis(frameKey);
    if (!analysis) {
      KV_TRACE_ERROR(kTraceId, 152, instanceId_, frameKey);
      return E_FAIL;
    }
    return analysis->OnDocumentChanged(changed);
  });
}

HRESULT CKivoraPluginInstance::OnExtensionMessage(IUnknown* data) {
  if (browserType_ != BROWSER_TYPE_CHROME) {
    KV_TRACE_ERROR(kTraceId, 160, instanceId_);
    return E_FAIL;
  }
  CComPtr<IPageMessage> message = DataAs<IPageMessage>(data);
  if (!message) {
    KV_TRACE_ERROR(kTraceId, 161, instanceId_);
    return E_FAIL;
  }
  CComPtr<IFormFillerService> service;
  if (FAILED(GetFormFillerService(service.Put()))) return E_FAIL;
  // The service's event side is the engine's own object; an unknown service has no events to fire.
  auto* engine = dynamic_cast<CFormFillerServiceImpl*>(service.Get());
  if (!engine) {
    KV_TRACE_ERROR(kTraceId, 162, instanceId_);
    return E_FAIL;
  }
  // The browser side reports the outcome of a fill by message; firing it as an engine event lets
  // it reach those who listen for fill results.
  const HRESULT hr = engine->FireEngineEvent(instanceId_, kFillResultEvent, message);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 163, instanceId_, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT CKivoraPluginInstance::OnDeferredFillEvent() {
  // Posted instead of run on the spot, so the fill happens after the event has returned, and not
  // at all if the tab has moved on by then.
  timerClient_.Post(PLUGIN_MSG_DEFERRED_FILL, navigationCounter_, false);
  return S_OK;
}

// --- Messages --------------------------------------------------------------------------------

HRESULT CKivoraPluginInstance::OnPluginMessage(UINT message, uint64_t param) {
  // Receives posted messages and expired timers alike. Messages about the tab are handled by name,
  // and those in the frame range go to the analysis whose frame key is in param.
  switch (message) {
    case PLUGIN_MSG_DEFERRED_FILL:
      // Drops messages of an earlier page: one posted with counter 5 no longer matches when a
      // navigation has made it 6.
      if (static_cast<uint16_t>(param) != navigationCounter_) {
        KV_TRACE_INFO(kTraceId, 170, instanceId_, static_cast<uint32_t>(param & 0xFFFF), navigationCounter_);
        return S_OK;
      }
      // The page state is settled before the fills run. Passing true lets it become safe, which a
      // plain page-state message doesn't do.
      UpdatePageState(pageState_, true);
      RunFillTasks(this);
      return S_OK;
    case PLUGIN_MSG_PAGE_STATE:
      if (static_cast<uint16_t>(param) != navigationCounter_) {
        KV_TRACE_INFO(kTraceId, 171, instanceId_, static_cast<uint32_t>(param & 0xFFFF), navigationCounter_);
        return S_OK;
      }
      UpdatePageState(pageState_, false);
      return S_OK;
    case PLUGIN_MSG_PASSWORD_MANAGER:
      OfferDisablePasswordManager();
      return S_OK;
    case PLUGIN_MSG_URL_RECHECK:
      // The timer has fired, so its id is forgotten; a later StopTimer must not act on a number
      // that is no longer its own.
      urlRecheckTimer_ = 0;
      BroadcastToFormAnalyses(param != 0);
      return S_OK;
    case PLUGIN_MSG_SETUP_REMINDER:
      setupReminderTimer_ = 0;
      return OnSetupReminder();
    case PLUGIN_MSG_FILL_ASSISTANT:
      fillAssistantTimer_ = 0;
      if (!toolbar_) {
        KV_TRACE_ERROR(kTraceId, 172, instanceId_);
        return E_FAIL;
      }
      popups_.OpenFillAssistant(param == FILL_MODE_DATA, true);
      return S_OK;
    case PLUGIN_MSG_ELEMENT_EVENT:
      return HandleElementEventRecord(param);
    case PLUGIN_MSG_VAULT_LOGIN:
    case PLUGIN_MSG_VAULT_PASSWORD_CHECK:
      return RunBarMessage(message, param);
    default:
      break;
  }
  if (message >= PLUGIN_MSG_FRAME_FIRST && message <= PLUGIN_MSG_FRAME_LAST) {
    // The analysis may have been stopped after the message was sent, so a missing one is traced
    // and ignored.
    CComPtr<CFormAnalysis> analysis = FindFormAnalysis(param);
    if (!analysis) {
      KV_TRACE_ERROR(kTraceId, 173, instanceId_, message, param);
      return S_OK;
    }
    if (browserType_ != BROWSER_TYPE_CHROME) {
      analysis->OnFrameMessage(message);
      return S_OK;
    }
    // Chrome analyses the page on its own side, so messages 101 and 103 just ask it to watch the
    // frame, and the rest of the range does nothing.
    if ((message == 101 || message == 103) && tab_) {
      CComPtr<IChromePageObject> page;
      if (SUCCEEDED(tab_->QueryInterface(IChromePageObject::iid, page.Out())) && page) page->WatchFrame(param);
    }
  }
  return S_OK;
}

HRESULT CKivoraPluginInstance::OnSetupReminder() {
  CKivoraSettings settings;
  bool on = false;
  const HRESULT hr = settings.GetKivoraOnOff(&on);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 180, instanceId_, static_cast<uint32_t>(hr));
  // A setting that couldn't be read leaves on false, so in doubt the user isn't bothered.
  if (!on) {
    KV_TRACE_INFO(kTraceId, 181, instanceId_);
    return S_OK;
  }
  CIntroPopupHelper helper([this] { return ShouldShowAccountToolbar(); });
  if (!helper.CheckAndShow()) return S_OK;
  if (FAILED(popups_.OpenIntroPopup())) return S_OK;
  std::u16string action;
  // One of these three actions counts as an answer and sets the process-wide flag. After another
  // outcome the flag stays clear, and OnTabStateChanged may arm the reminder again.
  if (SUCCEEDED(helper.GetLastAction(action)) &&
      (action == u"DontShowAgain" || action == u"RemindMeLater" || action == u"SetupVault"))
    g_setupReminderAnswered = 1;
  return S_OK;
}

// Turns the host's rating of the page into pageState_ and hides the infobar where the rating calls
// for it. With deferred true, an unknown state starts as doubtful and a good rating makes it safe;
// with false, a good rating leaves the state as passed in.
HRESULT CKivoraPluginInstance::UpdatePageState(DWORD state, bool deferred) {
  if (deferred && state == PAGE_STATE_UNKNOWN) state = PAGE_STATE_DOUBTFUL;
  pageState_ = state;
  if (!pageStatus_ && g_pluginHost)
    g_pluginHost->GetInstanceObject(instanceId_, IHostPageStatus::iid, pageStatus_.Out());
  CComPtr<IHostStatus> status;
  if (!pageStatus_ || FAILED(pageStatus_->GetStatus(status.Put())) || !status) {
    KV_TRACE_ERROR(kTraceId, 190, instanceId_);
    return S_OK;
  }
  UINT code = kStatusUnrated;
  // An unreadable rating counts as unrated, the strictest case: the state becomes
  // PAGE_STATE_UNRATED and the bar is hidden.
  if (FAILED(status->GetCode(&code))) {
    KV_TRACE_ERROR(kTraceId, 191, instanceId_);
    code = kStatusUnrated;
  }
  bool hide = false;
  if (code == kStatusUnrated) {
    pageState_ = PAGE_STATE_UNRATED;
    hide = true;
  } else if (code == kStatusDoubtful || code == kStatusDoubtfulToo) {
    UINT subCode = kDefaultSubStatus;
    CComPtr<IHostStatus> sub;
    if (FAILED(status->GetSubStatus(1, 16, sub.Put())) || !sub || FAILED(sub->GetCode(&subCode))) {
      KV_TRACE_ERROR(kTraceId, 192, instanceId_);
      subCode = kDefaultSubStatus;
    }
    // With code 500 and sub-status 600 a deferred update ends as safe, while the same rating on a
    // plain update ends as doubtful. A page already held to be unrated isn't raised to doubtful.
    if (subCode == kSubStatusSafe && deferred) {
      pageState_ = PAGE_STATE_SAFE;
    } else if (pageState_ != PAGE_STATE_UNRATED) {
      pageState_ = PAGE_STATE_DOUBTFUL;
      DWORD setting = 0;
      // The user's setting decides whether a doubtful page loses its bar: 2 hides it, and another
      // value or a failed read leaves it.
      hide = SUCCEEDED(GetProfileSetting2003(&setting)) && setting == 2;
    }
  } else if (deferred) {
    pageState_ = PAGE_STATE_SAFE;
  }
  // infobar_ is used directly, because going through GetInfoBar would create a bar just to hide
  // it.
  if (hide)
    if (CComPtr<CKivoraInfoBarImpl> infobar = infobar_) infobar->HideBar(true, false);
  return S_OK;
}

HRESULT CKivoraPluginInstance::OfferDisablePasswordManager() {
  if (!tab_) {
    KV_TRACE_ERROR(kTraceId, 200, instanceId_);
    return E_FAIL;
  }
  // Follows the choice read in Initialize. The offer shows a bar, but only while the browser's own
  // manager is on; the switch-off choice turns the feature off without asking; other values leave
  // the browser alone.
  switch (browserPasswordManager_) {
    case BROWSER_PASSWORD_MANAGER_OFFER: {
      BOOL on = FALSE;
      if (FAILED(tab_->IsFeatureEnabled(kBrowserPasswordManagerFeature, &on)) || !on) return S_OK;
      CComPtr<CKivoraInfoBarImpl> infobar;
      if (FAILED(GetInfoBar(infobar.Put())) || !infobar) return E_FAIL;
      return infobar->ShowBar(std::make_shared<CDisablePasswordManagerPromptBar>(), true);
    }
    case BROWSER_PASSWORD_MANAGER_SWITCH_OFF:
      return tab_->SetFeature(kBrowserPasswordManagerFeature, FALSE);
    default:
      return S_OK;
  }
}

// The marker's name ends in the browser type, so each kind of browser has its own.
// ERROR_FILE_NOT_FOUND comes back as kValueMissing, which tells OnDocumentComplete to create the
// marker and prompt.
HRESULT CKivoraPluginInstance::OpenPromptMarker() {
  const std::u16string name = FormatWide(u"%ls_%d", kPromptMarkerId, static_cast<int32_t>(browserType_));
  const DWORD error = promptMarker_.Open(name);
  if (error == 0) return S_OK;
  if (error == ERROR_FILE_NOT_FOUND)
    KV_TRACE_INFO(kTraceId, 210, instanceId_);
  else
    KV_TRACE_ERROR(kTraceId, 211, instanceId_, error);
  return HResultFromWin32(error);
}

HRESULT CKivoraPluginInstance::CreatePromptMarker() {
  const std::u16string name = FormatWide(u"%ls_%d", kPromptMarkerId, static_cast<int32_t>(browserType_));
  return promptMarker_.Create(name) == 0 ? S_OK : E_FAIL;
}

void CKivoraPluginInstance::TakeSiteOptionMessage(const char16_t* url) {
  std::u16string details;
  // Chrome gets a period of grace for the age of the message, the other browsers none.
  const DWORD grace = browserType_ == BROWSER_TYPE_CHROME ? kChromeInterSessionGraceSeconds : 0;
  if (TakeInterSessionMessage(url, details, grace)) SetSiteOption(details);
}

HRESULT CKivoraPluginInstance::StartServiceForceLoad() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 224, [&] { return QueueServiceForceLoad(); });
}

HRESULT CKivoraPluginInstance::QueueServiceForceLoad() {
  // exchange sets the flag and returns the old value in one step, so of several tabs starting
  // together one sees 0 and goes on.
  if (g_serviceForceLoadStarted.exchange(1) != 0) {
    KV_TRACE_INFO(kTraceId, 220, instanceId_);
    return S_OK;
  }
  std::shared_ptr<CFrameworkEvent> done = std::make_shared<CFrameworkEvent>();
  // Belongs to this method until QueueJob accepts it; on both failure paths below it has to be
  // deleted here.
  auto* job = new (std::nothrow) CServiceForceLoadJob(done);
  if (!job) {
    KV_TRACE_ERROR(kTraceId, 221, instanceId_);
    return E_OUTOFMEMORY;
  }
  if (!worker_.IsRunning() && !worker_.Start()) {
    KV_TRACE_ERROR(kTraceId, 222, instanceId_);
    delete job;
    return E_FAIL;
  }
  if (!worker_.QueueJob(job, 0, true)) {
    KV_TRACE_ERROR(kTraceId, 223, instanceId_);
    delete job;
    return E_FAIL;
  }
  // Stored once the job is really queued. Uninitialize waits on this event without a time limit,
  // so an event whose job was never queued would hang the teardown.
  forceLoadDone_ = std::move(done);
  return S_OK;
}

// --- Vault state and fills -------------------------------------------------------------------

HRESULT CKivoraPluginInstance::OnVaultStateChanged() {
  // A counted toolbar: the teardown may let the instance's reference go while this call runs.
  if (CComPtr<CKivoraUICtrlImpl> toolbar = Toolbar()) toolbar->RefreshVaultState();
  return S_OK;
}

// Remembers which kinds have been filled since the last navigation. It runs for failed fills too,
// so a login fill that fails also takes the toolbar out of fill mode.
void CKivoraPluginInstance::RecordFill(UINT kind) {
  if (kind == FILL_MODE_FORM) {
    filledKinds_ |= FILLED_LOGIN;
    if (toolbar_) toolbar_->SetInFillMode(false, true);
  } else if (kind == FILL_MODE_DATA) {
    filledKinds_ |= FILLED_WALLET;
  }
}

// Entry point for the timer client; the guard keeps exceptions from the message code away from the
// caller.
HRESULT CKivoraPluginInstance::OnHostMessage(UINT message, uint64_t param) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&] { return OnPluginMessage(message, param); });
}

HRESULT CKivoraPluginInstance::OnFillComplete(FillCompletionResult* result) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&] { return HandleFillResult(result); });
}

// Handles a result object sent after a fill: notes the outcome, counts a success, and follows a
// failed data fill with the fill assistant. S_OK is returned even for a result that can't be used.
HRESULT CKivoraPluginInstance::HandleFillResult(FillCompletionResult* result) {
  if (!result) {
    KV_TRACE_ERROR(kTraceId, 230, instanceId_);
    return S_OK;
  }
  uint32_t kind = FILL_MODE_NONE;
  result->GetMode(&kind);
  if (kind == FILL_MODE_NONE) {
    KV_TRACE_ERROR(kTraceId, 231, instanceId_);
    return S_OK;
  }
  // A result that can't say whether it filled counts as filled, so the value is set back to 1 in
  // case the failed call changed it.
  uint8_t filled = 1;
  if (FAILED(result->GetFilled(&filled))) filled = 1;
  const BOOL succeeded = filled ? TRUE : FALSE;
  lastFillFailed_ = succeeded ? 0 : 1;  // a failed fill must not read as a success
  RecordFill(kind);
  if (!succeeded) {
    if (kind == FILL_MODE_FORM || kind == FILL_MODE_DATA) fillAssistantStats_.SetFillFailed();
    // The assistant opens for failed data fills, 1000 ms later. A failed login fill is noted in
    // the statistics above and gets no assistant.
    if (kind == FILL_MODE_DATA) ArmTimer(fillAssistantTimer_, PLUGIN_MSG_FILL_ASSISTANT, FILL_MODE_DATA, kFillAssistantMs);
    return S_OK;
  }
  if (FAILED(CountFillSuccess(kind))) KV_TRACE_ERROR(kTraceId, 232, instanceId_);
  uint8_t show = 0;
  // The login status is shown when the form was also submitted and an infobar already exists; none
  // is made for it.
  if (kind == FILL_MODE_FORM && infobar_ && SUCCEEDED(result->GetSubmitted(&show)) && show) {
    const HRESULT hr = infobar_->ShowLoggingStatus();
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 233, instanceId_, static_cast<uint32_t>(hr));
  }
  return S_OK;
}

HRESULT CKivoraPluginInstance::OnFillDone(uint8_t filled, uint32_t mode, uint8_t submit) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&] { return HandleFillCompleted(filled, mode, submit); });
}

// Does the same bookkeeping as HandleFillResult from plain values. A failure ends after
// lastFillFailed_ and the kind are set, with no statistics entry and no assistant.
HRESULT CKivoraPluginInstance::HandleFillCompleted(BOOL succeeded, UINT kind, BOOL showStatus) {
  lastFillFailed_ = succeeded ? 0 : 1;
  RecordFill(kind);
  if (!succeeded) return S_OK;
  if (FAILED(CountFillSuccess(kind))) KV_TRACE_ERROR(kTraceId, 240, instanceId_);
  if (kind == FILL_MODE_FORM && infobar_ && showStatus) {
    const HRESULT hr = infobar_->ShowLoggingStatus();
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 241, instanceId_, static_cast<uint32_t>(hr));
  }
  return S_OK;
}

// Like GetToolbar, gives S_FALSE and null without a toolbar. Otherwise the reference held by the
// local pointer passes to the caller.
HRESULT CKivoraPluginInstance::GetToolbarNotify(IToolbarNotify** toolbar) {
  if (!toolbar) return E_POINTER;
  *toolbar = nullptr;
  CComPtr<CKivoraUICtrlImpl> controller = Toolbar();
  if (!controller) return S_FALSE;
  *toolbar = static_cast<IToolbarNotify*>(controller.Detach());
  return S_OK;
}

HRESULT CKivoraPluginInstance::CountFillSuccess(UINT kind) {
  std::u16string sid;
  if (!GetStatisticsUserSid(sid)) {
    KV_TRACE_ERROR(kTraceId, 250, instanceId_);
    return E_FAIL;
  }
  const char16_t* counter = kind == FILL_MODE_FORM    ? u"LOGIN_FORM_FILL_SUCCESS_COUNT"
                            : kind == FILL_MODE_DATA ? u"WALLET_FORM_FILL_SUCCESS_COUNT"
                                                       : nullptr;
  // Kinds other than login and data have no counter. S_FALSE isn't a failure, so the callers trace
  // nothing for them.
  if (!counter) return S_FALSE;
  const HRESULT hr = WriteStatEvent(sid, counter);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 251, instanceId_, static_cast<uint32_t>(hr));
    return E_FAIL;
  }
  return S_OK;
}
