// The memory of logins spread over two pages: the user-name page is kept under the site's host key
// until a later page of the site, or of a related domain, brings the password.
#include <new>

#include "engine/detection/FormFillerService.h"
#include "engine/model/InputElement.h"
#include "engine/model/PageDocumentEvent.h"
#include "engine/rules/ParsePreferences.h"
#include "engine/rules/RulesDataStore.h"
#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "framework/UrlCracker.h"
#include "platform/corelib/ObjectList.h"
#include "plugin/FormSubmitHandler.h"
#include "plugin/KivoraPluginInstance.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("A4E06C31-9F72-4B8D-B15A-3D7E28C94F06");
constexpr uint32_t kRelatedDomainsRow = 2;
constexpr size_t kMaskedLongName = 4;  // asterisks that mask a name of more than 4 characters
constexpr size_t kMaskedShortName = 2;

size_t CountOf(std::u16string_view text, char16_t c) {
  size_t n = 0;
  for (char16_t x : text) n += x == c ? 1 : 0;
  return n;
}

// The ";"-separated tokens of a list, empty ones left out.
std::vector<std::u16string> Tokens(const std::u16string& list) {
  std::vector<std::u16string> out;
  for (std::u16string_view token : SplitSkippingEmpty(list, u';')) out.emplace_back(token);
  return out;
}

bool RelatedToAny(std::u16string_view key, const std::vector<std::u16string>& tokens) {
  for (const std::u16string& token : tokens)
    if (IsSameSiteKey(key, token)) return true;
  return false;
}

bool HasText(BSTR text) { return text && *text; }

// A null text is stored as an empty one, so a field read later needs an IsEmpty test and no null
// test.
void Store(CStringW& to, BSTR text) { to = text ? text : u""; }

}  // namespace

// Tells whether one key is the other or a sub-domain of it, whichever way round they come. The
// character before the common ending must be a dot: mail.example.com matches example.com, while
// myexample.com does not. An empty key matches nothing, not even another empty one, and the
// comparison minds case.
bool IsSameSiteKey(std::u16string_view a, std::u16string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::u16string_view longer = a.size() > b.size() ? a : b;
  const std::u16string_view shorter = a.size() > b.size() ? b : a;
  return longer.size() > shorter.size() && longer.ends_with(shorter) && longer[longer.size() - shorter.size() - 1] == u'.';
}

// Swaps the host for the site text that the service's parse preferences give for it. When they
// give none, host keeps its value and the result is still S_OK, so the callers here go on with
// whatever host holds.
HRESULT CFormSubmitHandler::NormaliseHostKey(std::u16string& host) {
  if (host.empty()) return E_INVALIDARG;
  if (!instance_) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<IFormFillerService> service;
    if (FAILED(instance_->GetFormFillerService(service.Put())) || !service) return E_FAIL;
    CComPtr<IParsePreferences> preferences;
    CComBSTR site;
    if (SUCCEEDED(service->CreateParsePreferences(host.c_str(), preferences.Put())) && preferences &&
        SUCCEEDED(preferences->GetSiteText(&site.m_str)) && HasText(site))
      host = site.m_str;
    return S_OK;
  });
}

