/*
 * Turns a click on the intro page into one answer about setting up a vault, and closes the popup
 * when the vault is opened elsewhere. A click runs from OnEvent through GetElementAction to
 * RunAction, which updates the reminder through introHelper_ and closes. A vault report arrives on
 * the watcher's thread, is posted through timer_ and ends in OnHostMessage. The flags closing_ and
 * closePosted_ are shared by both threads under lock_. StopCallbacks must run before the members
 * go, and both Uninitialize and the destructor call it.
 */
#include "ui/PopupKivoraIntro.h"

#include "framework/Trace.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "vault/ProfileServerCommands.h"

namespace {

constexpr GUID kTraceId = MakeGuid("5C2E9B47-0D81-4A3F-B6E2-97F14A08C3D5");

// Changes only A to Z, so the result does not depend on the user's locale.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// The remind-later actions: the days, and the statistics value of the choice itself.
struct RemindChoice {
  // Written in lower case, because RunAction compares it with the lowered action of the page.
  const char16_t* action;
  DWORD days;
  const char16_t* chosen;
};
constexpr RemindChoice kRemindChoices[] = {{u"kvstlb_remindinoneday", 1, u"6"},
                                           {u"kvstlb_remindinthreedays", 3, u"7"},
                                           {u"kvstlb_remindinsevendays", 7, u"8"}};

}  // namespace

HRESULT CPopupKivoraIntro::CVaultListener::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  // A null iid is answered like the listener's own. No reference is counted, since the listener is
  // a member and lives exactly as long as the popup.
  if (iid == IVaultStateListener::iid || iid.IsNull()) {
    *out = static_cast<IVaultStateListener*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// A popup without a tab still gets built: instance_ stays null, AccountPartsShown then says false
// and the timer client stays unconnected. The helper's callback reads instance_, which is declared
// before introHelper_ and so already exists when the helper is made.
CPopupKivoraIntro::CPopupKivoraIntro(CPopupManager* manager)
    : CPopupKivoraBase(manager),
      introHelper_([this] { return AccountPartsShown(); }),
      timer_(this, static_cast<IKivoraPopup*>(this)) {
  ITabContext* tab = nullptr;
  if (!manager || FAILED(manager->GetInstance(&tab)) || !tab) {
    KV_TRACE_ERROR(kTraceId, 1);
    return;
  }
  instance_.Attach(tab);
  const HRESULT hr = timer_.Connect(instance_->InstanceId());
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 2, static_cast<uint32_t>(hr));
}

CPopupKivoraIntro::~CPopupKivoraIntro() {
  StopCallbacks();
  introHelper_.ReleaseSettings();
}

HRESULT CPopupKivoraIntro::Uninitialize() {
  // Before the object comes apart: the watcher's call in flight ends first, then the queue.
  StopCallbacks();
  return CPopupKivoraBase::Uninitialize();
}

// The listener is removed before lock_ is taken, because a watcher call in flight needs that lock
// to finish. Setting closing_ under the lock stops later posts. The checks on listening_ and
// IsConnected let the destructor repeat the call after Uninitialize.
void CPopupKivoraIntro::StopCallbacks() {
  if (listening_) watcher_.RemoveListener(&listener_);
  listening_ = false;
  CFrameworkScopedLock lock(lock_);
  closing_ = true;
  if (timer_.IsConnected()) timer_.Unregister();
}

bool CPopupKivoraIntro::AccountPartsShown() { return instance_ && instance_->ShouldShowAccountToolbar(); }

HRESULT CPopupKivoraIntro::OnDocumentComplete(IHtmlDocument* document) {
  if (!HasWindow() || !Site()) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_FAIL;
  }
  const HRESULT hr = CPopupKivoraBase::OnDocumentComplete(document);
  if (FAILED(hr)) return hr;
  if (introHelper_.HasNextRecurrence()) SetElementAttributeW(u"body", "recurrence", u"");
  if (!AccountPartsShown()) SetElementAttributeW(u"body", "onlineFunctionality", u"no");
  // The flag keeps a repeated document event from adding the listener twice; a failed add is tried
  // again at the next one.
  if (!listening_) listening_ = watcher_.AddListener(&listener_);
  return S_OK;
}

