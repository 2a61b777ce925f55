/*
 * Runs the notice bar for a login that is saved without asking. A new login is saved in the
 * constructor and can be undone from the options menu; a changed password waits until the bar is
 * detached. Classify, ShowMenu, Act and OnMenuCommand record the user's choice in state_, which
 * Detach reads to decide whether to save. Poll hides an untouched bar after about eight seconds,
 * and also shows a failure bar if the save went wrong.
 */
#include "ui/AlreadySavedLoginBar.h"

#include "framework/Trace.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Format.h"
#include "ui/ErrorPageBar.h"
#include "ui/MainUiPages.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/PopupManager.h"
#include "ui/TabContext.h"
#include "vault/ProfileServerWrappers.h"

namespace {
constexpr GUID kTraceId = MakeGuid("2A7C0E93-F54B-4D16-B8A1-0E96C3D75F24");
constexpr std::u16string_view kSaveOptions = u"KivoraSaveOptions";
constexpr std::u16string_view kNotNow = u"KivoraNotNowBtn";
constexpr UINT kCommandUndo = 104;
constexpr UINT kCommandPopup = 105;
constexpr UINT kCommandMainUi = 106;
constexpr UINT kUndoText = 210;
constexpr UINT kPopupText = 211;
constexpr UINT kMainUiText = 322;
constexpr DWORD kMainUiSavedLoginCommand = 20;
constexpr UINT kPollMs = 1000;
constexpr DWORD kLastPoll = 8;
constexpr UINT kEventNavigation = 2;
constexpr UINT kEventUrlChange = 3;

}  // namespace

CAlreadySavedLoginBar::CAlreadySavedLoginBar(const CVaultRecordRef& record, bool isNewLogin, ITabContext* tab)
    : record_(record), isNewLogin_(isNewLogin ? 1 : 0) {
  if (isNewLogin_ && tab) SaveNow(tab);
}

// The tab is only tested for null; the save itself works on the record's data. The outcome goes
// into state_ and the failure flags instead of being returned.
void CAlreadySavedLoginBar::SaveNow(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return;
  }
  const HRESULT hr = SaveLogin(record_.GetCrypto(), record_.GetCollection());
  if (SUCCEEDED(hr)) {
    state_ = ALREADY_SAVED_SAVED;
    return;
  }
  KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
  state_ = ALREADY_SAVED_DROPPED;
  saveFailed_ = 1;
  // Keeps only whether the error was PS_E_SAVE_FAILED; Poll reports any other failure as E_FAIL.
  saveFailedStored_ = hr == PS_E_SAVE_FAILED ? 1 : 0;
}

HRESULT CAlreadySavedLoginBar::Render(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 20);
    return S_OK;
  }
  // Rendering restarts the hide countdown. Exactly one of the two texts below is then left
  // visible.
  pollCount_ = 0;
  SetAttribute(u"NewLoginText", u"hide", isNewLogin_ ? u"no" : u"yes");
  SetAttribute(u"ChangePasswordText", u"hide", isNewLogin_ ? u"yes" : u"no");
  return S_OK;
}

// A changed password is saved as its notice goes, unless dismissed or taken to the popup.
HRESULT CAlreadySavedLoginBar::Detach(ITabContext* tab, BYTE) {
  // The comparison depends on the numeric order of the states: one added below ALREADY_SAVED_SAVED
  // would make Detach save in it. New logins are left out because the constructor handles them.
  if (!isNewLogin_ && state_ < ALREADY_SAVED_SAVED && state_ != ALREADY_SAVED_POPUP_OPENED) SaveNow(tab);
  return S_OK;
}

// Not a pure query: the options button also restarts the countdown and changes state_.
UINT CAlreadySavedLoginBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kSaveOptions) {
    pollCount_ = 0;
    state_ = ALREADY_SAVED_OPTIONS_CLICKED;
    return BAR_MENU;
  }
  if (id == kNotNow) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CAlreadySavedLoginBar::Act(const char16_t* elementId, ITabContext*) {
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  if (id == kNotNow) {
    state_ = ALREADY_SAVED_DROPPED;
    SetSticky(false);
  }
  return S_OK;
}

