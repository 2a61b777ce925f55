// The save decision: the submitted login against the vault's logins for the page, and the bar it
// leads to.
#include <memory>
#include <new>

#include "engine/model/ElementCollection.h"
#include "engine/model/Form.h"
#include "engine/model/InputElement.h"
#include "engine/model/ElementVocabulary.h"
#include "engine/model/PageDocumentEvent.h"
#include "engine/rules/ParsePreferences.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/win32/Clock.h"
#include "platform/win32/LocaleCollation.h"
#include "plugin/FormSubmitHandler.h"
#include "plugin/FillSupport.h"
#include "plugin/KivoraFormReputation.h"
#include "plugin/KivoraPluginInstance.h"
#include "plugin/PageType.h"
#include "ui/AlreadySavedLoginBar.h"
#include "ui/KivoraInfoBarImpl.h"
#include "ui/SaveLoginBar.h"
#include "vault/LoginRecord.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/SiteLists.h"
#include "vault/VaultRecordRef.h"
#include "vault/VaultState.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0C7B93E2-5D48-4A1F-86B3-E9F2A017C645");
constexpr DWORD kFieldRecordId = 0;
constexpr DWORD kFieldThirdValue = 2004;
constexpr size_t kThirdValueLimit = 1000;
constexpr size_t kLoginTextLimit = 100;
constexpr DWORD kProfileBoolSavePrompts = 2005;
constexpr DWORD kSiteListIgnored = 0;
constexpr DWORD kSiteListNoSavePrompt = 2;
constexpr uint16_t kSkipConfirmationCheck = 0x40;
// A form counts as a change form when either of these bits is set.
// PAGE_TYPE_LIMITED_CHANGE_PASSWORD is left out because DecideSavePrompt tests it on its own, by
// equality.
constexpr uint32_t kChangeForm = PAGE_TYPE_CHANGE_PASSWORD | PAGE_TYPE_PARTIAL_CHANGE_PASSWORD;
constexpr int64_t kRepeatSeconds = 2;
constexpr uint32_t kNearElements = 6;
constexpr uint32_t kInputPassword = static_cast<uint32_t>(InputType::Password);

bool IsSet(const char16_t* text) { return text && *text; }

// The stored text, or it without its trailing line feeds, equals `wanted`.
bool EqualsStored(std::u16string_view stored, std::u16string_view wanted) {
  // The untrimmed comparison comes first so that a wanted text that itself ends in a line feed can
  // still match. After that only the stored side is trimmed: stored "abc\n\n" equals "abc", but
  // not "abc\n".
  if (stored == wanted) return true;
  while (!stored.empty() && stored.back() == u'\n') stored.remove_suffix(1);
  return stored == wanted;
}

// One field of the stored login at `index`, opened with the shared crypto object; false (traced)
// when the entry or its field cannot be had.
bool ReadStoredField(IObjectList* list, DWORD index, DWORD field, CWipingString& out) {
  CComPtr<IPropertyCollection> entry;
  if (!GetLoginRecordAt(list, index, entry.Put())) {
    KV_TRACE_WARNING(kTraceId, 3, index);
    return false;
  }
  CLoginRecord record;
  record.SetCollection(entry);
  // The crypto object has to be set before GetString, which opens the field with it.
  record.SetCrypto(GetSharedVaultCrypto());
  if (!record.GetString(field, out)) {
    KV_TRACE_WARNING(kTraceId, 4, index, field);
    return false;
  }
  return true;
}

// Any failure to read the preference yields the fallback, so callers choose what an unreadable
// preference means.
bool ProfileBoolOr(DWORD id, bool fallback) {
  bool value = fallback;
  if (FAILED(GetProfileBool(id, &value))) return fallback;
  return value;
}

}  // namespace