// Builds a ";"-separated list of domains that belong with host. A host with two dots or more first
// loses its leading label: login.shop.example becomes shop.example. If a remembered key is of that
// same site, the shortened name alone is the answer and the rules store isn't asked. Otherwise the
// matching groups of the store's row are joined.
HRESULT CFormSubmitHandler::GetRelatedDomains(const std::u16string& host, std::u16string& list) {
  list.clear();
  if (recent_.empty()) return E_FAIL;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    const std::u16string whole = host;
    // A group is named by its first domain: a sub-domain's parent is what it is compared with.
    std::u16string named = host;
    if (CountOf(host, u'.') >= 2) {
      const std::u16string rest = host.substr(host.find(u'.') + 1);
      for (const auto& [key, entry] : recent_)
        if (!rest.empty() && IsSameSiteKey(key, rest)) {
          list = rest;
          return S_OK;
        }
      named = rest;
    }
    if (!instance_) return E_FAIL;
    CComPtr<IFormFillerService> service;
    CComPtr<IRulesDataStore> store;
    CComPtr<IObjectList> row;
    if (FAILED(instance_->GetFormFillerService(service.Put())) || !service) return E_FAIL;
    if (FAILED(service->GetRulesDataStore(store.Put())) || !store) return E_FAIL;
    if (FAILED(store->GetGlobalRow(kRelatedDomainsRow, row.Put())) || !row) return E_FAIL;
    const std::u16string framedHost = u";" + whole + u";";
    for (DWORD i = 0; i < row->GetCount(); ++i) {
      const LONG length = row->GetItemLength(i);
      if (length <= 0) continue;
      // One character more than the item's length leaves room for a closing null, and the resize
      // below cuts it off so that it gets into neither the comparisons nor the list.
      std::u16string text(static_cast<size_t>(length) + 1, u'\0');
      if (!row->GetString(i, text.data(), static_cast<DWORD>(text.size()))) continue;
      text.resize(static_cast<size_t>(length));
      const size_t semicolon = text.find(u';');
      if (semicolon == std::u16string::npos) continue;
      // Semicolons at both ends make the search match whole names: ;b.com; is found in
      // ;a.com;b.com; but not in ;a.com;bb.com;.
      const std::u16string framed = u";" + text + u";";
      if (EqualsIgnoreAsciiCase(text.substr(0, semicolon), named) || framed.find(framedHost) != std::u16string::npos) {
        if (!list.empty()) list += u";";
        list += text;
      }
    }
    return list.empty() ? E_FAIL : S_OK;
  });
}

// Drops remembered entries that don't belong to the site of url. A null url leaves a empty, so the
// loop erases everything; a url that can't be cracked returns before the loop and erases nothing.
HRESULT CFormSubmitHandler::PruneRecent(const char16_t* url) {
  if (recent_.empty()) return S_OK;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 3, [&]() -> HRESULT {
    std::u16string a, b, c;
    if (url) {
      CUrlCracker cracked;
      if (!CrackUrl(cracked, url, 0)) return E_FAIL;
      a = cracked.GetHostName();
      if (!a.empty()) NormaliseHostKey(a);
      if (CountOf(a, u'.') >= 2) b = a.substr(a.find(u'.') + 1);
      if (!a.empty()) GetRelatedDomains(a, c);
      // The first entry's group counts only when the page left belongs to it too.
      if (c.empty() && !a.empty() && SUCCEEDED(GetRelatedDomains(recent_.begin()->first, c)) &&
          !RelatedToAny(a, Tokens(c)))
        c.clear();
    }
    const std::vector<std::u16string> tokens = Tokens(c);
    for (auto it = recent_.begin(); it != recent_.end();) {
      const std::u16string& key = it->first;
      const bool keep = !a.empty() && (key.empty() || IsSameSiteKey(key, a) || IsSameSiteKey(key, b) ||
                                       RelatedToAny(key, tokens));
      // The verdict is reached before the erase, because key refers to text inside the entry that
      // goes.
      it = keep ? std::next(it) : recent_.erase(it);
    }
    return S_OK;
  });
}

// Looks for an entry by related domain first, normalising each name before the exact lookup, and
// then by a same-site scan of the keys. The first way changes key to the name that matched, the
// second leaves it alone. The entry stays owned by recent_, so the pointer holds until that entry
// is erased or replaced.
HRESULT CFormSubmitHandler::FindRecentSubmission(std::u16string& key, CRecentSubmission** entry) {
  if (!entry) return E_INVALIDARG;
  *entry = nullptr;
  if (key.empty()) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 4, [&]() -> HRESULT {
    std::u16string related;
    GetRelatedDomains(key, related);
    for (std::u16string token : Tokens(related)) {
      NormaliseHostKey(token);
      auto it = recent_.find(token);
      if (it != recent_.end()) {
        key = token;
        *entry = it->second.get();
        return S_OK;
      }
    }
    for (const auto& [stored, recorded] : recent_)
      if (IsSameSiteKey(stored, key)) {
        *entry = recorded.get();
        return S_OK;
      }
    return E_FAIL;
  });
}

