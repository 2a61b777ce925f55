// The second half of the form analysis: the user's clicks, focus and choices on an analysed page.
// An accepted event may offer the fill-form bar (or ask the toolbar to look at the page again)
// and asks every analysis of the tab to analyse its document once more.
#include <algorithm>
#include <set>

#include "engine/model/ElementCollection.h"
#include "engine/model/InputElement.h"
#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "platform/win32/Clock.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/Window.h"
#include "plugin/FormAnalysis.h"
#include "plugin/FormAnalysisHooks.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/KivoraUICtrlImpl.h"
#include "ui/PopupAutoFillAssistant.h"
#include "ui/PopupLoginListMenu.h"
#include "plugin/AccountQueries.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("4A7D1E93-6B28-4C05-9F3E-B15C8D27A640");

constexpr ULONG kDocumentEventMask = 0x14;  // focus (4) and click (16)
constexpr ULONG kChoiceEventMask = 0x400;   // change
// HandleElementEvent and OnDocumentChanged measure this gap against the same lastEventTick_, so an
// event taken by one also holds back the other.
constexpr DWORD kEventSpacingMs = 500;
constexpr LONG kChromeFormMarginPx = 16;

constexpr uint32_t kInputText = 1, kInputTextArea = 2, kInputPassword = 3, kInputRadio = 8, kInputSelect = 12;
constexpr uint32_t kFieldChoice = 74, kFieldRadioChoice = 56;
constexpr uint32_t kRoleUserName = 1, kRolePassword = 2;

constexpr uint32_t kTrackedFieldTypes[] = {0,  1,  5,  6,  7,  8,  52, 53,  54,  2,   3,   4,   55,  58, 68, 84, 85, 86, 87,
                                           89, 90, 91, 92, 93, 94, 94, 95, 98, 100, 101, 103, 124, 157, 105, 9, 102, 27};

// These values are the bits of kDocumentEventMask (4 + 16 = 0x14) and kChoiceEventMask (1024 =
// 0x400); a kind hooked through a new mask bit must be added here too, or HandleElementEvent drops
// it.
bool IsEventTypeOfInterest(ULONG type) { return type == 4 || type == 16 || type == 1024; }

// Right and bottom edges are outside: a field from 10 to 20 holds x = 10 but not x = 20, so two
// fields that merely touch do not both claim a point.
bool Contains(const RECT& rect, POINT point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

bool IsEmptyRect(const RECT& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

RECT RectOf(IPageElement* element) {
  RECT rect{};
  if (element) element->GetRect(&rect.left, &rect.top, &rect.right, &rect.bottom);
  return rect;
}

RECT RectOf(IInputElement* input) {
  RECT rect{};
  if (input) input->GetRect(&rect);
  return rect;
}

POINT CentreOf(const RECT& rect) { return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }

std::u16string AttributeOf(IPageElement* element, const char16_t* name) {
  CComBSTR value;
  if (!element || FAILED(element->GetAttribute(name, &value.m_str)) || !value) return {};
  return std::u16string(value.m_str, value.Length());
}

std::u16string AttributeOf(IInputElement* input, const char16_t* name) {
  CComPtr<IPageElement> element;
  if (!input || FAILED(input->GetPageElement(element.Put()))) return {};
  return AttributeOf(element, name);
}

// A candidate's value matches the clicked one over the candidate's length; an empty value matches
// nothing (it would otherwise match every click).
bool CandidateMatches(const std::u16string& candidate, const std::u16string& clicked) {
  // Candidate "user" matches a clicked "User_label", while candidate "user_label" does not match a
  // clicked "user".
  if (candidate.empty() || clicked.empty()) return false;
  return WideStartsWithIgnoreCase(clicked, candidate);
}

bool BarNameIsOneOf(const std::u16string& name, std::initializer_list<std::u16string_view> names) {
  for (std::u16string_view candidate : names)
    if (WideStartsWithIgnoreCase(name, candidate)) return true;
  return false;
}

// Walks the form's collection in order and skips items that are not inputs. The visitor returns
// true to go on and false to stop; HitTestForms stops at its first hit this way.
template <class Visit>
void ForEachInput(IForm* form, Visit&& visit) {
  CComPtr<IElementCollection> elements;
  if (!form || FAILED(form->GetElements(elements.Put())) || !elements) return;
  uint32_t count = 0;
  elements->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(elements->Item(i, item.Put())) || !item) continue;
    if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get()))
      if (!visit(input.Get())) return;
  }
}

