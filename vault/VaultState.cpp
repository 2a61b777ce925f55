/*
 * Works out whether a vault exists and whether it is logged in, locked or logged out, and keeps
 * the answer in three process-wide atomics. The state is derived from a notification's profile
 * object or from the profile service's lists. VAULT_STATE_NONE in the cache means nothing is
 * known, and makes the next GetVaultState derive anew. The profile settings are read and changed
 * on the active profile, fetched afresh for each call, while the vault id and login count come
 * from the settings store.
 */
#include "vault/VaultState.h"

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/win32/Format.h"
#include "vault/ProfileServerCommands.h"
#include "vault/ProfileServerConnection.h"
#include "platform/services/ProfileServerProtocol.h"
#include "vault/ProfileServerWrappers.h"
#include "framework/SettingsReader.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"

std::atomic<DWORD> g_vaultState{VAULT_STATE_NONE};
std::atomic<bool> g_vaultOnline{false};
std::atomic<bool> g_vaultLocal{false};

namespace {

constexpr GUID kTraceId = MakeGuid("629535FA-95DA-4E93-86FE-7BC474FC0AAE");
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);
constexpr size_t kMaxKeyNameChars = 255;

// The defaults are also the fallback given to RunGuarded: undetermined, and neither online nor
// local.
struct DerivedState {
  DWORD state = VAULT_STATE_UNDETERMINED;
  bool online = false;
  bool local = false;
};

// A notification's object as a profile of its own: a new collection that took its properties.
CComPtr<IPropertyCollection> CopyProfileObject(IFrameworkObject* object) {
  CComPtr<IPropertyCollection> copy = CreatePropertyCollection();
  if (!copy) return {};
  CComPtr<IPropertyCollectionCopy> copier = QueryAs<IPropertyCollectionCopy>(copy.Get());
  if (!copier) {
    KV_TRACE_ERROR(kTraceId, 1);
    return {};
  }
  if (!copier->CopyFrom(object)) return {};
  return copy;
}

// A profile decides by its own state value; without one the profile list decides. If no entry is
// active and the list holds 2 profiles, the answer is logged out; with 0 profiles, or file not
// found, it is no vault; any other failure is undetermined.
DerivedState DeriveState(IFrameworkObject* profileObject) {
  DerivedState derived;
  CComPtr<IPropertyCollection> profile;
  if (profileObject) profile = CopyProfileObject(profileObject);
  // Also asked when a notification's object was given but could not be copied.
  if (!profile && FAILED(GetActiveProfile(profile.Put()))) profile.Reset();
  if (!profile) {
    CComPtr<IObjectList> list;
    HRESULT hr = GetProfileInfoList(true, list.Put());
    if (hr == HR_FILE_NOT_FOUND)
      derived.state = VAULT_STATE_NO_VAULT;
    else if (FAILED(hr))
      derived.state = VAULT_STATE_UNDETERMINED;
    else
      derived.state = list && list->GetCount() > 0 ? VAULT_STATE_LOGGED_OUT : VAULT_STATE_NO_VAULT;
    return derived;
  }
  // Stays when the state value is missing or is neither logged in nor locked. That can happen with
  // a notification's object; GetActiveProfile hands out only logged-in or locked entries.
  derived.state = VAULT_STATE_LOGGED_OUT;
  DWORD profileState = 0;
  if (profile->GetDword(PROFILE_KEY_STATE, &profileState) &&
      (profileState == PROFILE_STATE_LOGGED_IN || profileState == PROFILE_STATE_LOCKED)) {
    derived.state = profileState == PROFILE_STATE_LOGGED_IN ? VAULT_STATE_LOGGED_IN : VAULT_STATE_LOCKED;
    // The flags are set only for a logged-in or locked profile; a kind that is missing or is
    // neither of the two leaves both false.
    DWORD kind = 0;
    if (profile->GetDword(PROFILE_KEY_KIND, &kind)) {
      derived.online = kind == PROFILE_KIND_ONLINE;
      derived.local = kind == PROFILE_KIND_LOCAL;
    }
  }
  return derived;
}

// Undetermined is answered but never kept: the next call looks again.
void StoreState(const DerivedState& derived) {
  g_vaultState = derived.state == VAULT_STATE_UNDETERMINED ? DWORD{VAULT_STATE_NONE} : derived.state;
  g_vaultOnline = derived.online;
  g_vaultLocal = derived.local;
}

