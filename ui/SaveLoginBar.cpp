/*
 * Runs the bar that offers to save a submitted login, from drawing to vault write. GetName works
 * out which of three kinds of offer this is and leaves the answer in mutable flags, so Render and
 * Act call it before they read those flags. Act sends a click to a save, replace or never handler,
 * and the saving ones write through SaveRecord, which tells the user of a failure. A typed site
 * name goes through TakeSiteName and MakeUniqueSiteName into the record before that write. A saved
 * new login moves the state on, after which Render shows only the result.
 */
#include "ui/SaveLoginBar.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <vector>

#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Format.h"
#include "ui/AutosaveSettingPromptBar.h"
#include "ui/ErrorPageBar.h"
#include "ui/IgnorePageBar.h"
#include "ui/TabContext.h"
#include "vault/ProfileServerConnection.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"
#include "vault/VaultState.h"

namespace {
constexpr GUID kTraceId = MakeGuid("E3A95C70-1D46-4B8F-A2E9-6C0B57F31D82");
constexpr int64_t kStickySeconds = 15;
constexpr UINT kEventDocumentComplete = 4;
constexpr UINT kEventPageResults = 5;
constexpr size_t kLabelNameChars = 32;
constexpr size_t kLabelNameKept = 29;
constexpr UINT kNewPasswordLabel = 188;
constexpr DWORD kNeverSaveList = 2;

constexpr std::u16string_view kSaveBtn = u"KivoraSaveBtn";
constexpr std::u16string_view kSaveDropDownBtn = u"KivoraSaveDropDownBtn";
constexpr std::u16string_view kAddLoginBtn = u"KivoraAddLoginBtn";
constexpr std::u16string_view kReplaceLoginBtn = u"KivoraReplaceLoginBtn";
constexpr std::u16string_view kSaveNewLoginBtn = u"KivoraSaveNewLoginBtn";
constexpr std::u16string_view kSaveNeverBtn = u"IDSaveNeverBtn";
constexpr std::u16string_view kNotNowBtn = u"KivoraNotNowBtn";
constexpr std::u16string_view kNeverBtn = u"KivoraNeverBtn";
constexpr std::u16string_view kNeverForPageBtn = u"KivoraNeverForPageBtn";

std::u16string Trimmed(std::u16string_view text) { return std::u16string(TrimWide(text)); }

std::u16string ReadText(const CVaultRecord& record, DWORD field) {
  CStringW text;
  return record.GetString(field, text) ? std::u16string(text.ToView()) : std::u16string();
}

// SiteNameShown cuts a name at its first "--", so a typed "a--b" is stored as "a-b" to be shown
// whole.
std::u16string ReplaceDoubleHyphens(std::u16string text) {
  for (size_t at = text.find(u"--"); at != std::u16string::npos; at = text.find(u"--", at + 1)) text.replace(at, 2, u"-");
  return text;
}

// The next name to try after `name` was found stored.
std::u16string NextCandidate(const std::u16string& name) {
  // The name is split at its first blank and the number after it goes up by one: "Bank" gives
  // "Bank 1", "Bank 7" gives "Bank 8". A tail that does not start with a number counts as 0.
  const size_t blank = name.find(u' ');
  if (blank == std::u16string::npos) return name + u" 1";
  const std::u16string number = Trimmed(std::u16string_view(name).substr(blank));
  std::wstring digits(number.begin(), number.end());
  long long value = std::wcstoll(digits.c_str(), nullptr, 10);
  // Keeps value + 1 within 32 bits for the %d below: "Bank 2147483647" starts over as "Bank 1".
  if (value < std::numeric_limits<int32_t>::min() || value >= std::numeric_limits<int32_t>::max()) value = 0;
  return Trimmed(std::u16string_view(name).substr(0, blank)) + FormatWide(u" %d", static_cast<int32_t>(value + 1));
}

HRESULT SaveRecord(IVaultCrypto* crypto, const CVaultRecordRef& record, ITabContext* tab) {
  const HRESULT hr = SaveLogin(crypto, record.GetCollection());
  if (FAILED(hr)) ShowSaveFailureBar(tab, hr);
  return hr;
}
}  // namespace