class CPageElementEventHooks : public IElementEventHooks {
 public:
  HRESULT HookElementEvents(CFormAnalysis& analysis, IFormResults* results) override {
    return analysis.HookElementEvents(results);
  }
  void UnhookElementEvents(CFormAnalysis& analysis) override { analysis.DetachElementHooks(); }
};

}  // namespace

IElementEventHooks& PageElementEventHooks() {
  static CPageElementEventHooks hooks;
  return hooks;
}

// Type 0 is turned away before the lookup, in line with the event handlers, which treat 0 as no
// field. The set is built on the first call and kept.
bool CFormAnalysis::IsTrackedFieldType(int32_t fieldType) {
  if (fieldType == 0) return false;
  static const std::set<uint32_t> tracked(std::begin(kTrackedFieldTypes), std::end(kTrackedFieldTypes));
  return tracked.count(static_cast<uint32_t>(fieldType)) != 0;
}

// Puts a focus-and-click hook on the document's root element and a separate change hook on the
// choice inputs of the result forms. With the preference bit off it returns S_OK and leaves
// existing hooks as they are.
HRESULT CFormAnalysis::HookElementEvents(IFormResults* results) {
  if (!results || !(preferenceFlags_ & kPrefHookElementEvents)) return S_OK;
  // Earlier hooks go first; otherwise a repeated call would leave two connections delivering the
  // same event to this sink.
  UnhookElementEvents();
  if (!document_) return E_FAIL;
  CComPtr<IPageElement> root;
  if (FAILED(document_->GetDocumentElement(root.Put())) || !root) {
    KV_TRACE_ERROR(kTraceId, 1, instanceId_);
    return E_FAIL;
  }
  CComPtr<IPageEventConnection> connection;
  const HRESULT hr = root->AttachEvents(kDocumentEventMask, static_cast<IPageEventSink*>(this), connection.Put());
  if (FAILED(hr) || !connection) {
    KV_TRACE_ERROR(kTraceId, 2, instanceId_, static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Kept also for its document id, which HandleElementEvent compares with the event's. From here
  // on failures are tolerated: without forms the root hook still works alone.
  documentConnection_ = connection;
  CComPtr<IElementCollection> forms;
  if (FAILED(results->GetForms(forms.Put())) || !forms) return S_OK;
  uint32_t count = 0;
  forms->Count(&count);
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(forms->Item(i, item.Put()))) continue;
    ForEachInput(QueryAs<IForm>(item.Get()), [&](IInputElement* input) {
      const uint32_t inputType = input->GetInputType(nullptr);
      const uint32_t fieldType = input->GetFieldType(nullptr);
      // Radio buttons and selects with field type 74, and radio buttons with type 56, get their
      // own change hook, because the root hook's mask leaves that event out.
      const bool choice = ((inputType == kInputRadio || inputType == kInputSelect) && fieldType == kFieldChoice) ||
                          (fieldType == kFieldRadioChoice && inputType == kInputRadio);
      if (!choice) return true;
      CComPtr<IPageElement> element;
      CComPtr<IPageEventConnection> elementConnection;
      if (SUCCEEDED(input->GetPageElement(element.Put())) && element &&
          SUCCEEDED(element->AttachEvents(kChoiceEventMask, static_cast<IPageEventSink*>(this),
                                          elementConnection.Put())) &&
          elementConnection)
        elementConnections_.push_back(elementConnection);
      return true;
    });
  }
  return S_OK;
}