void KeepBetweenMarkers(std::u16string& text, const char16_t* startMarker, const char16_t* endMarker) {
  if (text.empty()) return;
  RunGuardedVoid(kTraceId, 1, [&] {
    // The work is done on a copy that replaces `text` only at the end, so an exception on the way
    // leaves the caller's string as it was.
    std::u16string kept = text;
    if (IsSet(startMarker)) {
      const size_t at = kept.find(startMarker);
      if (at != std::u16string::npos) kept.erase(0, at + std::char_traits<char16_t>::length(startMarker));
    }
    // The end marker is looked for only in what the first step left, so earlier occurrences do not
    // count: "a/b//c/d" with "//" and "/" gives "c".
    if (IsSet(endMarker)) {
      const size_t at = kept.find(endMarker);
      if (at != std::u16string::npos) kept.erase(at);
    }
    text = std::move(kept);
  });
}

bool GetLoginRecordAt(IObjectList* list, uint64_t index, IPropertyCollection** collection) {
  if (!collection) return false;
  // The old reference goes before the list or index is checked, so after any later failure the
  // caller holds null and not the previous entry.
  if (*collection) {
    (*collection)->Release();
    *collection = nullptr;
  }
  // The list takes a 32-bit index. A larger one is refused, since the cast would cut it down to
  // the index of some other entry.
  if (!list || index > 0xFFFFFFFFull) return false;
  CComPtr<IFrameworkObject> entry;
  if (!list->GetAt(static_cast<DWORD>(index), entry.Put()) || !entry) return false;
  CComPtr<IPropertyCollection> found = QueryAs<IPropertyCollection>(entry.Get());
  if (!found) return false;
  *collection = found.Detach();
  return true;
}

// Returns S_OK with the index of the first matching entry, or S_FALSE with `index` untouched.
// Entries whose user name cannot be read are skipped and do not end the search.
HRESULT CFormSubmitHandler::FindLoginByUserName(IObjectList* list, const char16_t* name, bool exact, uint64_t* index) {
  if (!list || !name || !index) return E_INVALIDARG;
  return RunGuarded(S_FALSE, kTraceId, 2, [&]() -> HRESULT {
    const std::u16string_view wanted(name);
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      CWipingString stored;
      if (!ReadStoredField(list, i, LOGIN_FIELD_USER_NAME, stored)) continue;
      const std::u16string_view text = stored.ToView();
      bool match;
      if (exact) {
        match = EqualsStored(text, wanted);
      } else {
        // The first place where `wanted` occurs must be the place where it ends the stored name.
        // In "jsmith", "mith" is found at 2 and 6 - 4 = 2, a match; "smi" is found at 1, not at 3,
        // and is none.
        const size_t at = text.find(wanted);
        match = at != std::u16string_view::npos && text.size() >= wanted.size() && at == text.size() - wanted.size();
      }
      if (match) {
        *index = i;
        return S_OK;
      }
    }
    return S_FALSE;
  });
}

// Unlike the search by user name, this one reads on after a match, because a second login with the
// same password makes the answer ambiguous. `index` means something only with S_OK: it is set to 0
// on a shared password and left alone when nothing matches.
HRESULT CFormSubmitHandler::FindLoginByPassword(IObjectList* list, const char16_t* password, uint64_t* index) {
  if (!list || !password || !index) return E_INVALIDARG;
  return RunGuarded(S_FALSE, kTraceId, 5, [&]() -> HRESULT {
    const std::u16string_view wanted(password);
    bool found = false;
    uint64_t at = 0;
    for (DWORD i = 0; i < list->GetCount(); ++i) {
      CWipingString stored;
      if (!ReadStoredField(list, i, LOGIN_FIELD_PASSWORD, stored)) continue;
      if (!EqualsStored(stored.ToView(), wanted)) continue;
      if (found) {
        *index = 0;
        return S_FALSE;  // a shared password identifies no login
      }
      found = true;
      at = i;
    }
    if (!found) return S_FALSE;
    *index = at;
    return S_OK;
  });
}

