/*
 * Offers named calls for reading, changing and counting vault items on top of the profile-server
 * commands. Readers choose a class and a get mode and go through GetTyped, which turns the untyped
 * reply into the record or list asked for. Writers check what they add themselves and pass the
 * item on, so a refusal by the service reaches their callers as PS_S_DECLINED. A few functions
 * combine steps: following a linked address, updating one login field, and counting wallet items
 * or strong passwords.
 */
#include "vault/ProfileServerWrappers.h"

#include "framework/CatchConvention.h"
#include "platform/corelib/FrameworkString.h"
#include "vault/LoginRecord.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/services/SharedObjects.h"
#include "vault/PasswordCriteriaDetection.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"

namespace {

constexpr GUID kTraceId = MakeGuid("41C4ACD0-85A9-4157-975C-7EA3756926B0");
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);

// `I` decides what counts as a proper answer: a by-id read expects one property collection, the
// other reads a list. A reply of the wrong kind gives E_NOINTERFACE, and `*out` is null after
// every failure past the pointer check.
template <class I>
HRESULT GetTyped(DWORD dataClass, DWORD mode, const char16_t* filter, IVaultCrypto* context, I** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IFrameworkObject> result;
  HRESULT hr = ProfileServerGetData(dataClass, mode, filter, context, result.Put());
  if (FAILED(hr)) return hr;
  // ProfileServerGetData can succeed without an object, so its S_OK alone does not prove that data
  // came.
  if (!result) return E_FAIL;
  CComPtr<I> typed = QueryAs<I>(result.Get());
  if (!typed) return E_NOINTERFACE;
  *out = typed.Detach();
  return S_OK;
}

bool EqualsIgnoreCaseWide(std::u16string_view a, std::u16string_view b) { return ToLowerWide(a) == ToLowerWide(b); }

// The site lists occupy consecutive classes, list 2 being the first class plus 2. There is no
// range check here; callers must refuse anything above 2 first.
DWORD SiteListClass(DWORD list) { return VAULT_CLASS_SITELIST0 + list; }

HRESULT NewCrypto(CComPtr<IVaultCrypto>& crypto) {
  CComPtr<IObjectFactory> factory = GetObjectFactory();
  if (!factory) return E_OUTOFMEMORY;
  if (factory->CreateObject(CLSID_VaultCrypto, IVaultCrypto::iid, crypto.Out()) < 0 || !crypto) return E_FAIL;
  // `crypto` is already set when Initialize fails, so callers must go by the HRESULT and not by
  // the pointer.
  return crypto->Initialize(0);
}

}  // namespace

HRESULT GetLoginById(const char16_t* id, IVaultCrypto* context, IPropertyCollection** record) {
  // A null id would be left out of the request altogether, so a by-id read without an id is
  // stopped here.
  if (!id || !*id) return E_INVALIDARG;
  return GetTyped(VAULT_CLASS_LOGINS, PS_GETMODE_BY_ID, id, context, record);
}
HRESULT GetAllLogins(IVaultCrypto* context, IObjectList** list) {
  return GetTyped(VAULT_CLASS_LOGINS, PS_GETMODE_ALL, nullptr, context, list);
}
HRESULT GetLoginsForUrl(const char16_t* url, IVaultCrypto* context, IObjectList** list) {
  if (!url || !*url) return E_INVALIDARG;
  return GetTyped(VAULT_CLASS_LOGINS, PS_GETMODE_BY_URL, url, context, list);
}
HRESULT GetLoginsMode13(IVaultCrypto* context, IObjectList** list) {
  return ProfileServerGetDataMode13(VAULT_CLASS_LOGINS, context, list);
}
HRESULT GetItemById(DWORD dataClass, const char16_t* id, IVaultCrypto* context, IPropertyCollection** record) {
  if (!id || !*id) return E_INVALIDARG;
  return GetTyped(dataClass, PS_GETMODE_BY_ID, id, context, record);
}
HRESULT GetLinkedAddress(IPropertyCollection* identity, IVaultCrypto* context, IPropertyCollection** address) {
  if (!address) return E_POINTER;
  *address = nullptr;
  if (!identity) return E_INVALIDARG;
  // The link comes in two forms: the address record itself, or the id of an address that still has
  // to be fetched.
  const DWORD type = identity->GetValueType(SHD_FIELD_LINKED_ENTRY);
  if (type == FW_TYPE_OBJECT) {
    CComPtr<IPropertyCollection> held;
    if (!identity->GetObject(SHD_FIELD_LINKED_ENTRY, IPropertyCollection::iid, reinterpret_cast<void**>(held.Put())) ||
        !held)
      return S_FALSE;
    *address = held.Detach();
    return S_OK;
  }
  // S_FALSE means that there is no linked address. It passes SUCCEEDED with `*address` null, so
  // callers need to test the pointer.
  if (type != FW_TYPE_STRING) return S_FALSE;
  CComBSTR id;
  // An empty id also means no link; passed on, it would come back from GetItemById as
  // E_INVALIDARG.
  if (!identity->GetString(SHD_FIELD_LINKED_ENTRY, &id) || !id || !*id.m_str) return S_FALSE;
  return GetItemById(VAULT_CLASS_ADDRESSES, id.m_str, context, address);
}