void CFormAnalysis::DetachElementHooks() {
  // The connections hold this analysis as their sink: they go before anything else.
  std::vector<CComPtr<IPageEventConnection>> connections;
  // Swapping first empties the member, so a call that comes back in during Detach finds no
  // connection to detach a second time.
  connections.swap(elementConnections_);
  for (CComPtr<IPageEventConnection>& connection : connections)
    if (connection) connection->Detach();
  connections.clear();
  if (CComPtr<IPageEventConnection> document = std::move(documentConnection_)) document->Detach();
}

// Gate for both event entry points. Without an instance or an info bar events pass;
// HandleElementEvent and OnDocumentChanged check instance_ for themselves.
bool CFormAnalysis::AcceptsElementEvents() {
  if (!instance_) return true;
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(instance_->GetInfoBar(infobar.Put())) || !infobar) return true;
  if (instance_->PageActedOn() || instance_->LastFillFailed()) return false;
  if (infobar->IsBandVisible() &&
      BarNameIsOneOf(infobar->LastBarName(), {u"SignInToRK", u"LoginToKivora", u"LaunchFillAssistant", u"WantToCreateCard"}))
    return false;
  return true;
}

namespace {

bool FillAssistantBusy(CKivoraPluginInstance& instance) {
  CPopupManager& popups = instance.PopupManager();
  CPopupAutoFillAssistant* assistant = popups.FillAssistantPopup();
  return (assistant && assistant->IsVisible()) || popups.fillAssistantOffered;
}

}  // namespace

// Starts another analysis round through instance_, which callers must have checked for null. With
// checkFieldType off, field type and page type do not matter; HandleElementEvent uses that for
// events from another document.
HRESULT CFormAnalysis::RequestReanalysis(uint32_t fieldType, DWORD flags, bool checkFieldType) {
  if (checkFieldType && fieldType != 103) {
    // These returns come before reanalysisRequested_ is set: a click on a type 6 field of a
    // sign-in page changes nothing here, and later events are still looked at. Type 103 skips both
    // tests.
    if ((fieldType == 6 || fieldType == 8) && (flags & SIGN_IN_PAGE_TYPES)) return S_OK;
    if (fieldType == 7 && (flags & FILL_PAGE_TYPES) && !(flags & PAGE_TYPE_PARTIAL_CARDS)) return S_OK;
  }
  if (checkFieldType) rulesRetryCount_ = rulesRetryCountInitial_;
  if (!hasRuleData_) instance_->PageResults().Reset(true, true);
  // Set before the broadcast, because the event handlers return at once while it is nonzero and so
  // cannot start a second round from inside this one.
  reanalysisRequested_ = 1;
  return instance_->BroadcastToFormAnalyses(false);
}

// Sink for the hooked events. An event must pass the gate, the document test and the 500 ms
// spacing before its element is classified; only then can a bar, a toolbar update or a field-based
// analysis follow.
HRESULT CFormAnalysis::HandleElementEvent(IUnknown* event) {
  CComPtr<IPageEvent> pageEvent = QueryAs<IPageEvent>(event);
  if (!pageEvent) return E_INVALIDARG;
  if (reanalysisRequested_ || !AcceptsElementEvents()) return S_OK;
  CComPtr<IPageElement> element;
  if (FAILED(pageEvent->GetTargetElement(element.Put())) || !element || !instance_) return E_FAIL;
  // Keeps this object alive until return, since the bar, popup and broadcast calls below may
  // release the last outside reference.
  CComPtr<CFormAnalysis> self(this);
  DWORD flags = 1;
  instance_->PageResults().GetCombinedFlags(&flags);
  ULONG eventDocument = 0, hookedDocument = 0;
  pageEvent->GetDocumentId(&eventDocument);
  if (documentConnection_) documentConnection_->GetDocumentId(&hookedDocument);
  // An id of 0 on the hooked side counts as a different document, so an id that cannot be read
  // leads to a new analysis rather than to a hit test.
  const bool sameDocument = documentConnection_ && hookedDocument != 0 && hookedDocument == eventDocument;
  ULONG type = 0;
  pageEvent->GetKind(&type);
  if (!IsEventTypeOfInterest(type)) return S_OK;
  if (!sameDocument) return RequestReanalysis(0, flags, false);

  const DWORD now = GetTickCount();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x64 gives 356 ms.
  // Of events at 1000, 1400 and 1800 just the first is handled, as 1400 moves the window and 1800
  // is again only 400 later. 0 means no event so far.
  if (lastEventTick_ != 0 && now - lastEventTick_ <= kEventSpacingMs) {
    lastEventTick_ = now;  // a burst keeps the window open
    return S_OK;
  }
  uint32_t fieldType = 0;
  InputType inputKind{};
  classifier_.ClassifyElement(element, &fieldType, &inputKind);
  CComPtr<IPageElement> associated;
  // Kind 0 is taken as no recognised input, so the related element is tried instead. fieldType is
  // cleared so that nothing from the first attempt remains.
  if (static_cast<uint32_t>(inputKind) == 0 && SUCCEEDED(element->GetRelatedElement(associated.Put())) && associated) {
    fieldType = 0;
    classifier_.ClassifyElement(associated, &fieldType, &inputKind);
  }
  bool reanalyse = fieldType != 0;
  if (FillAssistantBusy(*instance_)) KV_TRACE_INFO(kTraceId, 10, instanceId_);
  else ChooseBar(element, reanalyse, associated);
  lastEventTick_ = now;
  if (!reanalyse) return S_OK;
  return RequestReanalysis(fieldType, flags, true);
}

