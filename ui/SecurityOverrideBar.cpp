/*
 * Lets the user decide whether queued fills may go ahead on a page with a doubtful safety rating.
 * Classify sends the yes and no buttons to Act, which answers for this time only, and the third
 * button to ShowMenu, whose two commands reach OnMenuCommand and store a lasting choice in the
 * profile. Both ways of agreeing set the fill-queue flag and then run the queue.
 */
#include "ui/SecurityOverrideBar.h"

#include "framework/Trace.h"
#include "platform/win32/Format.h"
#include "ui/OwnerDrawMenu.h"
#include "ui/TabContext.h"
#include "ui/TabMessageBoxOwner.h"
#include "vault/VaultState.h"

namespace {
constexpr GUID kTraceId = MakeGuid("8E46A1D3-B7C2-4F05-9A68-2D0C5E71F94B");
constexpr std::u16string_view kYesBtn = u"KivoraSecurityOverrideYes";
constexpr std::u16string_view kNoBtn = u"KivoraSecurityOverrideNo";
constexpr std::u16string_view kNeverBtn = u"KivoraNeverBtn";
constexpr UINT kAlwaysFillCommand = 102;
constexpr UINT kNeverFillCommand = 103;
constexpr UINT kAlwaysFillText = 145;
constexpr UINT kNeverFillText = 144;
constexpr UINT kAlwaysFillQuestion = 146;
constexpr UINT kQuestionSecondText = 139;
constexpr DWORD kFlagFillDespiteSafety = 0x4;
}  // namespace

UINT CSecurityOverrideBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kYesBtn || id == kNoBtn) return BAR_ACT;
  if (id == kNeverBtn) return BAR_MENU;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CSecurityOverrideBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  if (id == kYesBtn) {
    // The flag has to be in place before the queue runs, because it is what lets the fills pass
    // despite the rating.
    tab->SetFillQueueFlags(kFlagFillDespiteSafety);
    tab->RunQueuedFills();
  } else if (id == kNoBtn) {
    tab->RequestFillCancel();
  }
  SetSticky(false);
  return S_OK;
}

bool CSecurityOverrideBar::ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) {
  if (NormalizeElementId(elementId) != kNeverBtn) return CInfoBarMode::ShowMenu(elementId, tab, menu);
  if (!menu) return false;
  std::u16string always, never;
  if (!LoadString(kAlwaysFillText, always)) KV_TRACE_ERROR(kTraceId, 20);
  if (!LoadString(kNeverFillText, never)) KV_TRACE_ERROR(kTraceId, 21);
  // An item is added even if its text could not be loaded, so both commands stay in the menu.
  menu->AddItem(always.c_str(), kAlwaysFillCommand, nullptr, nullptr);
  menu->AddItem(never.c_str(), kNeverFillCommand, nullptr, nullptr);
  return true;
}

HRESULT CSecurityOverrideBar::OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 30);
    return S_OK;
  }
  Telemetry().RecordHit(FormatWide(u"%d", static_cast<int32_t>(command)).c_str());
  if (command == kAlwaysFillCommand) {
    CTabMessageBoxOwner owner(tab);
    // Starts as false, so a question that ends without an answer changes neither the setting nor
    // the queue.
    bool yes = false;
    AskYesNo(&owner, kAlwaysFillQuestion, kQuestionSecondText, &yes);
    if (yes) {
      // A setting that cannot be stored is only traced; the user has agreed, so the waiting fills
      // still run.
      if (FAILED(SetProfileSetting2003(SECURITY_OVERRIDE_ALLOWED))) KV_TRACE_ERROR(kTraceId, 31);
      SetSticky(false);
      tab->SetFillQueueFlags(kFlagFillDespiteSafety);
      tab->RunQueuedFills();
    }
  } else if (command == kNeverFillCommand) {
    if (FAILED(SetProfileSetting2003(SECURITY_OVERRIDE_REFUSED))) KV_TRACE_ERROR(kTraceId, 32);
    tab->BroadcastToFormAnalyses(false);
    SetSticky(false);
  }
  // The base class gets every command as well, including the two handled above, and its result is
  // returned.
  return CInfoBarMode::OnMenuCommand(cookie, command, tab);
}