// Guards a change form before its password may replace a stored one. It passes when the preference
// waives the check, when there is no new password to compare, or when the new password was typed a
// second time, either in the confirmation field or in a password input close by. E_FAIL makes
// DecideSavePrompt drop the submission.
HRESULT CFormSubmitHandler::ValidateChangePasswordForm(IForm* form, const char16_t*) {
  if (!form) return E_FAIL;
  return RunGuarded(E_FAIL, kTraceId, 7, [&]() -> HRESULT {
    CComPtr<IParsePreferences> preferences;
    uint16_t value30 = 0;
    // With this bit set the form passes without its elements being read. Preferences that cannot
    // be had do not fail the form; the checks below then decide.
    if (SUCCEEDED(form->GetPreferences(preferences.Put())) && preferences &&
        SUCCEEDED(preferences->GetPreference30(&value30)) && (value30 & kSkipConfirmationCheck))
      return S_OK;
    CComPtr<IElementCollection> elements;
    uint32_t count = 0;
    if (FAILED(form->GetElements(elements.Put())) || !elements || FAILED(elements->Count(&count)) || count < 2)
      return E_FAIL;
    // Gives an empty pointer both for an item that cannot be fetched and for one that is not an
    // input; both loops skip it.
    auto inputAt = [&](uint32_t i) {
      CComPtr<IFrameworkObject> item;
      if (FAILED(elements->Item(i, item.Put()))) return CComPtr<IInputElement>();
      return QueryAs<IInputElement>(item.Get());
    };
    CWipedBstr newPassword, confirmation, current;
    uint32_t newAt = 0;
    bool haveNew = false, haveConfirmation = false, haveCurrent = false;
    // The first input of each role that can be read wins. A failed read leaves its flag false, so
    // a later input of the same role gets a try. The scan stops once the new password and its
    // confirmation are known.
    for (uint32_t i = 0; i < count && !(haveNew && haveConfirmation); ++i) {
      CComPtr<IInputElement> input = inputAt(i);
      if (!input) continue;
      uint32_t role = 0;
      input->GetRole(&role);
      if (role == SUBMIT_ROLE_NEW_PASSWORD && !haveNew && SUCCEEDED(ReadElementValue(input, role, &newPassword.text))) {
        haveNew = true;
        newAt = i;
      } else if (role == SUBMIT_ROLE_CONFIRMATION && !haveConfirmation &&
                 SUCCEEDED(ReadElementValue(input, role, &confirmation.text))) {
        haveConfirmation = true;
      } else if (role == SUBMIT_ROLE_CURRENT_PASSWORD && !haveCurrent &&
                 SUCCEEDED(ReadElementValue(input, role, &current.text))) {
        haveCurrent = true;
      }
    }
    if (!haveNew || newPassword.IsEmpty()) return S_OK;
    const std::u16string_view typed(newPassword.text);
    // A confirmation that differs does not fail the form yet: the search among the neighbours
    // below still gets its chance.
    if (haveConfirmation && confirmation.text && CompareWideUserLocale(typed, confirmation.text) == 0) return S_OK;
    // The window is clamped at both ends, below to keep the unsigned subtraction from wrapping,
    // and `to` is exclusive. With newAt 10 and count 13 it covers 4 to 12; with newAt 3 and a long
    // form, 0 to 8.
    const uint32_t from = newAt <= kNearElements ? 0 : newAt - kNearElements;
    const uint32_t to = std::min(newAt + kNearElements, count);
    for (uint32_t i = from; i < to; ++i) {
      if (i == newAt) continue;
      CComPtr<IInputElement> input = inputAt(i);
      if (!input) continue;
      uint32_t role = 0, inputType = 0;
      input->GetRole(&role);
      input->GetInputType(&inputType);
      // The current password is passed over because a new password equal to the old one would
      // otherwise count as confirmed.
      if (role == SUBMIT_ROLE_CURRENT_PASSWORD || inputType != kInputPassword) continue;
      CWipedBstr near;
      if (SUCCEEDED(ReadElementValue(input, SUBMIT_ROLE_PASSWORD, &near.text)) && near.text && typed == near.text)
        return S_OK;
    }
    KV_TRACE_INFO(kTraceId, 8, newAt);
    return E_FAIL;
  });
}