bool CAlreadySavedLoginBar::ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) {
  const std::u16string id = NormalizeElementId(elementId);
  // Set before the id is tested, so it replaces the clicked state from Classify for other menus
  // too.
  state_ = ALREADY_SAVED_SHOWN;
  if (id != kSaveOptions) return CInfoBarMode::ShowMenu(elementId, tab, menu);  // counts its own click
  Telemetry().RecordHit(id.c_str());
  // Set even when no menu is supplied, and not cleared in these methods, so from now on Poll stops
  // without hiding the bar.
  optionsShown_ = 1;
  if (!menu) {
    KV_TRACE_ERROR(kTraceId, 30);
    return false;
  }
  for (const auto& [text, command] : {std::pair{kUndoText, kCommandUndo}, std::pair{kPopupText, kCommandPopup},
                                      std::pair{kMainUiText, kCommandMainUi}}) {
    std::u16string label;
    // A label that fails to load is traced, but its item is still added, so the command stays in
    // the menu.
    if (!LoadString(text, label)) KV_TRACE_ERROR(kTraceId, 31, text);
    menu->AddItem(label.c_str(), command, nullptr, nullptr);
  }
  return true;
}

HRESULT CAlreadySavedLoginBar::OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 40, command);
    return S_OK;
  }
  // The click is counted under the command number as text, such as "104" for undo, before it is
  // known whether the command succeeds.
  Telemetry().RecordHit(FormatWide(u"%d", static_cast<int32_t>(command)).c_str());
  if (command == kCommandUndo) {
    state_ = ALREADY_SAVED_DROPPED;
    SetSticky(false);
    // A changed password's record is the user's stored login: dismissing must not delete it.
    if (!isNewLogin_) return S_OK;
    // A new login was stored when the bar was created, so undoing it means deleting the record.
    const HRESULT hr = DeleteLogin(record_.GetCollection());
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(hr));
    return S_OK;
  }
  if (command == kCommandPopup) {
    CComPtr<IToolbarElement> anchor;
    // The popup is anchored to the options button. Without it nothing opens and state_ stays
    // unchanged, so the popup exception in Detach does not apply.
    if (!Page() || FAILED(Page()->GetElementById(kSaveOptions.data(), anchor.Put())) || !anchor) {
      KV_TRACE_ERROR(kTraceId, 42);
      return S_OK;
    }
    const HRESULT hr = tab->PopupManager().OpenSaveLoginPopup(record_, anchor);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 43, static_cast<uint32_t>(hr));
    state_ = ALREADY_SAVED_POPUP_OPENED;
    return S_OK;
  }
  // Unlike undo and popup, this command goes on to the base class afterwards, as do unknown
  // commands.
  if (command == kCommandMainUi) {
    const HRESULT hr = SendMainUiCommand(kMainUiOfferPage, kMainUiSavedLoginCommand);
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 44, static_cast<uint32_t>(hr));
  }
  return CInfoBarMode::OnMenuCommand(cookie, command, tab);
}

bool CAlreadySavedLoginBar::NeedsPoll(UINT& periodMs) {
  periodMs = kPollMs;
  return true;
}

// The result starts as stop, so every early return ends the polling. A failed save comes first and
// is reported even if the options were opened.
HRESULT CAlreadySavedLoginBar::Poll(UINT& result, ITabContext* tab) {
  result = BAR_POLL_STOP;
  if (saveFailed_) {
    ShowSaveFailureBar(tab, saveFailedStored_ ? PS_E_SAVE_FAILED : E_FAIL);
    return S_OK;
  }
  if (optionsShown_) return S_OK;
  ++pollCount_;
  std::u16string locked;
  // While the options button is locked, the count returns to zero and this poll ends with stop, so
  // a later round starts its countdown afresh.
  if (GetAttribute(kSaveOptions.data(), u"Locked", locked) && locked == u"yes") {
    pollCount_ = 0;
    if (state_ == ALREADY_SAVED_POPUP_OPENED) state_ = ALREADY_SAVED_POPUP_OPEN;
    return S_OK;
  }
  if (state_ == ALREADY_SAVED_POPUP_OPEN) state_ = ALREADY_SAVED_SHOWN;
  // At one poll per second, polls 1 to 7 ask for another and the eighth hides the bar.
  result = pollCount_ >= kLastPoll ? BAR_POLL_HIDE : BAR_POLL_AGAIN;
  return S_OK;
}

// Leaving the page or changing its URL counts as a dismissal, with the same state and sticky
// setting as the not-now button. Nothing is deleted, so a new login stays stored.
HRESULT CAlreadySavedLoginBar::OnEvent(UINT code) {
  if (code == kEventNavigation || code == kEventUrlChange) {
    state_ = ALREADY_SAVED_DROPPED;
    SetSticky(false);
  }
  return S_OK;
}