// Carries one step of a login spread over pages. Without a matching entry it opens one from the
// user name; with one it adds what this page brings, and once name and password are both there it
// passes them to DecideSavePrompt.
HRESULT CFormSubmitHandler::CollectMultiPageSubmit(IPageDocumentEvent* event) {
  if (!event) return E_INVALIDARG;
  CComPtr<IInputElement> userElement, passwordElement;
  event->GetElementByRole(SUBMIT_ROLE_USER_NAME, userElement.Put());
  event->GetElementByRole(SUBMIT_ROLE_PASSWORD, passwordElement.Put());
  if (!instance_) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    CComBSTR url, title;
    if (FAILED(GetSubmitUrlAndTitle(event, url, title)) || !url) return E_FAIL;
    // A page with a user name and no password begins a login, so older entries are cleared, apart
    // from those related to url when IsRepeatedSubmit() is true. It has to happen before the
    // lookup, which could otherwise yield a pointer to an entry that is then freed.
    if (userElement && !passwordElement) PruneRecent(IsRepeatedSubmit() ? url.m_str : nullptr);
    CUrlCracker cracked;
    if (!CrackUrl(cracked, url.m_str, 0) || cracked.GetHostName().empty()) return E_FAIL;
    std::u16string key = cracked.GetHostName();
    NormaliseHostKey(key);
    CRecentSubmission* entry = nullptr;
    if (!recent_.empty()) FindRecentSubmission(key, &entry);
    CWipedBstr userName, password, third;
    const bool script = SUCCEEDED(ReadValuesByScript(event, &userName.text, &password.text, &third.text));

    if (!entry) {
      ReadRole(event, SUBMIT_ROLE_USER_NAME, script, &userName.text);
      // A user name is what opens an entry; a password without one leaves nothing behind.
      if (!HasText(userName.text)) return S_OK;
      TrimBstr(&userName.text);
      auto made = std::make_unique<CRecentSubmission>();
      CRecentSubmission* recorded = made.get();
      recent_[key] = std::move(made);
      ReadRole(event, SUBMIT_ROLE_THIRD_VALUE, script, &third.text);
      Store(recorded->userName, userName.text);
      Store(recorded->userPageUrl, url.m_str);
      if (HasText(third.text)) Store(recorded->thirdValue, third.text);
      if (instance_->BrowserType() == BROWSER_TYPE_CHROME) {
        Store(recorded->siteName, title.m_str);
      } else {
        CComBSTR site;
        if (SUCCEEDED(GetSiteName(&site.m_str))) Store(recorded->siteName, site.m_str);
      }
      return S_OK;
    }

    ReadRole(event, SUBMIT_ROLE_USER_NAME, script, &userName.text);
    if (HasText(userName.text)) {
      TrimBstr(&userName.text);
      const std::u16string_view typed(userName.text);
      const size_t stars = std::min(typed.find_first_not_of(u'*'), typed.size());
      if (stars < typed.size()) {
        const size_t needed = typed.size() > kMaskedLongName ? kMaskedLongName : kMaskedShortName;
        if (stars < needed) {
          Store(entry->userName, userName.text);
          Store(entry->userPageUrl, url.m_str);
        }
      }
    }
    ReadRole(event, SUBMIT_ROLE_PASSWORD, script, &password.text);
    if (HasText(password.text)) {
      Store(entry->password, password.text);
      Store(entry->passwordPageUrl, url.m_str);
    }
    ReadRole(event, SUBMIT_ROLE_THIRD_VALUE, script, &third.text);
    if (HasText(third.text) && !EqualsIgnoreAsciiCase(third.text, entry->thirdValue.ToView()))
      Store(entry->thirdValue, third.text);
    if (entry->userName.IsEmpty() || entry->password.IsEmpty()) return S_OK;
    // The decision reads the entry's texts: copies, since a decision may not outlive them otherwise.
    const CStringW userPageUrl = entry->userPageUrl, siteName = entry->siteName;
    const CWipingString recordedUser = entry->userName, recordedPassword = entry->password,
                        recordedThird = entry->thirdValue;
    return DecideSavePrompt(userPageUrl, recordedUser, recordedPassword, event, true,
                            recordedThird.IsEmpty() ? nullptr : recordedThird.GetString(),
                            siteName.IsEmpty() ? nullptr : siteName.GetString());
  });
}
