/*
 * Logs in to a vault with the password typed into an infobar, or launches the main UI when there
 * is no vault to open. Render writes "no" into the login button's hasvault attribute in that case,
 * and Act reads the attribute back from the page. A login runs through SubmitVaultPassword,
 * LoginVault and GetLoginProfile, which picks the profile. GetLoginProfile takes no tab and relies
 * on tab_, set by Render and Act and cleared by Detach.
 */
#include "ui/LoginToKivoraBar.h"

#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "framework/KivoraSettings.h"
#include "platform/host/BrowserHostInfo.h"
#include "ui/TabContext.h"
#include "ui/TabMessageBoxOwner.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/VaultRecord.h"
#include "vault/VaultState.h"

namespace {
constexpr GUID kTraceId = MakeGuid("A4E81F06-3C5B-4D29-B7E0-61D2F85C9A37");
constexpr std::u16string_view kLoginBtn = u"KivoraLoginBtn";
constexpr std::u16string_view kPasswordBox = u"LoginInfobarPwdEditText";
constexpr std::u16string_view kNotNowBtn = u"KivoraNotNowBtn";
constexpr std::u16string_view kNeverBtn = u"KivoraNeverBtn";
constexpr char16_t kErrorText[] = u"LoginVaultPwdSecurityErrorMsg";
constexpr UINT kCaptionText = 198;
constexpr UINT kPlaceholderText = 199;
constexpr UINT kNeverQuestion = 138;
constexpr UINT kQuestionSecondText = 139;
constexpr UINT kMsgVaultLogin = 183;
constexpr UINT kEventClick = 0;
constexpr DWORD kProfileKindKey = 10000;
constexpr DWORD kOnlineProfileKind = 4;
const HRESULT kRetryLater = MakeHr(0x80047E02);
// The top bit is clear here and in the next code, so FAILED() is false for both and they must be
// compared by value.
const HRESULT kPasswordRefused = MakeHr(0x00047E01);
const HRESULT kNoVaultSynced = MakeHr(0x00047E03);

// Asks at most twice: only kRetryLater earns a second try, whose result is final even if it is
// kRetryLater again.
HRESULT ProfileListWithRetry(CComPtr<IObjectList>& list) {
  HRESULT hr = GetProfileInfoList(false, list.Put());
  if (hr == kRetryLater) {
    list.Reset();
    hr = GetProfileInfoList(false, list.Put());
  }
  return hr;
}
}  // namespace

CLoginToKivoraBar::~CLoginToKivoraBar() { tab_ = nullptr; }

HRESULT CLoginToKivoraBar::Render(ITabContext* tab) {
  if (tab) tab_ = tab;
  std::u16string text;
  if (showCaption_ && LoadString(kCaptionText, text)) SetText(u"LoginToKivora_Caption", text.c_str());
  std::u16string placeholder;
  if (!LoadString(kPlaceholderText, placeholder)) KV_TRACE_ERROR(kTraceId, 10);
  SetText(kPasswordBox.data(), u"");
  SetAttribute(kErrorText, u"hide", u"yes");
  SetAttribute(kPasswordBox.data(), u"placeholder", placeholder.c_str());
  SetAttribute(kPasswordBox.data(), u"value", placeholder.c_str());

  bool noVault = false;
  // An account vault or a local profile is enough to reach the sync query, but kNoVaultSynced
  // still overrules either. With neither, the query is skipped. The block below then marks the
  // button "no", so that pressing it launches the main UI instead of a login.
  if (!(tab && tab->HasAccountVault()) && !HasLocalVaultProfile()) noVault = true;
  else noVault = ProfileServerGetVaultSyncNeeded() == kNoVaultSynced;
  if (noVault) {
    SetAttribute(kLoginBtn.data(), u"hasvault", u"no");
    SetAttribute(u"VaultLockLogoID", u"hide", u"yes");
    SetAttribute(u"InfobarEditTextDivID", u"hide", u"yes");
  }
  return S_OK;
}

HRESULT CLoginToKivoraBar::Detach(ITabContext*, BYTE) {
  tab_ = nullptr;
  return S_OK;
}

UINT CLoginToKivoraBar::PreFilter(const char16_t* elementId, UINT eventType) {
  // Without this, a mere click into the password box would get BAR_ACT from Classify, and Act
  // treats the box like the login button.
  if (eventType == kEventClick && NormalizeElementId(elementId) == kPasswordBox) return BAR_IGNORE;
  return Classify(elementId);
}