template <class F>
HRESULT WithActiveProfile(F&& use) {
  CComPtr<IPropertyCollection> profile;
  HRESULT hr = GetActiveProfile(profile.Put());
  if (FAILED(hr)) return hr;
  if (!profile) return E_FAIL;
  // The profile is held only for the length of this call, so `use` must not keep the bare pointer.
  return use(profile.Get());
}

HRESULT SaveProfile(IPropertyCollection* profile) {
  HRESULT hr = ProfileServerSaveProfileInfo(profile);
  // Success codes other than S_OK are logged too, and the result goes back to the caller
  // unchanged.
  if (hr != S_OK) KV_TRACE_WARNING(kTraceId, 2, static_cast<uint32_t>(hr));
  return hr;
}

bool UserSid(std::u16string& sid) { return GetCurrentUserSidString(sid) && !sid.empty(); }

// A vault id names one key below the user's statistics: no separators, not too long.
bool IsSingleKeyName(const std::u16string& id) {
  // The id becomes one part of a settings path: "ab12" passes, while "ab\cd" and ".." do not. An
  // id of 255 characters passes and one of 256 does not.
  return !id.empty() && id.size() <= kMaxKeyNameChars && id.find(u'\\') == std::u16string::npos &&
         id.find(u'/') == std::u16string::npos && id != u"." && id != u"..";
}

}  // namespace

// Without `force` a cached state is returned at once and `profileObject` is not looked at.
// Otherwise both services must be up before anything is derived.
DWORD GetVaultState(bool force, IFrameworkObject* profileObject) {
  if (!force) {
    const DWORD cached = g_vaultState.load();
    if (cached != VAULT_STATE_NONE) return cached;
  }
  if (!IsSettingsServiceRunning()) {
    KV_TRACE_ERROR(kTraceId, 3);
    // Emptying the cached state makes the next call check the services again instead of repeating
    // an old answer.
    g_vaultState = VAULT_STATE_NONE;
    return VAULT_STATE_UNDETERMINED;
  }
  if (!IsProfileServiceLoaded()) {
    KV_TRACE_ERROR(kTraceId, 4);
    g_vaultState = VAULT_STATE_NONE;
    return VAULT_STATE_UNDETERMINED;
  }
  KV_TRACE_INFO(kTraceId, 5, force);
  const DerivedState derived = RunGuarded(DerivedState{}, kTraceId, 6, [&] { return DeriveState(profileObject); });
  StoreState(derived);
  return derived.state;
}

void ClearCachedVaultState() {
  g_vaultState = VAULT_STATE_NONE;
  g_vaultOnline = false;
  g_vaultLocal = false;
}

HRESULT RefreshVaultState(IFrameworkObject* profileObject) {
  // Cleared before deriving, so an unforced GetVaultState on another thread does not return the
  // old state while this runs.
  ClearCachedVaultState();
  const DerivedState derived = RunGuarded(DerivedState{}, kTraceId, 7, [&] { return DeriveState(profileObject); });
  StoreState(derived);
  // Having no vault is a valid answer and gives S_OK; only an undetermined state is a failure.
  return derived.state == VAULT_STATE_UNDETERMINED ? E_FAIL : S_OK;
}

// Success does not mean a match: when no entry has the kind, the list's result is returned and
// *profile is left alone, so callers test the pointer as HasLocalVaultProfile does. On entry
// *profile must be null or a counted reference, because a match releases it.
HRESULT FindProfileByKind(IPropertyCollection** profile, DWORD kind) {
  if (!profile) return E_POINTER;
  if (kind != PROFILE_KIND_LOCAL && kind != PROFILE_KIND_ONLINE) {
    KV_TRACE_ERROR(kTraceId, 8, kind);
    return E_INVALIDARG;
  }
  CComPtr<IObjectList> list;
  HRESULT hr = kind == PROFILE_KIND_LOCAL ? GetProfileInfoListAlt(list.Put()) : GetProfileInfoList(true, list.Put());
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 9, static_cast<uint32_t>(hr));
    return hr;
  }
  if (!list) return E_FAIL;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    CComPtr<IPropertyCollection> entry;
    // One unreadable entry ends the search with a failure, where GetActiveProfile would skip it.
    if (!GetPropertyCollectionAt(list, i, entry)) {
      KV_TRACE_ERROR(kTraceId, 10, i);
      return E_FAIL;
    }
    DWORD entryKind = 0;
    entry->GetDword(PROFILE_KEY_KIND, &entryKind);
    if (entryKind == kind) {
      if (*profile) (*profile)->Release();
      *profile = entry.Detach();
      break;
    }
  }
  return hr;
}

