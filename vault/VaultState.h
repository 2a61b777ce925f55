// Is there a vault, and is it open? The process-wide cached vault state derived from the vault
// profiles the profile server lists, and typed access to the settings of the active vault profile:
// its boolean preferences, the security-override answer (2003), the active vault's id and its login
// count. Free functions shared by every tab; no lock is held while the profile server is asked.
#pragma once

#include <atomic>
#include <string>

#include "platform/corelib/PropertyCollection.h"

enum VaultState : DWORD {
  VAULT_STATE_NONE = 0,          // not yet determined: only ever in the cache
  VAULT_STATE_UNDETERMINED = 1,  // a service is not running, or the profiles cannot be read
  VAULT_STATE_NO_VAULT = 2,
  VAULT_STATE_LOGGED_OUT = 3,
  VAULT_STATE_LOGGED_IN = 4,
  VAULT_STATE_LOCKED = 5,
};

// The cache. A caller that knows the vault changed empties it (ClearCachedVaultState, or 0 and
// false to both flags), then calls GetVaultState. State 1 is never cached: it is answered, and the
// next call looks again.
extern std::atomic<DWORD> g_vaultState;
extern std::atomic<bool> g_vaultOnline;  // the profile that gave state 4 or 5 is an online vault (kind 4)
extern std::atomic<bool> g_vaultLocal;   // ... a local vault (kind 1)

// Setting 2003, the standing answer to the security override.
enum SecurityOverrideAnswer : DWORD {
  SECURITY_OVERRIDE_ASK = 0,
  SECURITY_OVERRIDE_ALLOWED = 1,
  SECURITY_OVERRIDE_REFUSED = 2,
};

// The cached state unless `force` or the cache is empty; never 0. `profileObject`, a vault-change
// notification's object, is taken as the profile when it copies into a collection.
DWORD GetVaultState(bool force, IFrameworkObject* profileObject = nullptr);
void ClearCachedVaultState();
// Derives the state anew into the cache.
HRESULT RefreshVaultState(IFrameworkObject* profileObject);

// The first listed profile of kind 1 (local) or 4 (online), counted into *profile; *profile is left
// as it was when none matches. E_INVALIDARG (nothing sent) for another kind; the query's code.
HRESULT FindProfileByKind(IPropertyCollection** profile, DWORD kind);
bool HasLocalVaultProfile();
// The first profile logged in or locked; E_FAIL when there is none.
HRESULT GetActiveProfile(IPropertyCollection** profile);

// Settings of the active profile. A reader leaves *value as the caller set it on failure; a writer
// answers the save's own result (PS_S_DECLINED when the service declined it). GetActiveProfile's
// failure is returned unchanged; E_FAIL when the profile refuses the key.
// Profile booleans the save offers read and write.
constexpr DWORD PROFILE_BOOL_SAVE_AUTOMATICALLY = 2007;
constexpr DWORD PROFILE_BOOL_AUTOSAVE_ANSWERED = 9000;  // the autosave question has been answered

HRESULT GetProfileBool(DWORD id, bool* value);
HRESULT SetProfileBool(DWORD id, bool value);
HRESULT GetProfileSetting2003(DWORD* value);
HRESULT SetProfileSetting2003(DWORD value);

// The user's active vault id from the settings store; E_UNEXPECTED without the user's identifier,
// E_FAIL when it cannot be read.
HRESULT GetActiveVaultId(std::u16string& id);
// The login count the vault service records for the active vault; *count is 0 on any failure.
// E_FAIL without an active vault id, or with one that is not a single key name.
HRESULT GetVaultLoginCount(DWORD* count);
