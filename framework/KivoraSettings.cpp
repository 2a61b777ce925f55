/*
 * Reads and writes the product's settings through a manager and a per-user key that Open fetches
 * on first use and keeps. The install options go through ReadInstallOption, which caches them in
 * two process-wide atomics; the user's values go to the store each time. lock_ covers the opening
 * and the option reads, while the user methods take their own reference to the key and work on it
 * unlocked. Writes change the key, and Save commits it.
 */
#include "framework/KivoraSettings.h"

#include <atomic>

#include "framework/CatchConvention.h"
#include "framework/ComponentLoader.h"
#include "platform/win32/Format.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("00B62F42-3018-4A2E-92E1-E519548FBBAF");

constexpr const char16_t* kInstallOptionsKey = u"Dynamic\\KPX\\Settings\\InstOps";
constexpr const char16_t* kUserKeyFormat = u"KPX\\Kivora2\\Global\\%ls";

// The install options, once read: 0 or 1, kNotRead before. Holders on several threads share them.
constexpr DWORD kNotRead = 0xFFFFFFFF;
std::atomic<DWORD> g_standaloneKivora{kNotRead};
std::atomic<DWORD> g_enableKvd{kNotRead};

// A SID text is "S-" and digits and dashes; anything else must not become part of a key path.
bool IsSidText(const std::u16string& sid) {
  // "S-1-5-21" passes; "S-" is too short, and a backslash, which would start another key level, is
  // refused.
  if (sid.size() < 3 || sid[0] != u'S' || sid[1] != u'-') return false;
  for (size_t i = 2; i < sid.size(); ++i)
    if (!(sid[i] == u'-' || (sid[i] >= u'0' && sid[i] <= u'9'))) return false;
  return true;
}

// The product's settings manager: kxSet.dll of the framework folder, through the core library's
// trust-verifying loader.
HRESULT ProductSettingsManager(CComPtr<ISettingsManager>& manager) {
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  return CreateSettingsManager(loader, manager.Put());
}

}  // namespace

HRESULT SettingsStoreResultToHResult(HRESULT frameworkCode) {
  // Positive success codes become S_OK too, so callers may compare with S_OK.
  if (frameworkCode >= 0) return S_OK;
  return frameworkCode == FW_E_NOT_FOUND ? HResultFromWin32(ERROR_FILE_NOT_FOUND) : E_FAIL;
}

CKivoraSettings::CKivoraSettings()
    : CKivoraSettings(ProductSettingsManager, [](std::u16string& sid) { return GetCurrentUserSidString(sid); }) {}

CKivoraSettings::CKivoraSettings(SettingsManagerSource managerSource, UserSidSource userSid)
    : managerSource_(std::move(managerSource)), userSid_(std::move(userSid)) {}

CKivoraSettings::~CKivoraSettings() {
  userKey_.Reset();
  manager_.Reset();
}

void CKivoraSettings::ResetProcessCaches() {
  // Holders that are already open keep their key; only the options are read again.
  g_standaloneKivora = kNotRead;
  g_enableKvd = kNotRead;
}

HRESULT CKivoraSettings::Open() {
  // A set userKey_ is the sign that everything is open: it is assigned only after CreateKey on
  // manager_ has succeeded, so Save and ReadInstallOption can use manager_ once Open succeeds.
  if (userKey_) return S_OK;
  if (!manager_) {
    CComPtr<ISettingsManager> manager;
    HRESULT fw = managerSource_ ? managerSource_(manager) : FW_E_FAIL;
    if (fw < 0) {
      KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(fw));
      return E_FAIL;
    }
    if (!manager) {
      KV_TRACE_ERROR(kTraceId, 11);
      return E_POINTER;
    }
    manager_ = manager;
  }
  std::u16string sid;
  if (!userSid_ || !userSid_(sid) || !IsSidText(sid)) {
    KV_TRACE_ERROR(kTraceId, 12);
    // Without a usable SID the manager is dropped, so the next call starts from its source again.
    // When CreateKey fails below, the manager is kept and only the steps after it are repeated.
    manager_.Reset();
    return E_OUTOFMEMORY;
  }
  std::optional<std::u16string> path = TryFormatWide(kUserKeyFormat, sid);
  if (!path) {
    KV_TRACE_ERROR(kTraceId, 13);
    manager_.Reset();
    return E_OUTOFMEMORY;
  }
  CComPtr<ISettingsKey> key;
  HRESULT fw = manager_->CreateKey(path->c_str(), key.Put());
  if (fw < 0) {
    KV_TRACE_ERROR(kTraceId, 14, *path, static_cast<uint32_t>(fw));
    return SettingsStoreResultToHResult(fw);
  }
  if (!key) {
    KV_TRACE_ERROR(kTraceId, 15, *path);
    return E_POINTER;
  }
  userKey_ = key;
  userPath_ = *path;
  return S_OK;
}