UINT CLoginToKivoraBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kLoginBtn || id == kPasswordBox || id == kNotNowBtn || id == kNeverBtn) return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CLoginToKivoraBar::Act(const char16_t* elementId, ITabContext* tab) {
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  if (tab) tab_ = tab;
  if (id == kLoginBtn || id == kPasswordBox) {
    std::u16string hasVault;
    if (GetAttribute(kLoginBtn.data(), u"hasvault", hasVault) && ToLowerWide(hasVault) == u"yes") {
      if (!tab) return S_OK;
      if (tab->BrowserType() == BROWSER_TYPE_CHROME) {
        // On Chrome the password is not read in this call; message 183 is armed with the bar
        // instead. lock() gives an empty pointer, not an exception, if no shared_ptr owns the bar.
        const HRESULT hr = tab->ArmBarMessage(kMsgVaultLogin, weak_from_this().lock());
        if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 20, static_cast<uint32_t>(hr));
        return S_OK;
      }
      SubmitVaultPassword();
    } else {
      const HRESULT hr = ProfileServerLaunchMainUi(static_cast<const char16_t*>(nullptr), true);
      if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 21, static_cast<uint32_t>(hr));
    }
  } else if (id == kNotNowBtn) {
    SetSticky(false);
  } else if (id == kNeverBtn) {
    CTabMessageBoxOwner owner(tab);
    // Starts false so that a question that fails without writing an answer counts as no.
    bool yes = false;
    AskYesNo(&owner, kNeverQuestion, kQuestionSecondText, &yes);
    if (yes) {
      CKivoraSettings settings;
      if (FAILED(settings.WriteLoginVaultPrompt()) || FAILED(settings.Save())) KV_TRACE_ERROR(kTraceId, 22);
      SetSticky(false);
    }
  }
  return S_OK;
}

HRESULT CLoginToKivoraBar::SubmitVaultPassword() {
  CWipingString password;
  const HRESULT read = GetText(kPasswordBox.data(), password, TRUE);
  // An empty password shows the error text with no login tried; other read failures leave the page
  // as it is.
  if (read == TOOLBAR_E_EMPTY_PASSWORD && password.IsEmpty()) {
    SetText(kPasswordBox.data(), u"");
    SetAttribute(kErrorText, u"hide", u"no");
    return read;
  }
  if (FAILED(read)) return read;
  const HRESULT hr = LoginVault(password);
  if (FAILED(hr) || hr == kPasswordRefused) {
    SetText(kPasswordBox.data(), u"");
    SetAttribute(kErrorText, u"hide", u"no");
  }
  return hr;
}

HRESULT CLoginToKivoraBar::LoginVault(const CWipingString& password) {
  if (password.IsEmpty()) return E_FAIL;
  CComPtr<IPropertyCollection> profile;
  const HRESULT found = GetLoginProfile(profile);
  // GetLoginProfile can return S_OK with no profile: when the account is signed in and the first
  // entry has kind 4, found is S_OK and profile is null, so this gives E_FAIL and
  // SubmitVaultPassword shows the error.
  if (!profile) return FAILED(found) ? found : E_FAIL;
  HRESULT hr = ProfileServerLoginProfile(profile, password.GetString());
  if (hr == kRetryLater) hr = ProfileServerLoginProfile(profile, password.GetString());
  return hr;
}

HRESULT CLoginToKivoraBar::GetLoginProfile(CComPtr<IPropertyCollection>& profile) {
  profile.Reset();
  CComPtr<IObjectList> list;
  HRESULT hr = ProfileListWithRetry(list);
  if (FAILED(hr) || !list) return FAILED(hr) ? hr : E_FAIL;
  if (list->GetCount() == 0) {
    KV_TRACE_WARNING(kTraceId, 30);
    list.Reset();
    hr = GetProfileInfoListAlt(list.Put());
    // Only traced, since the test below turns a missing list into E_FAIL. Of either list, only
    // entry 0 is considered.
    if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 31, static_cast<uint32_t>(hr));
  }
  CComPtr<IPropertyCollection> entry;
  if (!list || !GetPropertyCollectionAt(list, 0, entry) || !entry) return E_FAIL;
  DWORD kind = 0;
  if (tab_ && tab_->IsAccountSignedIn() && entry->GetDword(kProfileKindKey, &kind) && kind == kOnlineProfileKind)
    return S_OK;  // the account's online vault is not logged in to from here
  profile = entry;
  return S_OK;
}