bool EntryNeedsVaultPassword(IPropertyCollection* entry) {
  // Only a value stored as a bool counts. A null entry, a missing field or one of another type all
  // answer false.
  BYTE reprompt = 0;
  return entry && entry->GetValueType(LOGIN_FIELD_REPROMPT) == FW_TYPE_BOOL &&
         entry->GetBool(LOGIN_FIELD_REPROMPT, &reprompt) && reprompt != 0;
}

HRESULT GetAllOfClass(DWORD dataClass, IVaultCrypto* context, IObjectList** list) {
  return GetTyped(dataClass, PS_GETMODE_ALL, nullptr, context, list);
}
HRESULT GetAllIdentities(IVaultCrypto* context, IObjectList** list) {
  return GetAllOfClass(VAULT_CLASS_IDENTITIES, context, list);
}
HRESULT GetAllWalletItems4(IVaultCrypto* context, IObjectList** list) {
  return GetAllOfClass(VAULT_CLASS_WALLET4, context, list);
}
HRESULT GetAllWalletItems13(IVaultCrypto* context, IObjectList** list) {
  return GetAllOfClass(VAULT_CLASS_WALLET13, context, list);
}
// Folders are read without a crypto context, unlike the other whole-class reads around it.
HRESULT GetAllFolders(IObjectList** list) { return GetAllOfClass(VAULT_CLASS_FOLDERS, nullptr, list); }
HRESULT GetAllClass15(IVaultCrypto* context, IObjectList** list) {
  return GetAllOfClass(VAULT_CLASS_TAGS, context, list);
}
HRESULT ProfileServerGetDataMode13(DWORD dataClass, IVaultCrypto* context, IObjectList** list) {
  return GetTyped(dataClass, PS_GETMODE_DEFAULTS, nullptr, context, list);
}

HRESULT SaveLogin(IVaultCrypto* context, IPropertyCollection* item) {
  return ProfileServerSaveData(VAULT_CLASS_LOGINS, item, context);
}
HRESULT DeleteLogin(IPropertyCollection* item) { return ProfileServerDeleteData(VAULT_CLASS_LOGINS, item); }
HRESULT DeleteIdentity(IVaultCrypto*, IPropertyCollection* item) {
  return ProfileServerDeleteData(VAULT_CLASS_IDENTITIES, item);
}
HRESULT UpdateLoginLastUsed(IPropertyCollection* item) { return ProfileServerUpdateLastUsed(VAULT_CLASS_LOGINS, item); }