CSaveLoginBar::CSaveLoginBar(const CVaultRecordRef& record, bool isNewLogin, uint64_t storedLoginCount)
    : record_(record), isNewLogin_(isNewLogin ? 1 : 0), created_(Time64()), storedLoginCount_(storedLoginCount) {}

const char16_t* CSaveLoginBar::GetName() const {
  // All three flags are cleared first so that exactly one is set on return. The stored count
  // matters only for a new login: with 2 stored it is an additional login, with 0 a plain one,
  // while a changed password ignores the count.
  isSaveLogin_ = isSaveNewPassword_ = isSaveAdditionalLogin_ = 0;
  if (isNewLogin_ && storedLoginCount_) return isSaveAdditionalLogin_ = 1, u"SaveAdditionalLogin";
  if (isNewLogin_) return isSaveLogin_ = 1, u"SaveLogin";
  return isSaveNewPassword_ = 1, u"SaveNewPassword";
}

std::u16string CSaveLoginBar::SiteNameShown() const {
  const std::u16string name = ReadText(record_, LOGIN_FIELD_SITE_NAME);
  return Trimmed(std::u16string_view(name).substr(0, name.find(u"--")));
}

HRESULT CSaveLoginBar::Render(ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 10);
    return S_OK;
  }
  if (state_ == SAVE_BAR_SAVED) {
    SetAttribute(u"InfobarContainer", u"type", u"SaveLoginPassStatus");
    return S_OK;
  }
  GetName();
  const std::u16string site = SiteNameShown();
  if (isSaveLogin_) SetText(u"IDSaveIBSiteName", site.c_str());
  if (isSaveNewPassword_) {
    // Only the label is shortened. The cut is asked for at 29 units so that the three dots bring
    // it to the limit of 32; a name of exactly 32 stays whole, and the name field below gets the
    // full text.
    const std::u16string shortName =
        site.size() > kLabelNameChars ? site.substr(0, WholeCharacterUnits(site, kLabelNameKept)) + u"..." : site;
    std::u16string format;
    if (LoadString(kNewPasswordLabel, format)) {
      SetText(u"SaveNewPasswordLabel", FormatWide(format.c_str(), shortName.c_str()).c_str());
    } else {
      KV_TRACE_ERROR(kTraceId, 11);
    }
    SetText(u"IDSaveNewPwdIBSiteName", site.c_str());
  }
  if (isSaveAdditionalLogin_) {
    // Replacing is offered only for a single stored login, because with several ReplaceStoredLogin
    // could not tell which one to delete.
    if (storedLoginCount_ == 1) {
      SetAttribute(u"KivoraReplaceLoginBtn", u"hide", u"no");
    } else {
      SetAttribute(u"KivoraReplaceLoginBtn", u"hide", u"yes");
      SetAttribute(u"InfobarContainer", u"type", u"SaveAdditionalNewLogin");
      SetAttribute(u"IDSaveNeverBtn_Save", u"hide", u"no");
    }
    std::u16string unique;
    // Proposes a name that is still free, such as "Bank 1" when "Bank" is stored, and falls back
    // to the plain site name. TakeSiteName checks again on saving, since the user may have edited
    // the text.
    const bool made = !site.empty() && SUCCEEDED(MakeUniqueSiteName(site, unique)) && !unique.empty();
    SetText(u"IDSaveAdditionalLoginIBSiteName", made ? unique.c_str() : site.c_str());
  }
  return S_OK;
}

UINT CSaveLoginBar::Classify(const char16_t* elementId) {
  const std::u16string id = NormalizeElementId(elementId);
  if (id == kAddLoginBtn || id == kNeverBtn) return BAR_MENU;
  if (id == kSaveBtn || id == kSaveDropDownBtn || id == kReplaceLoginBtn || id == kSaveNewLoginBtn ||
      id == kSaveNeverBtn || id == kNotNowBtn || id == kNeverForPageBtn)
    return BAR_ACT;
  return CInfoBarMode::Classify(elementId);
}