// Has a side effect: a call that returns false also stores the present time as the last decision,
// so a second call for the same submission would report a repeat. Zero means that there was no
// decision yet.
bool CFormSubmitHandler::IsRepeatedSubmit() {
  const int64_t now = Time64();
  if (lastDecisionTime_ > 0) {
    // SetLastDecisionTime delivers only 32 bits, so the difference is taken on the low halves of
    // both times.
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(lastDecisionTime_));
    if (elapsed < kRepeatSeconds) return true;
  }
  // Only an accepted submission moves the time. After a decision at 100, one at 101 is a repeat
  // and one at 102 is accepted, since 102 - 100 is no longer below 2.
  lastDecisionTime_ = now;
  return false;
}

HRESULT CFormSubmitHandler::SetSiteIcon(IPageDocumentEvent* event, CLoginRecord& record) {
  if (!event) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 9, [&]() -> HRESULT {
    CComPtr<IPageDocument> document;
    if (FAILED(event->GetDocument(document.Put())) || !document) return E_FAIL;
    std::u16string icon;
    const HRESULT found = GetPageFaviconUrl(document, icon);
    if (FAILED(found)) {
      // A stored login keeps the icon it has; a new one still saves without.
      CStringW stored;
      if (record.GetString(LOGIN_FIELD_ICON_URL, stored)) return found;
      icon.clear();
    }
    return record.SetField2002(icon.c_str()) ? S_OK : E_FAIL;
  });
}

