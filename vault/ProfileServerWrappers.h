// The typed profile-server wrappers the plug-in reads, saves and deletes vault items through.
// `context` is the caller's vault crypto object; what a wrapper hands out is counted. A result of
// the wrong kind gives E_NOINTERFACE; the save, delete and update wrappers answer 0 for success and
// PS_S_DECLINED when the service declined.
#pragma once

#include "platform/corelib/ObjectList.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/VaultCrypto.h"

HRESULT GetLoginById(const char16_t* id, IVaultCrypto* context, IPropertyCollection** record);
HRESULT GetAllLogins(IVaultCrypto* context, IObjectList** list);
HRESULT GetLoginsForUrl(const char16_t* url, IVaultCrypto* context, IObjectList** list);
HRESULT GetLoginsMode13(IVaultCrypto* context, IObjectList** list);
HRESULT GetItemById(DWORD dataClass, const char16_t* id, IVaultCrypto* context, IPropertyCollection** record);
// The address an identity links to (data class 3): the entry it holds, or the one its id names.
// S_FALSE and null when it links none.
HRESULT GetLinkedAddress(IPropertyCollection* identity, IVaultCrypto* context, IPropertyCollection** address);
// Whether the entry asks for the vault password before use (its flag 2001).
bool EntryNeedsVaultPassword(IPropertyCollection* entry);
HRESULT GetAllOfClass(DWORD dataClass, IVaultCrypto* context, IObjectList** list);
HRESULT GetAllIdentities(IVaultCrypto* context, IObjectList** list);
HRESULT GetAllWalletItems4(IVaultCrypto* context, IObjectList** list);
HRESULT GetAllWalletItems13(IVaultCrypto* context, IObjectList** list);
HRESULT GetAllFolders(IObjectList** list);
HRESULT GetAllClass15(IVaultCrypto* context, IObjectList** list);
HRESULT ProfileServerGetDataMode13(DWORD dataClass, IVaultCrypto* context, IObjectList** list);

HRESULT SaveLogin(IVaultCrypto* context, IPropertyCollection* item);
HRESULT DeleteLogin(IPropertyCollection* item);
// The context is not sent.
HRESULT DeleteIdentity(IVaultCrypto* context, IPropertyCollection* item);
HRESULT UpdateLoginLastUsed(IPropertyCollection* item);
// Saves field 2002 of the login when the new text differs (ignoring case); E_INVALIDARG for a null
// id or text.
HRESULT UpdateLoginField2002(IVaultCrypto* context, const char16_t* loginId, const char16_t* text);

// Site lists 0, 1 and 2 (data classes 7, 8, 9); an empty or null key gives E_INVALIDARG.
HRESULT GetSiteList(DWORD list, IObjectList** keys);
HRESULT AddToSiteList(DWORD list, const char16_t* siteKey);
HRESULT RemoveFromSiteList(DWORD list, const char16_t* siteKey);
inline HRESULT GetSiteList0(IObjectList** keys) { return GetSiteList(0, keys); }
inline HRESULT GetSiteList1(IObjectList** keys) { return GetSiteList(1, keys); }
inline HRESULT GetSiteList2(IObjectList** keys) { return GetSiteList(2, keys); }
inline HRESULT AddToSiteList0(const char16_t* key) { return AddToSiteList(0, key); }
inline HRESULT AddToSiteList1(const char16_t* key) { return AddToSiteList(1, key); }
inline HRESULT AddToSiteList2(const char16_t* key) { return AddToSiteList(2, key); }
inline HRESULT RemoveFromSiteList0(const char16_t* key) { return RemoveFromSiteList(0, key); }
inline HRESULT RemoveFromSiteList1(const char16_t* key) { return RemoveFromSiteList(1, key); }
inline HRESULT RemoveFromSiteList2(const char16_t* key) { return RemoveFromSiteList(2, key); }

HRESULT GetProfileInfoList(bool flag, IObjectList** list);
HRESULT GetProfileInfoListAlt(IObjectList** list);
// Class 13 plus class 4; a class with nothing stored counts 0.
HRESULT GetWalletCount(DWORD* count);
// Logins whose password GetPasswordStrength rates 2 (strong); a password that cannot be read or
// rated never counts.
HRESULT CountStrongPasswords(DWORD* count);
