/*
 * Turns page URLs into site keys and looks them up in, adds them to or deletes them from three
 * stored lists. The calls that take a URL reduce it through GetSiteKey first, so one page gives
 * one key whichever operation asks. ReadList sets a list that does not exist yet apart from a
 * failed read, and no list is kept between calls.
 */
#include "vault/SiteLists.h"

#include "platform/corelib/FrameworkString.h"
#include "vault/ProfileServerWrappers.h"
#include "framework/StringUtils.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("38B85B7C-7DF7-44BC-9974-E10AAD20B6F9");
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);
constexpr DWORD kSiteKeyChars = 1024;
constexpr DWORD kCrackFlags = URL_ESCAPE | URL_NO_ENCODE;

// A key of the list: a text item or a string object.
bool StoredKey(IObjectList* list, DWORD index, std::u16string& text) {
  if (list->GetItemType(index) == FW_TYPE_STRING) {
    const LONG length = list->GetItemLength(index);
    if (length < 0) return false;
    // One character more than the length leaves room for the terminator; the resize below drops it
    // again.
    text.assign(static_cast<size_t>(length) + 1, u'\0');
    if (!list->GetString(index, text.data(), static_cast<DWORD>(text.size()))) return false;
    text.resize(static_cast<size_t>(length));
    return true;
  }
  CComPtr<IFrameworkObject> object;
  if (!list->GetAt(index, object.Put())) return false;
  CComPtr<IFrameworkString> string = QueryAs<IFrameworkString>(object.Get());
  if (!string) return false;
  text.assign(string->GetText(), string->GetLength());
  return true;
}

// The list read from the vault: S_OK with it, S_FALSE when it does not exist yet, or the failure.
HRESULT ReadList(DWORD list, CComPtr<IObjectList>& keys) {
  HRESULT hr = GetSiteList(list, keys.Put());
  // S_FALSE passes a FAILED test, so callers compare with S_FALSE or S_OK before they search
  // `keys`.
  if (hr == HR_FILE_NOT_FOUND) return S_FALSE;
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 1, list, static_cast<uint32_t>(hr));
  return hr;
}

}  // namespace

// A page path of "/login?x=1#top" becomes "/login", so pages that differ only in query or fragment
// share one key.
void GetSiteKey(const std::u16string& url, std::u16string& key) {
  CUrlCracker cracked;
  std::u16string rebuilt;
  // User information is no part of the site, and a password must never be stored in a list.
  if (CrackUrl(cracked, url, kCrackFlags) && cracked.SetUserName(u"") && cracked.SetPassword(u"") &&
      cracked.SetExtraInfo(u"") && cracked.CreateUrl(rebuilt, kSiteKeyChars)) {
    key = std::move(rebuilt);
    return;
  }
  key = url;
}

bool IsSiteKeyInList(const std::u16string& key, IObjectList* list) {
  if (!list) return false;
  // The key "host/a/" also matches a stored "host/a"; the key "host/a" does not match a stored
  // "host/a/".
  const bool slashEnded = !key.empty() && key.back() == u'/';
  const std::u16string_view withoutSlash = slashEnded ? std::u16string_view(key).substr(0, key.size() - 1) : key;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    std::u16string stored;
    // An entry that cannot be read is passed over, so the ones after it are still compared.
    if (!StoredKey(list, i, stored)) continue;
    if (WideEqualsIgnoreCase(stored, key) || (slashEnded && stored == withoutSlash)) return true;
  }
  return false;
}

HRESULT IsSiteInList(const std::u16string& url, DWORD list, bool* listed) {
  if (!listed) return E_POINTER;
  *listed = false;
  if (list > 2) {
    KV_TRACE_ERROR(kTraceId, 2, list);
    return E_FAIL;
  }
  std::u16string key;
  GetSiteKey(url, key);
  CComPtr<IObjectList> keys;
  HRESULT hr = ReadList(list, keys);
  // A list that does not exist holds no site, which is an answer and not a failure.
  if (hr == S_FALSE) return S_OK;
  if (FAILED(hr)) return hr;
  *listed = IsSiteKeyInList(key, keys);
  return hr;
}

HRESULT AddSiteToList(const std::u16string& url, DWORD list) {
  if (list > 2) {
    KV_TRACE_ERROR(kTraceId, 3, list);
    return E_FAIL;
  }
  std::u16string key;
  GetSiteKey(url, key);
  CComPtr<IObjectList> keys;
  // Only a list that was read and holds the key stops here; a missing list or a failed read goes
  // on to the save.
  if (ReadList(list, keys) == S_OK && IsSiteKeyInList(key, keys)) {
    KV_TRACE_INFO(kTraceId, 4, list);
    return S_FALSE;
  }
  HRESULT hr = AddToSiteList(list, key.c_str());
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 5, list, static_cast<uint32_t>(hr));
  return hr;
}

bool RemoveSiteFromList(const std::u16string& url, DWORD list) {
  if (list > 2) {
    KV_TRACE_ERROR(kTraceId, 6, list);
    return false;
  }
  std::u16string key;
  GetSiteKey(url, key);
  HRESULT hr = RemoveFromSiteList(list, key.c_str());
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 7, list, static_cast<uint32_t>(hr));
    return false;
  }
  return true;
}