// The Chrome route to the same work as HandleElementEvent: the change arrives as data with a type
// and an element, not as a hooked page event.
HRESULT CFormAnalysis::OnDocumentChanged(IDocumentChangedEventData* event) {
  if (!event) return E_INVALIDARG;
  if (!instance_ || instance_->BrowserType() != BROWSER_TYPE_CHROME) {
    KV_TRACE_VERBOSE(kTraceId, 20, instanceId_);
    return S_OK;
  }
  if (reanalysisRequested_ || !AcceptsElementEvents()) return S_OK;
  CComPtr<CFormAnalysis> self(this);
  DWORD flags = 1;
  instance_->PageResults().GetCombinedFlags(&flags);
  UINT type = 0;
  CComPtr<IPageElement> element;
  if (FAILED(event->GetChangeType(&type)) || FAILED(event->GetElement(element.Put()))) return E_FAIL;
  uint32_t fieldType = 0;
  if (IsEventTypeOfInterest(type)) {
    const DWORD now = GetTickCount();
    // Unlike in HandleElementEvent, a dropped event leaves the tick alone: after one at 1000, 1400
    // is dropped but 1800 is handled, 800 ms later.
    if (lastEventTick_ != 0 && now - lastEventTick_ <= kEventSpacingMs) return S_OK;
    InputType inputKind{};
    if (element) classifier_.ClassifyElement(element, &fieldType, &inputKind);
    bool reanalyse = fieldType != 0;
    if (!FillAssistantBusy(*instance_) && element) ChooseBar(element, reanalyse, element);
    lastEventTick_ = now;
    if (!reanalyse) return S_OK;
  }
  // Other change types come here with field type 0, which passes both page-type tests and asks for
  // an analysis without spacing.
  return RequestReanalysis(fieldType, flags, true);
}