HRESULT CPopupKivoraIntro::GetElementAction(IUnknown* element, std::u16string& action) {
  action.clear();
  CComPtr<IHtmlElement> html;
  if (!element || FAILED(element->QueryInterface(IHtmlElement::iid, html.Out())) || !html) return E_NOINTERFACE;
  CComPtr<IHtmlString> text;
  const HRESULT hr = html->GetAttribute("action", text.Put());
  if (FAILED(hr)) return hr;
  // A success code other than S_OK also counts as "no attribute". An attribute that is present but
  // empty returns S_OK, and OnEvent drops it.
  if (hr != S_OK || !text || !text->GetWideText()) return E_FAIL;
  action = text->GetWideText();
  return S_OK;
}

HRESULT CPopupKivoraIntro::OnEvent(IUnknown* source, IUnknown* element, const char16_t*, UINT type, uint64_t,
                                   BOOL* handled) {
  if (!source || !element) return E_INVALIDARG;
  if (type != HTML_EVENT_CLICK) return S_OK;
  std::u16string action;
  if (FAILED(GetElementAction(source, action)) || action.empty()) return S_OK;
  // Counted as the page spells it, before RunAction lowers it, and also for actions that RunAction
  // does not know.
  Telemetry().RecordHit(action.c_str());
  return RunAction(action, handled);
}

HRESULT CPopupKivoraIntro::RunAction(const std::u16string& action, BOOL* handled) {
  const std::u16string chosen = Lower(action);
  HRESULT result = S_OK;
  if (chosen == u"kvstlb_setup") {
    // The launch comes first since the rest depends on it. When it fails, result stays S_OK and
    // the popup still closes.
    const HRESULT hr = ProfileServerLaunchMainUi(static_cast<const char16_t*>(nullptr), false);
    if (SUCCEEDED(hr)) {
      introHelper_.ReportAction(u"f", u"3");
      introHelper_.OnSetupVault();
      result = introHelper_.StopRecurrences();
    } else {
      // Nothing recorded: the reminder stays due and comes back at the next check.
      KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(hr));
    }
  } else if (chosen == u"kvstlb_dontshowagain") {
    // The answer is reported only once the reminders are really stopped; otherwise the failure
    // goes back to the caller and the popup closes all the same.
    result = introHelper_.StopRecurrences();
    if (SUCCEEDED(result)) {
      introHelper_.ReportAction(u"f", u"4");
      introHelper_.OnDontShowAgain();
    }
  } else if (chosen == u"kvstlb_close_intro") {
    introHelper_.ScheduleNextRecurrence();
    introHelper_.OnCloseX();
    introHelper_.ReportAction(u"f", u"1");
  } else {
    const RemindChoice* remind = nullptr;
    for (const RemindChoice& choice : kRemindChoices)
      if (chosen == choice.action) remind = &choice;
    if (!remind) return S_OK;  // not ours: the popup stays
    // The choice is reported before the date is saved, the "2" only after. For
    // "kvstlb_remindinthreedays" that is "7", then RemindInDays(3), then "2".
    introHelper_.ReportAction(u"f", remind->chosen);
    result = introHelper_.RemindInDays(remind->days);
    if (SUCCEEDED(result)) {
      introHelper_.ReportAction(u"f", u"2");
      introHelper_.OnRemindMeLater();
    }
  }
  if (handled) *handled = TRUE;
  Close(TRUE, TRUE);
  return result;
}

HRESULT CPopupKivoraIntro::OnVaultStateChanged(IFrameworkObject* source) {
  CComPtr<IPropertyCollection> state = QueryAs<IPropertyCollection>(source);
  DWORD profileState = 0;
  if (!state || !state->GetDword(PROFILE_KEY_STATE, &profileState) || profileState != kIntroClosingProfileState)
    return S_OK;
  // The window belongs to the popup's thread: the stop and the close run there.
  CFrameworkScopedLock lock(lock_);
  // Both flags are read and the message is posted under one hold of the lock, so StopCallbacks
  // cannot end the timer client in between. A failed post leaves closePosted_ false, and the next
  // report tries again.
  if (closing_ || closePosted_) return S_OK;  // one close on its way is enough
  const HRESULT hr = timer_.Post(kMessageIntroVaultOpened, 0, false);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 30, static_cast<uint32_t>(hr));
  else closePosted_ = true;
  return S_OK;
}

HRESULT CPopupKivoraIntro::OnHostMessage(UINT message, uint64_t) {
  if (message != kMessageIntroVaultOpened) return S_OK;
  {
    // The lock covers the flags only, so a watcher call does not have to wait for the helper or
    // for Close.
    CFrameworkScopedLock lock(lock_);
    closePosted_ = false;
    if (closing_) return S_OK;
  }
  introHelper_.StopRecurrences();
  if (IsVisible()) Close(TRUE, TRUE);  // a popup the user already answered stays closed
  return S_OK;
}