HRESULT UpdateLoginField2002(IVaultCrypto* context, const char16_t* loginId, const char16_t* text) {
  if (!loginId || !*loginId || !text) return E_INVALIDARG;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<IPropertyCollection> record;
    // The whole record is fetched, changed and saved back, since the save command takes a complete
    // item and not a single field.
    HRESULT hr = GetLoginById(loginId, context, record.Put());
    if (FAILED(hr)) return hr;
    if (!record) return E_FAIL;
    CLoginRecord login;
    // `login` is only the tool for the edit: the save below sends `record`, so both have to refer
    // to the same collection.
    login.SetCollection(record);
    login.SetCrypto(context);
    CStringW stored;
    // An unchanged text costs no save. Case is ignored, so "Icon.PNG" over a stored "icon.png" is
    // not written; if the stored text cannot be read, the update goes ahead.
    if (login.GetString(LOGIN_FIELD_ICON_URL, stored) && EqualsIgnoreCaseWide(stored.ToView(), text)) return S_OK;
    if (!login.SetField2002(text)) return E_INVALIDARG;
    return ProfileServerSaveData(VAULT_CLASS_LOGINS, record, context);
  });
}

HRESULT GetSiteList(DWORD list, IObjectList** keys) {
  // The index is unsigned, so this one test limits it to 0, 1 and 2.
  if (list > 2) return E_INVALIDARG;
  return GetTyped(SiteListClass(list), PS_GETMODE_ALL, nullptr, nullptr, keys);
}

HRESULT AddToSiteList(DWORD list, const char16_t* siteKey) {
  if (list > 2 || !siteKey || !*siteKey) return E_INVALIDARG;
  // For the site lists the item is a bare framework string, not a property collection.
  CComPtr<IFrameworkString> key = CreateFrameworkString(siteKey);
  if (!key) return E_OUTOFMEMORY;
  return ProfileServerSaveData(SiteListClass(list), key, nullptr);
}

HRESULT RemoveFromSiteList(DWORD list, const char16_t* siteKey) {
  if (list > 2 || !siteKey || !*siteKey) return E_INVALIDARG;
  CComPtr<IFrameworkString> key = CreateFrameworkString(siteKey);
  if (!key) return E_OUTOFMEMORY;
  // Removal sends the same kind of string item as adding does, so the entry is named by its key
  // text.
  return ProfileServerDeleteData(SiteListClass(list), key);
}

HRESULT GetProfileInfoList(bool flag, IObjectList** list) { return ProfileServerGetProfileInfo(flag, false, list); }
// Sets the second of the two request flags, which GetProfileInfoList leaves false.
HRESULT GetProfileInfoListAlt(IObjectList** list) { return ProfileServerGetProfileInfo(false, true, list); }

HRESULT GetWalletCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = 0;
  DWORD total = 0;
  for (DWORD cls : {DWORD{VAULT_CLASS_WALLET13}, DWORD{VAULT_CLASS_WALLET4}}) {
    DWORD n = 0;
    HRESULT hr = ProfileServerGetCounts(cls, &n);
    // A class the service has no entry for counts as zero: 3 items in one class and no entry for
    // the other give 3. Any other error ends the call with `*count` still 0.
    if (hr == HR_FILE_NOT_FOUND) continue;
    if (FAILED(hr)) return hr;
    total += n;
  }
  *count = total;
  return S_OK;
}

HRESULT CountStrongPasswords(DWORD* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 2, [&]() -> HRESULT {
    CComPtr<IVaultCrypto> crypto;
    // One crypto object serves both as the context of the request and as the crypto of every
    // record read below.
    HRESULT hr = NewCrypto(crypto);
    if (FAILED(hr)) return hr;
    CComPtr<IObjectList> logins;
    hr = GetAllLogins(crypto, logins.Put());
    if (FAILED(hr) || !logins) {
      KV_TRACE_ERROR(kTraceId, 3, static_cast<uint32_t>(hr));
      return FAILED(hr) ? hr : E_FAIL;
    }
    // Counted locally, so the caller sees either the finished number or 0.
    DWORD strong = 0;
    for (DWORD i = 0; i < logins->GetCount(); ++i) {
      CLoginRecord login;
      // A record that cannot be set up is skipped and does not fail the count.
      if (!login.InitFromList(logins, i, crypto)) continue;
      // Declared inside the loop so that each password's text lives for one pass only.
      CWipingString password;
      if (!login.GetString(LOGIN_FIELD_PASSWORD, password) || password.IsEmpty()) continue;
      if (GetPasswordStrength(password) == kPasswordStrong) ++strong;
    }
    *count = strong;
    return S_OK;
  });
}