// Decides between a fill-form bar, a toolbar update and nothing. A found text, text-area or
// password input clears reanalyse; returns before that point leave the caller's value.
HRESULT CFormAnalysis::ChooseBar(IPageElement* element, bool& reanalyse, IPageElement* associatedElement) {
  if (!element) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  CComPtr<CKivoraInfoBarImpl> infobar;
  if (FAILED(instance_->GetInfoBar(infobar.Put())) || !infobar) return E_FAIL;
  const std::u16string lastBar = infobar->LastBarName();
  if (infobar->IsBandVisible() && !lastBar.empty()) {
    if (instance_->LastFillFailed()) return S_OK;
    if (WideStartsWithIgnoreCase(lastBar, u"FillForm")) {
      // The fill bar is already showing, so the search runs just for its effect on lastHitElement_
      // and its result is dropped.
      CComPtr<IInputElement> ignored;
      FindElementAtPoint(element, associatedElement, ignored);
      return S_OK;
    }
  }
  // An empty name must stay out of this loop, as it would be a prefix of the first entry and end
  // the call before a first bar could be offered.
  if (!lastBar.empty()) {
    for (std::u16string_view name : {u"FillForm", u"LaunchFillAssistant", u"SignInToRK", u"LoginToKivora"})
      if (WideStartsWithIgnoreCase(name, lastBar)) return S_OK;
  }
  CComPtr<IInputElement> found;
  const HRESULT hr = FindElementAtPoint(element, associatedElement, found);
  if (FAILED(hr)) return hr;
  if (!found) return S_OK;
  CKivoraUICtrlImpl* toolbar = instance_->ToolbarController();
  if (!toolbar) return E_FAIL;
  bool postUpdate = true;
  const uint32_t inputType = found->GetInputType(nullptr);
  const uint32_t role = found->GetRole(nullptr);
  if (role == kRoleUserName || role == kRolePassword) {
    const bool accountFlag = QueryAccountFlag();
    const DWORD state = GetVaultState(false);
    if (g_vaultState.load() == 0) RefreshVaultState(nullptr);
    const bool vaultReady = g_vaultLocal.load() || (accountFlag && state != VAULT_STATE_NO_VAULT &&
                                                    state != VAULT_STATE_LOGGED_OUT && state != VAULT_STATE_LOCKED);
    if (vaultReady) {
      const ULONGLONG logins = instance_->LoginCache().GetLoginCount();
      // MakeFillFormBar is given int32_t values, so a count above 0x7FFFFFFF would not survive the
      // cast.
      if (logins > 0x7FFFFFFF) return E_UNEXPECTED;
      if (logins == 0 || fillFormBarDecided_) {
        postUpdate = false;
      } else {
        CPopupLoginListMenu* list = instance_->PopupManager().LoginListPopup();
        if (instance_->PopupManager().loginListClosedWithBar && !(list && list->IsVisible())) {
          const ULONGLONG cards = instance_->LoginCache().GetCardCount();
          if (cards > 0x7FFFFFFF) return E_UNEXPECTED;
          if (logins >= 2) {
            InfoBarPtr bar = instance_->FillBarOffers().MakeFillFormBar(static_cast<int32_t>(logins),
                                                                       static_cast<int32_t>(cards), false);
            if (bar) infobar->ShowBar(std::move(bar), true);
            postUpdate = false;
          }
          // Set for one login as well as for several, so the next click on a login field takes the
          // quiet branch above, and FindElementAtPoint may move on to the fill results.
          fillFormBarDecided_ = 1;
        }
      }
    }
  } else if (role == 3 || role == 5 || role == 7 || role == 8 || role == 9) {
    postUpdate = false;
  }
  if (inputType == kInputText || inputType == kInputTextArea || inputType == kInputPassword) reanalyse = false;
  if (postUpdate) toolbar->PostUpdate(0, 1, 1, 1);
  return S_OK;
}

// Picks the result list for the page's type, then tests the clicked spot against its forms. S_OK
// with found empty means that nothing was hit or that there was no list to search.
HRESULT CFormAnalysis::FindElementAtPoint(IPageElement* element, IPageElement* associatedElement,
                                          CComPtr<IInputElement>& found) {
  found.Reset();
  if (!element) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  DWORD flags = 0;
  instance_->PageResults().GetCombinedFlags(&flags);
  CComPtr<IObjectList> list;
  bool loginMode = false;
  const DWORD state = g_vaultState.load();
  // Submit pages search all results, with inputs counted by role too, until the bar has been
  // decided and the vault state is neither none nor logged out; after that the fill results are
  // used if the page is also a fill page.
  if ((flags & SUBMIT_PAGE_TYPES) &&
      !(fillFormBarDecided_ && state != VAULT_STATE_NO_VAULT && state != VAULT_STATE_LOGGED_OUT)) {
    instance_->PageResults().GetAllResults(list.Put());
    loginMode = true;
  } else if (flags & FILL_PAGE_TYPES) {
    instance_->PageResults().GetFillResults(list.Put());
  } else {
    return S_OK;
  }
  if (!list || list->GetCount() == 0) {
    KV_TRACE_VERBOSE(kTraceId, 30, instanceId_);
    return S_OK;
  }
  const RECT rect = RectOf(element);
  // A click inside the input found last time is answered without walking the forms; the stored
  // pointer is taken out of the member either way.
  if (lastHitElement_) {
    CComPtr<IInputElement> last = std::move(lastHitElement_);
    if (Contains(RectOf(last), CentreOf(rect))) {
      found = last;
      return S_OK;
    }
  }
  IPageElement* target = associatedElement ? associatedElement : element;
  return HitTestForms(target, rect, loginMode, list, found);
}

