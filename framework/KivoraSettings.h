// The product's settings in the framework settings store: the two install options under
// "Dynamic\KPX\Settings\InstOps" (read once per process) and the current user's values under
// "KPX\Kivora2\Global\<user SID>". A holder lives for one decision; the store and the per-user key
// are opened on first use. All results are platform HRESULTs.
#pragma once

#include <functional>
#include <string>

#include "platform/corelib/CriticalSection.h"
#include "platform/services/SettingsStore.h"

// How settings-store results reach callers: success S_OK, FW_E_NOT_FOUND the HRESULT of
// ERROR_FILE_NOT_FOUND (0x80070002), any other failure E_FAIL.
HRESULT SettingsStoreResultToHResult(HRESULT frameworkCode);

// Where a holder takes its settings manager (a framework result) and the user's SID text.
using SettingsManagerSource = std::function<HRESULT(CComPtr<ISettingsManager>& manager)>;
using UserSidSource = std::function<bool(std::u16string& sid)>;

// What the per-user "BrowserPasswordManager" asks of the browser's own password manager.
enum BrowserPasswordManagerChoice : DWORD {
  BROWSER_PASSWORD_MANAGER_SWITCH_OFF = 0,
  BROWSER_PASSWORD_MANAGER_LEAVE = 1,
  BROWSER_PASSWORD_MANAGER_OFFER = 2,
};

class CKivoraSettings {
 public:
  // The product's sources: CreateSettingsManager through the core library's trusted object loader,
  // and GetCurrentUserSidString.
  CKivoraSettings();
  // Any other sources (tests, or callers that hold a manager already).
  CKivoraSettings(SettingsManagerSource managerSource, UserSidSource userSid);
  ~CKivoraSettings();
  CKivoraSettings(const CKivoraSettings&) = delete;
  CKivoraSettings& operator=(const CKivoraSettings&) = delete;

  // "StandaloneKivora" (default false) and "EnableKVD" (default true), non-zero DWORD = true. A
  // failed read answers the default with its failure, and the default then stands for the process.
  HRESULT IsStandaloneKivora(bool* standalone);
  HRESULT EnableKVD(bool* enabled);
  // The user's "KivoraOnOff": S_OK when stored; S_FALSE with the answer of EnableKVD when missing.
  HRESULT GetKivoraOnOff(bool* on);
  // A boolean of the per-user key; E_INVALIDARG when the value has another type.
  HRESULT GetUserBool(const char16_t* name, bool* value);
  // "LoginVaultPrompt" = false: the user declined the log-in prompt for good.
  HRESULT WriteLoginVaultPrompt();
  // The user's answer about the browser's own password manager (0 switch it off, 1 leave it).
  HRESULT GetBrowserPasswordManager(DWORD* value);
  HRESULT SetBrowserPasswordManager(DWORD value);
  // Commits the per-user key; writes are not durable before.
  HRESULT Save();

  // Forgets the install options read so far in this process.
  static void ResetProcessCaches();

 private:
  // Caller holds lock_.
  HRESULT Open();
  // The per-user key, opened if need be; the value operations run on it outside the lock.
  HRESULT UserKey(CComPtr<ISettingsKey>& key);
  HRESULT ReadInstallOption(const char16_t* name, bool isStandalone, bool* answer);

  CFrameworkCriticalSection lock_;
  SettingsManagerSource managerSource_;
  UserSidSource userSid_;
  CComPtr<ISettingsManager> manager_;
  CComPtr<ISettingsKey> userKey_;
  std::u16string userPath_;
};
