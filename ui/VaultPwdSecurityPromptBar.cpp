/*
 * Asks for the vault password and releases the queued fills once it is verified. Render prepares
 * the texts and the empty box, PreFilter and Classify decide which events count, and Act starts
 * the check. In Chrome, Act only arms a message carrying the bar; in other browsers it calls
 * VerifyVaultPassword directly. The error text is hidden at first, shown after an empty or wrong
 * password and hidden again on success.
 */
#include "ui/VaultPwdSecurityPromptBar.h"

#include "framework/Trace.h"
#include "platform/host/BrowserHostInfo.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/TabContext.h"
#include "vault/ProfileServerCommands.h"

namespace {
constexpr GUID kTraceId = MakeGuid("D27C5B90-6E13-4A8F-B340-9F1E6A0D25C4");
constexpr std::u16string_view kCheckBtn = u"VaultPwdSecurityBtn";
constexpr std::u16string_view kPasswordBox = u"InfobarPwdEditText";
constexpr char16_t kErrorText[] = u"VaultPwdSecurityErrorMsg";
constexpr UINT kLoginFillCaption = 189;
constexpr UINT kWalletFillCaption = 190;
constexpr UINT kPlaceholderText = 199;
constexpr UINT kMsgPasswordCheck = 184;
constexpr UINT kEventClick = 0;
constexpr DWORD kFlagPasswordConfirmed = 0x1;
}  // namespace

HRESULT CVaultPwdSecurityPromptBar::Render(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  std::u16string caption, placeholder;
  if (!LoadString(forLoginFill_ ? kLoginFillCaption : kWalletFillCaption, caption)) KV_TRACE_ERROR(kTraceId, 11);
  if (!LoadString(kPlaceholderText, placeholder)) KV_TRACE_ERROR(kTraceId, 12);
  SetText(u"VaultPwdSecurityCaption", caption.c_str());
  SetText(kPasswordBox.data(), u"");
  SetAttribute(kPasswordBox.data(), u"placeholder", placeholder.c_str());
  // Older Internet Explorer modes do not support the placeholder attribute, so there the hint is
  // set as the box's value. This must follow the SetText that empties the box.
  if (tab->BrowserType() == BROWSER_TYPE_IE) SetAttribute(kPasswordBox.data(), u"value", placeholder.c_str());
  SetAttribute(kErrorText, u"hide", u"yes");
  FocusPasswordBox();
  return S_OK;
}

UINT CVaultPwdSecurityPromptBar::PreFilter(const char16_t* elementId, UINT eventType) {
  // A click in the box merely places the caret. Without this test Classify would answer BAR_ACT
  // for it and start a check before anything was typed.
  if (eventType == kEventClick && NormalizeElementId(elementId) == kPasswordBox) return BAR_IGNORE;
  return Classify(elementId);
}

UINT CVaultPwdSecurityPromptBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kCheckBtn || id == kPasswordBox) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CVaultPwdSecurityPromptBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!Page()) {
    KV_TRACE_ERROR(kTraceId, 20);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  if ((id == kCheckBtn || id == kPasswordBox) && tab) {
    if (tab->BrowserType() == BROWSER_TYPE_CHROME) {
      // The armed message gets a shared reference to this bar, or null if no shared pointer owns
      // it.
      const HRESULT hr = tab->ArmBarMessage(kMsgPasswordCheck, weak_from_this().lock());
      if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
    } else {
      VerifyVaultPassword(tab);
    }
  }
  return S_OK;
}

HRESULT CVaultPwdSecurityPromptBar::VerifyVaultPassword(ITabContext* tab) {
  if (!tab) return E_INVALIDARG;
  CWipingString password;
  const HRESULT read = GetText(kPasswordBox.data(), password, TRUE);
  if (read == TOOLBAR_E_EMPTY_PASSWORD && password.IsEmpty()) {
    SetText(kPasswordBox.data(), u"");
    SetAttribute(kErrorText, u"hide", u"no");
    return read;
  }
  if (FAILED(read)) return read;
  bool verified = false;
  const HRESULT hr = ProfileServerVerifyPassword(password.GetString(), &verified);
  // A wrong password can come with a successful hr, and that hr is returned, so the return value
  // alone does not tell the caller that the password was right.
  if (FAILED(hr) || !verified) {
    SetText(kPasswordBox.data(), u"");
    SetAttribute(kErrorText, u"hide", u"no");
    return hr;
  }
  // The confirmation flag is set before the queue runs, so the fills start with it in place.
  tab->SetFillQueueFlags(kFlagPasswordConfirmed);
  tab->RunQueuedFills();
  SetAttribute(kErrorText, u"hide", u"yes");
  CComPtr<CKivoraInfoBarImpl> infobar;
  // A missing info bar is not an error here, as the fills have already been started.
  if (SUCCEEDED(tab->GetInfoBar(infobar.Put())) && infobar) infobar->HideBar(true, forLoginFill_ == 0);
  return S_OK;
}