HRESULT CSaveLoginBar::Act(const char16_t* elementId, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 20);
    return S_OK;
  }
  const std::u16string id = NormalizeElementId(elementId);
  if (!id.empty()) Telemetry().RecordHit(id.c_str());
  // Refreshes the kind flags that the branches below and the handlers they call depend on.
  GetName();
  if (id == kSaveDropDownBtn || id == kSaveBtn) {
    // The id is passed as it came, not normalized, because SaveNewLogin looks the clicked element
    // up in the page by it.
    if (isNewLogin_) SaveNewLogin(elementId, tab);
    else SaveChangedPassword(tab);
  } else if (id == kReplaceLoginBtn && isSaveAdditionalLogin_) {
    ReplaceStoredLogin(tab);
  } else if (id == kSaveNewLoginBtn && isSaveAdditionalLogin_) {
    // Only changes the bar's layout; nothing is written until a save button is clicked.
    SetAttribute(u"InfobarContainer", u"type", u"SaveAdditionalNewLogin");
  } else if (id == kSaveNeverBtn) {
    NeverForSite(tab);
  }
  return S_OK;
}

void CSaveLoginBar::TakeSiteName(const CWipingString& typed) {
  const std::u16string text = Trimmed(typed.ToView());
  if (text.empty()) return;
  const std::u16string name = ReplaceDoubleHyphens(text);
  std::u16string unique;
  // When the stored logins cannot be listed, the typed name is kept even though it may be a
  // duplicate, so the user's text is not lost.
  if (FAILED(MakeUniqueSiteName(name, unique)) || unique.empty()) unique = name;
  if (!record_.SetSiteName(unique.c_str())) KV_TRACE_ERROR(kTraceId, 30);
}

void CSaveLoginBar::SaveNewLogin(const std::u16string& id, ITabContext* tab) {
  CComPtr<IToolbarElement> clicked;
  if (!Page() || FAILED(Page()->GetElementById(id.c_str(), clicked.Put())) || !clicked) {
    KV_TRACE_ERROR(kTraceId, 31);
    return;
  }
  CWipingString typed;
  // Each layout has its own name field, so the flag set by GetName picks the one the user could
  // edit.
  GetText(isSaveAdditionalLogin_ ? u"IDSaveAdditionalLoginIBSiteName" : u"IDSaveIBSiteName", typed);
  TakeSiteName(typed);
  if (FAILED(SaveRecord(GetSharedVaultCrypto(), record_, tab))) return;
  // Reached only after a successful save. On a failure the bar stays in its offered state, so a
  // further click can try again.
  state_ = SAVE_BAR_SAVED;
  bool answered = false, automatic = false;
  GetProfileBool(PROFILE_BOOL_AUTOSAVE_ANSWERED, &answered);
  GetProfileBool(PROFILE_BOOL_SAVE_AUTOMATICALLY, &automatic);
  // The automatic saving question replaces this bar only while the user has neither answered it
  // nor turned the setting on. Both values start as false, so one that is left unset counts as no.
  // Otherwise Render shows the saved status.
  if (!answered && !automatic) {
    ShowReplacementBar(tab, std::make_shared<CAutosaveSettingPromptBar>());
    return;
  }
  Render(tab);
}

void CSaveLoginBar::SaveChangedPassword(ITabContext* tab) {
  if (isSaveNewPassword_) {
    CWipingString typed;
    GetText(u"IDSaveNewPwdIBSiteName", typed);
    const std::u16string text = Trimmed(typed.ToView());
    CStringW stored;
    // An unchanged name must not go through TakeSiteName: the record's own "Bank" would be found
    // among the stored logins and the login renamed "Bank 1".
    if (!text.empty() && (!record_.GetString(LOGIN_FIELD_SITE_NAME, stored) || stored.ToView() != text))
      TakeSiteName(typed);
  }
  SaveRecord(record_.GetCrypto(), record_, tab);
  SetSticky(false);
}