// Two passes per form: first the input whose rectangle holds the point, then an input with a
// matching id or name. The first form with a match ends the search.
HRESULT CFormAnalysis::HitTestForms(IPageElement* element, const RECT& rect, bool loginMode, IObjectList* forms,
                                    CComPtr<IInputElement>& found) {
  found.Reset();
  if (!element || !forms) return E_INVALIDARG;
  return RunGuarded(S_OK, kTraceId, 40, [&]() -> HRESULT {
    POINT point = CentreOf(rect);
    if (IsEmptyRect(rect)) GetCursorPos(&point);
    if (lastHitElement_) {
      CComPtr<IInputElement> last = std::move(lastHitElement_);
      if (Contains(RectOf(last), point)) {
        found = last;
        lastHitElement_ = last;
        return S_OK;
      }
    }
    const std::u16string name = AttributeOf(element, u"name");
    const std::u16string id = AttributeOf(element, u"id");
    const bool chrome = instance_ && instance_->BrowserType() == BROWSER_TYPE_CHROME;
    // The container rectangle depends on the clicked element alone, so it is read once, on the
    // first form that needs it.
    bool containerRead = false;
    RECT container{};
    for (DWORD i = 0; i < forms->GetCount() && !found; ++i) {
      CComPtr<IFrameworkObject> item;
      if (!forms->GetAt(i, item.Put())) continue;
      CComPtr<IForm> form = QueryAs<IForm>(item.Get());
      if (!form) continue;
      RECT formRect{};
      form->GetRect(&formRect);
      // A form without an area cannot be ruled out by position, so its inputs are tested anyway.
      bool inForm = IsEmptyRect(formRect) || Contains(formRect, point);
      if (!inForm) {
        if (chrome) {
          // The extension's form rectangles stop short of the last row's margin.
          inForm = point.x >= formRect.left && point.x < formRect.right && point.y >= formRect.bottom &&
                   point.y < formRect.bottom + kChromeFormMarginPx;
        } else {
          if (!containerRead) {
            element->GetContainerRect(&container.left, &container.top, &container.right, &container.bottom);
            containerRead = true;
          }
          inForm = Contains(container, point);
        }
      }
      if (!inForm) continue;
      std::vector<CComPtr<IInputElement>> candidates;
      ForEachInput(form, [&](IInputElement* input) {
        const bool counted = IsTrackedFieldType(static_cast<int32_t>(input->GetFieldType(nullptr))) ||
                             (loginMode && input->GetRole(nullptr) != 0);
        if (!counted) return true;
        if (Contains(RectOf(input), point)) {
          found = input;
          return false;
        }
        if (!name.empty() || !id.empty()) candidates.emplace_back(input);
        return true;
      });
      if (!found) {
        for (CComPtr<IInputElement>& candidate : candidates) {
          // An id on the clicked element decides alone; names are compared only when it has none.
          const bool match = !id.empty() ? CandidateMatches(AttributeOf(candidate, u"id"), id)
                                         : CandidateMatches(AttributeOf(candidate, u"name"), name);
          if (match) {
            found = candidate;
            break;
          }
        }
      }
    }
    if (found) lastHitElement_ = found;
    return S_OK;
  });
}