HRESULT CKivoraSettings::UserKey(CComPtr<ISettingsKey>& key) {
  CFrameworkScopedLock guard(lock_);
  HRESULT hr = Open();
  // Hands out a reference of the caller's own, taken under the lock, which stays valid when the
  // lock is released.
  if (SUCCEEDED(hr)) key = userKey_;
  return hr;
}

HRESULT CKivoraSettings::ReadInstallOption(const char16_t* name, bool isStandalone, bool* answer) {
  if (!answer) return E_POINTER;
  std::atomic<DWORD>& cache = isStandalone ? g_standaloneKivora : g_enableKvd;
  const DWORD defaultValue = isStandalone ? 0 : 1;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 30, [&] {
    CFrameworkScopedLock guard(lock_);
    // After a failed read, later calls find the default here and answer it with S_OK.
    const DWORD cached = cache.load();
    if (cached != kNotRead) {
      *answer = cached != 0;
      return S_OK;
    }
    // The default stands from now on, so that a failed read is not repeated in this process.
    cache = defaultValue;
    *answer = defaultValue != 0;
    // Open is needed for manager_, yet it succeeds only with the per-user key too: when the SID
    // cannot be read, the install option fails as well and the default is answered.
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    CComPtr<ISettingsKey> key;
    HRESULT fw = manager_->OpenKey(kInstallOptionsKey, key.Put());
    if (fw < 0 || !key) {
      KV_TRACE_ERROR(kTraceId, 16, name, static_cast<uint32_t>(fw));
      return E_FAIL;
    }
    DWORD value = 0;
    fw = key->GetDword(name, &value);
    if (fw < 0) {
      KV_TRACE_ERROR(kTraceId, 17, name, static_cast<uint32_t>(fw));
      return E_FAIL;
    }
    // Any non-zero value is kept as 1. Kept raw, a stored 0xFFFFFFFF would equal kNotRead and be
    // read again each time.
    cache = value != 0 ? 1 : 0;
    *answer = value != 0;
    return S_OK;
  });
}

HRESULT CKivoraSettings::IsStandaloneKivora(bool* standalone) {
  return ReadInstallOption(u"StandaloneKivora", true, standalone);
}

HRESULT CKivoraSettings::EnableKVD(bool* enabled) { return ReadInstallOption(u"EnableKVD", false, enabled); }

HRESULT CKivoraSettings::GetUserBool(const char16_t* name, bool* value) {
  if (!name || !value) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 31, [&] {
    CComPtr<ISettingsKey> key;
    HRESULT hr = UserKey(key);
    if (FAILED(hr)) return hr;
    CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(key.Get());
    if (!typed) {
      KV_TRACE_ERROR(kTraceId, 18, name);
      return E_NOINTERFACE;
    }
    CComPtr<ISettingsValue> stored;
    HRESULT fw = typed->GetValue(name, stored.Put());
    if (fw < 0) {
      KV_TRACE_ERROR(kTraceId, 19, name, static_cast<uint32_t>(fw));
      // A missing value comes back as the HRESULT of ERROR_FILE_NOT_FOUND, which GetKivoraOnOff
      // tells apart from other failures. On a failure *value is not written.
      return SettingsStoreResultToHResult(fw);
    }
    if (!stored) {
      KV_TRACE_ERROR(kTraceId, 20, name);
      return E_POINTER;
    }
    if (stored->GetType() != SETTINGS_TYPE_BOOL) {
      KV_TRACE_ERROR(kTraceId, 21, name, stored->GetType());
      return E_INVALIDARG;
    }
    const BYTE* data = stored->GetData();
    if (!data || stored->GetSize() == 0) {
      KV_TRACE_ERROR(kTraceId, 22, name);
      return E_POINTER;
    }
    *value = data[0] != 0;
    return S_OK;
  });
}