// Runs in stages: check the form, pass the gates, look up the site's logins, match, build or
// update the record, choose the bar. A gate that closes returns S_OK, as does a login already
// saved; a submission that cannot be used returns E_FAIL.
HRESULT CFormSubmitHandler::DecideSavePrompt(const char16_t* url, const char16_t* userName, const char16_t* password,
                                             IPageDocumentEvent* event, bool isLoginForm,
                                             const char16_t* thirdValue, const char16_t* siteName) {
  if (!url || (!userName && !password && thirdValue)) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  // Declared outside the try block because the code after the handler still reads it.
  CExceptionGuard guard;
  try {
    // Page kind.
    bool changeForm = false, limitedOnly = false;
    if (event) {
      CComPtr<IForm> form;
      if (SUCCEEDED(event->GetForm(form.Put())) && form) {
        uint32_t flags = 1;
        form->GetCategory(&flags);
        changeForm = (flags & kChangeForm) != 0;
        // Equality, not a bit test: a form that carries any further flag is not treated as
        // limited.
        limitedOnly = flags == PAGE_TYPE_LIMITED_CHANGE_PASSWORD;
        if (changeForm && FAILED(ValidateChangePasswordForm(form, userName))) {
          KV_TRACE_INFO(kTraceId, 20, instanceId_);
          return E_FAIL;
        }
      }
    }
    // Site-name text.
    std::u16string siteText;
    if (siteName) {
      siteText = siteName;
    } else {
      CComBSTR read;
      if (FAILED(GetSiteName(&read.m_str)) || !read) return E_FAIL;
      siteText = read.m_str;
    }
    // Placed after the form and site-name checks, so a submission rejected there does not use up
    // the two-second window. One stopped by the gates below has already used it.
    if (IsRepeatedSubmit()) {
      KV_TRACE_INFO(kTraceId, 21, instanceId_);
      return S_OK;
    }
    if (GetVaultState(false) != VAULT_STATE_LOGGED_IN) {
      KV_TRACE_INFO(kTraceId, 22, instanceId_);
      return S_OK;
    }
    if (instance_->PageState() == PAGE_STATE_UNRATED) {
      KV_TRACE_INFO(kTraceId, 23, instanceId_);
      return S_OK;
    }
    if (!IsHttpUrl(url)) {
      KV_TRACE_INFO(kTraceId, 24, instanceId_);
      return S_OK;
    }
    // This form of the address serves the lookup, the new record's URL, the site lists and the
    // fallback site name. The IsHttpUrl test above saw the address as submitted.
    std::u16string normalised = url;
    UnwrapAltUrl(normalised);
    normalised = std::u16string(TrimWide(normalised));

    // Stored logins.
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IObjectList> list;
    HRESULT match = GetLoginsForUrl(normalised.c_str(), crypto, list.Put());
    // A failed lookup is treated like a site without logins. `match` keeps the failure code, which
    // is what the caller gets if no bar is shown.
    if (FAILED(match) || !list) {
      KV_TRACE_WARNING(kTraceId, 25, static_cast<uint32_t>(match));
      list = CreateObjectList();
      if (!list) return E_FAIL;
    }
    const DWORD count = list->GetCount();

    // Match.
    SubmitMatchKind kind = SUBMIT_MATCH_NEW_LOGIN;
    uint64_t position = 0;
    CVaultRecordRef record;
    if (count != 0) {
      // Such a form without a third value says nothing about which login it concerns, so it is
      // usable only when the site has exactly one.
      if (!thirdValue && limitedOnly && count != 1) return E_FAIL;
      HRESULT r;
      if (userName) {
        r = FindLoginByUserName(list, userName, true, &position);
        if (r == S_FALSE) {
          // A page may show the user name masked. "***mith" is searched again as the ending
          // "mith"; a name of nothing but asterisks leaves only the password to go by. A name
          // without leading asterisks keeps its length and gets no second search.
          std::u16string_view stripped(userName);
          const size_t first = stripped.find_first_not_of(u'*');
          stripped = first == std::u16string_view::npos ? std::u16string_view() : stripped.substr(first);
          if (stripped.empty()) {
            r = password ? FindLoginByPassword(list, password, &position) : S_FALSE;
          } else if (stripped.size() != std::char_traits<char16_t>::length(userName)) {
            const std::u16string tail(stripped);
            r = FindLoginByUserName(list, tail.c_str(), false, &position);
          }
        }
        // Last resort for a change form whose user name matched nothing: the site's only login is
        // taken if its stored password equals the third value.
        if (r == S_FALSE && count == 1 && changeForm && !isLoginForm && thirdValue)
          r = FindLoginByPassword(list, thirdValue, &position);
      } else if (changeForm || thirdValue) {
        r = thirdValue ? FindLoginByPassword(list, thirdValue, &position) : E_INVALIDARG;
      } else if (limitedOnly) {
        // The count check above has already made sure that the list holds a single login, so index
        // 0 is the one.
        r = S_OK;
        position = 0;
      } else {
        r = E_FAIL;
      }
      match = r;
      if (r != S_OK) {
        // A change form can only update a stored login, so no match ends it here. Other forms go
        // on as a new login.
        if (changeForm || limitedOnly) return E_FAIL;
      } else {
        KV_TRACE_INFO(kTraceId, 26, static_cast<uint32_t>(position));
        CComPtr<IPropertyCollection> stored;
        if (!GetLoginRecordAt(list, position, stored.Put())) return E_FAIL;
        record = CVaultRecordRef(stored, crypto);
        // Without a submitted password there is nothing to compare or to save.
        if (!password) return E_FAIL;
        CWipingString storedPassword;
        // A stored password that cannot be read counts as different and is replaced.
        if (!record.GetString(LOGIN_FIELD_PASSWORD, storedPassword) || !(storedPassword == password)) {
          if (!record.SetPassword(password)) return E_FAIL;
          kind = SUBMIT_MATCH_CHANGED_PASSWORD;
        } else {
          kind = SUBMIT_MATCH_ALREADY_SAVED;
        }
      }
    }
    // Only a changed password may go on from a form that is not a login form; a new or already
    // saved login from one ends here.
    if (kind != SUBMIT_MATCH_CHANGED_PASSWORD && !isLoginForm) return E_FAIL;

    CComPtr<CKivoraFormReputation> recorder;
    // Done before the length check and the early return for a saved login, so the flag is set for
    // those outcomes too. A missing recorder does not stop the decision.
    if (SUCCEEDED(instance_->GetFormReputation(recorder.Put())) && recorder)
      recorder->filledFromVault = kind == SUBMIT_MATCH_ALREADY_SAVED;

    if (kind == SUBMIT_MATCH_NEW_LOGIN) {
      // A user name or password the vault cannot hold is neither saved nor offered.
      if ((userName && std::char_traits<char16_t>::length(userName) > kLoginTextLimit) ||
          (password && std::char_traits<char16_t>::length(password) > kLoginTextLimit)) {
        KV_TRACE_INFO(kTraceId, 27, instanceId_);
        return E_FAIL;
      }
      CComPtr<IPropertyCollection> collection = CreatePropertyCollection();
      if (!collection) return E_FAIL;
      record = CVaultRecordRef(collection, crypto);
      collection->SetString(LOGIN_FIELD_URL, normalised.c_str());
      if (!record.SetUserName(userName) || !record.SetPassword(password)) return E_FAIL;
      collection->SetBool(LOGIN_FIELD_SUBMIT_AFTER_FILL, true);
      collection->SetBool(LOGIN_FIELD_REPROMPT, false);
      collection->SetBool(LOGIN_FIELD_AUTO_FILL, true);
      // An overlong third value is merely left out and the login is still saved, whereas an
      // overlong user name or password ended the decision above.
      if (thirdValue && std::char_traits<char16_t>::length(thirdValue) <= kThirdValueLimit)
        record.SetString(kFieldThirdValue, thirdValue);
      std::u16string id;
      if (!CreateGuidString(id)) return E_FAIL;
      collection->SetString(kFieldRecordId, id.c_str());
      std::u16string site(TrimWide(siteText));
      if (site.empty()) {
        site = normalised;
        KeepBetweenMarkers(site, u"//", nullptr);
        KeepBetweenMarkers(site, u".", u"/");
      }
      record.SetSiteName(site.c_str());
    }
    if (kind == SUBMIT_MATCH_ALREADY_SAVED) {
      KV_TRACE_INFO(kTraceId, 28, instanceId_);
      return S_OK;
    }
    // The result is ignored on purpose of the flow: a login without an icon is still offered.
    SetSiteIcon(event, record);
    if (!record.GetCollection()) return E_FAIL;

    CComPtr<CKivoraInfoBarImpl> infobar;
    // From here on, a bar that is not wanted returns `match`: S_OK for a changed password,
    // otherwise the outcome of the search or, with no stored logins, of the lookup.
    if (FAILED(instance_->GetInfoBar(infobar.Put())) || !infobar) return match;
    if (!ProfileBoolOr(kProfileBoolSavePrompts, true)) {
      KV_TRACE_INFO(kTraceId, 29, instanceId_);
      return match;
    }
    bool listed = false;
    // Being on either list suppresses the bar. A list that cannot be queried counts as not
    // containing the site.
    if ((SUCCEEDED(IsSiteInList(normalised, kSiteListNoSavePrompt, &listed)) && listed) ||
        (SUCCEEDED(IsSiteInList(normalised, kSiteListIgnored, &listed)) && listed)) {
      KV_TRACE_INFO(kTraceId, 30, instanceId_);
      return match;
    }
    const bool isNew = kind == SUBMIT_MATCH_NEW_LOGIN;
    InfoBarPtr bar;
    // The automatic bar is limited to sites without any stored login, with the preference on or
    // unreadable. A further login for a known site, or a changed password, goes to CSaveLoginBar.
    if (count == 0 && ProfileBoolOr(PROFILE_BOOL_SAVE_AUTOMATICALLY, true))
      bar = std::make_shared<CAlreadySavedLoginBar>(record, isNew, isNew ? instance_ : nullptr);
    else
      bar = std::make_shared<CSaveLoginBar>(record, isNew, count);
    const HRESULT shown = infobar->ShowSubmitBar(std::move(bar));
    if (FAILED(shown)) KV_TRACE_ERROR(kTraceId, 31, static_cast<uint32_t>(shown));
    return shown;
  } catch (...) {
    RecordCurrentException(guard, CatchList::Standard, __FILE__, __LINE__);
  }
  TraceCaughtSummary(guard, kTraceId, 32);
  // Any recorded exception is reported as E_OUTOFMEMORY, whatever its type.
  return guard.HasCaught() ? E_OUTOFMEMORY : E_FAIL;
}
