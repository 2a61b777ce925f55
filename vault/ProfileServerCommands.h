// The sixteen profile-server commands. Each opens its channel (ConnectProfileServer), sends one
// request and releases everything; none retries. Results are platform HRESULTs; PS_S_DECLINED
// (a success-class refusal: the password did not open the vault, nothing was saved) reaches the
// callers of the save, delete and update commands as itself, so that they can test it.
#pragma once

#include "platform/win32/ComString.h"
#include "platform/corelib/ObjectList.h"
#include "platform/services/ProfileServerProtocol.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/VaultCrypto.h"

// GETDATA: keys 0 class, 1 mode, 2 filter (only when given), 4 context (only when given).
HRESULT ProfileServerGetData(DWORD dataClass, DWORD mode, const char16_t* filter, IVaultCrypto* context,
                             IFrameworkObject** result);
// SAVEDATA: 0 class, 3 item, 4 context (only when given); E_INVALIDARG without an item. 0 for
// success, PS_S_DECLINED when the service declined; the vault statistics are refreshed after a save.
HRESULT ProfileServerSaveData(DWORD dataClass, IFrameworkObject* item, IVaultCrypto* context);
HRESULT ProfileServerDeleteData(DWORD dataClass, IFrameworkObject* item);
HRESULT ProfileServerUpdateLastUsed(DWORD dataClass, IFrameworkObject* item);
// The number of items of a class; 0x80070002 when the service has no entry for it.
HRESULT ProfileServerGetCounts(DWORD itemClass, DWORD* count);
HRESULT ProfileServerGetVaultSyncNeeded();
// S_FALSE when the service answers success without a list.
HRESULT ProfileServerGetProfileInfo(bool first, bool second, IObjectList** profiles);
HRESULT ProfileServerSaveProfileInfo(IPropertyCollection* profile);
// The send result unchanged; a success other than PS_S_DECLINED refreshes the vault statistics.
HRESULT ProfileServerLoginProfile(IPropertyCollection* profile, const char16_t* password);
// 0 with *verified true only when the service answers S_OK; any other answer is handed back with
// *verified false (PS_S_DECLINED is a success code that does not verify).
HRESULT ProfileServerVerifyPassword(const char16_t* password, bool* verified);
HRESULT ProfileServerValidatePasswordPolicy(const char16_t* password, IPropertyCollection** policy);
HRESULT ProfileServerLogoutProfile();
// Texts at keys 12, 7 and 13 and the flag at key 11 of the account information.
HRESULT ProfileServerGetAccountInfo(CComBSTR* email, CComBSTR* alias, CComBSTR* name, bool* flag);
// Key 4 the text (counted form, only when given), key 1003 the flag; no payload at all without both.
HRESULT ProfileServerLaunchMainUi(const char16_t* text, bool flag);
// Key 4 the window (its 32-bit value, only when given), key 1003 the flag.
HRESULT ProfileServerLaunchMainUi(HWND window, bool flag);
HRESULT ProfileServerGetSortOption(DWORD listId, DWORD* value);
HRESULT ProfileServerSaveSortOption(DWORD listId, DWORD value);

// Seals the password with a new crypto object and stores the sealed bytes at key 1 and the crypto
// object at key 3; the password itself never enters the payload. Nothing is stored on failure.
HRESULT AddEncryptedPassword(IPropertyCollection* payload, const char16_t* password);