HRESULT CKivoraSettings::GetKivoraOnOff(bool* on) {
  if (!on) return E_POINTER;
  HRESULT hr = GetUserBool(u"KivoraOnOff", on);
  if (hr == S_OK) return S_OK;
  // Other failures go back to the caller with *on untouched; falling back here could hide a stored
  // choice that could not be read.
  if (hr != HResultFromWin32(ERROR_FILE_NOT_FOUND)) return hr;
  // Not set by the user: the installation decides, and on when even that cannot be read.
  bool enabled = true;
  // The result can be ignored, because a failed read still leaves the default in enabled.
  EnableKVD(&enabled);
  *on = enabled;
  return S_FALSE;
}

HRESULT CKivoraSettings::WriteLoginVaultPrompt() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 32, [&] {
    CComPtr<ISettingsKey> key;
    HRESULT hr = UserKey(key);
    if (FAILED(hr)) return hr;
    // Written as the boolean GetUserBool reads: one byte of the boolean type.
    CComPtr<ISettingsTypedValues> typed = QueryAs<ISettingsTypedValues>(key.Get());
    if (!typed) {
      KV_TRACE_ERROR(kTraceId, 18, u"LoginVaultPrompt");
      return E_NOINTERFACE;
    }
    HRESULT fw = typed->SetBoolValue(u"LoginVaultPrompt", 0);
    if (fw < 0) KV_TRACE_ERROR(kTraceId, 23, u"LoginVaultPrompt", static_cast<uint32_t>(fw));
    return SettingsStoreResultToHResult(fw);
  });
}

HRESULT CKivoraSettings::GetBrowserPasswordManager(DWORD* value) {
  if (!value) return E_POINTER;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 33, [&] {
    CComPtr<ISettingsKey> key;
    HRESULT hr = UserKey(key);
    if (FAILED(hr)) return hr;
    HRESULT fw = key->GetDword(u"BrowserPasswordManager", value);
    if (fw < 0) KV_TRACE_ERROR(kTraceId, 19, u"BrowserPasswordManager", static_cast<uint32_t>(fw));
    // An unset value gives 0x80070002 and any other failure E_FAIL, so a caller can tell "no
    // answer yet" from a store that cannot be read.
    return SettingsStoreResultToHResult(fw);
  });
}

HRESULT CKivoraSettings::SetBrowserPasswordManager(DWORD value) {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 34, [&] {
    CComPtr<ISettingsKey> key;
    HRESULT hr = UserKey(key);
    if (FAILED(hr)) return hr;
    HRESULT fw = key->SetDword(u"BrowserPasswordManager", value);
    if (fw < 0) KV_TRACE_ERROR(kTraceId, 23, u"BrowserPasswordManager", static_cast<uint32_t>(fw));
    return SettingsStoreResultToHResult(fw);
  });
}

HRESULT CKivoraSettings::Save() {
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 35, [&] {
    CComPtr<ISettingsKey> key;
    CComPtr<ISettingsManager> manager;
    {
      // Key and manager are copied under the lock and saved outside it, so a slow commit does not
      // hold up other calls on this holder. The trace may still read userPath_, since Open does
      // not change it once userKey_ is set.
      CFrameworkScopedLock guard(lock_);
      HRESULT hr = Open();
      if (FAILED(hr)) return hr;
      key = userKey_;
      manager = manager_;
    }
    HRESULT fw = manager->SaveKey(key);
    if (fw < 0) KV_TRACE_ERROR(kTraceId, 24, userPath_, static_cast<uint32_t>(fw));
    return SettingsStoreResultToHResult(fw);
  });
}