bool HasLocalVaultProfile() {
  CComPtr<IPropertyCollection> profile;
  return SUCCEEDED(FindProfileByKind(profile.Put(), PROFILE_KIND_LOCAL)) && profile;
}

// Hands out the first entry that is logged in or locked; unreadable and empty entries are passed
// over. E_FAIL can simply mean that no profile is active. *profile must be null or a counted
// reference on entry, since a match releases it.
HRESULT GetActiveProfile(IPropertyCollection** profile) {
  if (!profile) return E_POINTER;
  CComPtr<IObjectList> list;
  HRESULT hr = GetProfileInfoList(false, list.Put());
  if (FAILED(hr)) return hr;
  if (!list || list->GetCount() == 0) return E_FAIL;
  for (DWORD i = 0; i < list->GetCount(); ++i) {
    CComPtr<IPropertyCollection> entry;
    if (!GetPropertyCollectionAt(list, i, entry)) continue;
    if (entry->GetCount() == 0) {
      KV_TRACE_ERROR(kTraceId, 11, i);
      continue;
    }
    DWORD state = 0;
    if (entry->GetDword(PROFILE_KEY_STATE, &state) &&
        (state == PROFILE_STATE_LOGGED_IN || state == PROFILE_STATE_LOCKED)) {
      if (*profile) (*profile)->Release();
      *profile = entry.Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT GetProfileBool(DWORD id, bool* value) {
  if (!value) return E_POINTER;
  return WithActiveProfile([&](IPropertyCollection* profile) -> HRESULT {
    BYTE flag = 0;
    if (!profile->GetBool(id, &flag)) return E_FAIL;
    *value = flag != 0;
    return S_OK;
  });
}

// Sets the flag in the fetched collection and then sends that profile to be saved; when setting it
// fails, nothing is sent.
HRESULT SetProfileBool(DWORD id, bool value) {
  return WithActiveProfile([&](IPropertyCollection* profile) -> HRESULT {
    if (!profile->SetBool(id, value)) return E_FAIL;
    return SaveProfile(profile);
  });
}

HRESULT GetProfileSetting2003(DWORD* value) {
  if (!value) return E_POINTER;
  return WithActiveProfile([&](IPropertyCollection* profile) -> HRESULT {
    return profile->GetDword(PROFILE_KEY_OVERRIDE, value) ? S_OK : E_FAIL;
  });
}

HRESULT SetProfileSetting2003(DWORD value) {
  return WithActiveProfile([&](IPropertyCollection* profile) -> HRESULT {
    if (!profile->SetDword(PROFILE_KEY_OVERRIDE, value)) return E_FAIL;
    return SaveProfile(profile);
  });
}

HRESULT GetActiveVaultId(std::u16string& id) {
  std::u16string sid;
  if (!UserSid(sid)) return E_UNEXPECTED;
  const std::optional<std::u16string> path = TryFormatWide(u"KPX\\Kivora2\\%s\\Active", sid);
  if (!path) return E_UNEXPECTED;
  return RunGuarded(E_FAIL, kTraceId, 12, [&]() -> HRESULT {
    CSettingsReader reader;
    // Read into a local first, so `id` keeps its earlier text when the read fails.
    std::u16string read;
    if (!reader.ReadId(path->c_str(), read)) return E_FAIL;
    id = std::move(read);
    return S_OK;
  });
}

// Past the null check, every failure leaves *count at 0. For SID S and vault id V the path read
// ends in Stats\S\V\Logins.
HRESULT GetVaultLoginCount(DWORD* count) {
  if (!count) return E_POINTER;
  *count = 0;
  std::u16string sid;
  if (!UserSid(sid)) return E_UNEXPECTED;
  std::u16string vaultId;
  if (FAILED(GetActiveVaultId(vaultId)) || vaultId.empty()) return E_FAIL;
  // The id comes from the store: it may name one key, never a path.
  if (!IsSingleKeyName(vaultId)) {
    KV_TRACE_ERROR(kTraceId, 13);
    return E_FAIL;
  }
  const std::optional<std::u16string> path = TryFormatWide(u"KPX\\Kivora2\\Stats\\%s\\%s\\%s", sid, vaultId, u"Logins");
  if (!path) return E_UNEXPECTED;
  return RunGuarded(E_FAIL, kTraceId, 14, [&]() -> HRESULT {
    CSettingsReader reader;
    DWORD value = 0;
    if (!reader.ReadCount(path->c_str(), &value)) return E_FAIL;
    *count = value;
    return S_OK;
  });
}