// The one stored login goes only once the new one is safely saved: a failed save keeps it.
void CSaveLoginBar::ReplaceStoredLogin(ITabContext* tab) {
  SetSticky(false);
  CComPtr<IPropertyCollection> stored;
  const std::u16string url = ReadText(record_, LOGIN_FIELD_URL);
  if (!url.empty()) {
    CComPtr<IObjectList> logins;
    // The lookup has to come before the save, since afterwards the new login could be listed for
    // the same URL and the count would no longer be 1. With any other count nothing is picked for
    // deletion.
    const HRESULT hr = GetLoginsForUrl(url.c_str(), record_.GetCrypto(), logins.Put());
    const DWORD count = SUCCEEDED(hr) && logins ? logins->GetCount() : 0;
    if (count == 1) GetPropertyCollectionAt(logins, 0, stored);
    else KV_TRACE_WARNING(kTraceId, 40, count, static_cast<uint32_t>(hr));
  }
  // Without a single stored login to replace, the new one is still saved and the method ends here,
  // deleting nothing.
  if (FAILED(SaveRecord(record_.GetCrypto(), record_, tab)) || !stored) return;
  CComBSTR storedId, savedId;
  stored->GetString(VAULT_FIELD_ID, &storedId);
  if (record_.GetCollection() && record_.GetCollection()->GetString(VAULT_FIELD_ID, &savedId) && storedId.Length() &&
      std::u16string_view(storedId.m_str, storedId.Length()) == std::u16string_view(savedId.m_str, savedId.Length()))
    return;  // the save wrote over the stored login itself
  const HRESULT deleted = DeleteLogin(stored);
  if (FAILED(deleted)) KV_TRACE_ERROR(kTraceId, 41, static_cast<uint32_t>(deleted));
}

void CSaveLoginBar::NeverForSite(ITabContext* tab) {
  // For a changed password the site is taken from the page the tab shows, for a new login from the
  // URL in the record.
  const std::u16string url = isSaveNewPassword_ ? tab->PageUrl() : ReadText(record_, LOGIN_FIELD_URL);
  if (url.empty()) {
    KV_TRACE_ERROR(kTraceId, 50);
    return;
  }
  const HRESULT hr = AddSiteToList(url, kNeverSaveList);
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 51, static_cast<uint32_t>(hr));
  SetSticky(false);
  RefreshToolbarState(tab);
  ShowReplacementBar(tab, std::make_shared<CIgnorePageBar>(true));
}

bool CSaveLoginBar::ShowMenu(const char16_t* elementId, ITabContext* tab, COwnerDrawMenu* menu) {
  if (!elementId || !tab) return false;
  return CInfoBarMode::ShowMenu(elementId, tab, menu);
}

HRESULT CSaveLoginBar::OnMenuCommand(UINT cookie, UINT command, ITabContext* tab) {
  if (!tab) {
    KV_TRACE_ERROR(kTraceId, 60, command);
    return S_OK;
  }
  return CInfoBarMode::OnMenuCommand(cookie, command, tab);
}

HRESULT CSaveLoginBar::OnEvent(UINT code) {
  // Every event first drops the hold, and only the two page events set it again while the bar is
  // younger than 15 seconds: at 14 seconds it holds, at 15 it does not.
  SetSticky(false);
  if ((code == kEventDocumentComplete || code == kEventPageResults) && Time64() - created_ < kStickySeconds)
    SetSticky(true);
  return S_OK;
}

HRESULT CSaveLoginBar::MakeUniqueSiteName(const std::u16string& name, std::u16string& unique) {
  if (name.empty()) return E_INVALIDARG;
  CComPtr<IObjectList> logins;
  const HRESULT hr = GetAllLogins(GetSharedVaultCrypto(), logins.Put());
  // The list decides, not the code: a list that came with a failure code is still used, and
  // success without a list becomes E_FAIL.
  if (!logins) return FAILED(hr) ? hr : E_FAIL;
  std::vector<std::u16string> stored;
  for (DWORD i = 0, count = logins->GetCount(); i < count; ++i) {
    CVaultRecord record;
    // Stored names are trimmed before they are compared, so a stored "Bank " also takes "Bank".
    // Records that cannot be opened are left out.
    if (record.InitFromList(logins, i, nullptr)) stored.push_back(Trimmed(ReadText(record, LOGIN_FIELD_SITE_NAME)));
  }
  std::u16string candidate = name;
  // Each round moves past one stored name, so the search ends within as many rounds.
  for (size_t round = 0; round <= stored.size(); ++round) {
    // With "Bank" and "Bank 1" stored, rounds 0 and 1 find their candidates taken and round 2
    // returns "Bank 2". That is why the loop allows one round more than there are names.
    if (std::find(stored.begin(), stored.end(), candidate) == stored.end()) {
      unique = std::move(candidate);
      return S_OK;
    }
    candidate = NextCandidate(candidate);
  }
  KV_TRACE_ERROR(kTraceId, 70);
  return E_FAIL;
}
