// The vault test platform with what the login and card cache and the vault-state helpers also use:
// the global-event library (kxGEvt.dll) in the framework folder, the settings service's pipe, and
// a clean process-wide vault state and shared crypto object. Plus a recording toolbar and owner,
// and a way to save logins through the module as the plug-in does.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/corelib/CoreLibrary.h"
#include "framework/FrameworkObject.h"
#include "platform/services/GlobalEvents.h"
#include "vault/LoginCacheOwner.h"
#include "vault/LoginRecord.h"
#include "vault/ProfileServerWrappers.h"
#include "vault/SharedVaultCrypto.h"
#include "vault/VaultState.h"
#include "tests/vault/VaultTestEnvironment.h"

class CVaultCacheEnvironment : public CVaultTestEnvironment {
 public:
  CVaultCacheEnvironment() {
    RegisterGlobalEventsComponent();
    EXPECT_TRUE(CPlatformRootScope::WriteFile(FrameworkFolder() + u"\\kxGEvt.dll"));
    SetSettingsServiceInstanceName(u"kivora");
    EXPECT_TRUE(StartSettingsServicePipe());
    ForgetProcessState();
  }
  ~CVaultCacheEnvironment() {
    service.reset();  // its last notices go out before the library stops
    ResetGlobalEvents();
    StopSettingsServicePipe();
    ForgetProcessState();
  }

  static void ForgetProcessState() {
    ReleaseSharedVaultCrypto();
    ClearCachedVaultState();
  }
};

// A login saved through the profile server with the shared crypto object, its user name sealed.
struct TestLogin {
  std::u16string id;
  std::u16string site;
  std::u16string user;
  std::u16string url;
};

inline CComPtr<IPropertyCollection> MakeLoginRecord(const TestLogin& login, IVaultCrypto* crypto) {
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  CLoginRecord typed;
  typed.SetCollection(record);
  typed.SetCrypto(crypto);
  EXPECT_TRUE(record->SetString(VAULT_FIELD_ID, login.id.c_str()));
  EXPECT_TRUE(typed.SetSiteName(login.site.c_str()));
  EXPECT_TRUE(typed.SetUserName(login.user.c_str()));
  EXPECT_TRUE(typed.SetString(LOGIN_FIELD_URL, login.url.c_str()));
  return record;
}

inline HRESULT SaveTestLogin(const TestLogin& login) {
  IVaultCrypto* crypto = GetSharedVaultCrypto();
  CComPtr<IPropertyCollection> record = MakeLoginRecord(login, crypto);
  return SaveLogin(crypto, record);
}

// The toolbar controller: records what was posted to it, from whichever thread.
class CRecordingToolbar : public CFrameworkObject<IToolbarNotify> {
 public:
  struct Post {
    UINT message;
    uint64_t param;
    bool flag;
  };
  HRESULT PostToolbarMessage(UINT message, uint64_t param, bool flag) override {
    std::lock_guard guard(lock_);
    posts_.push_back({message, param, flag});
    return S_OK;
  }
  std::vector<Post> Posts() {
    std::lock_guard guard(lock_);
    return posts_;
  }

 private:
  std::mutex lock_;
  std::vector<Post> posts_;
};

// The plug-in instance as the cache's owner.
class CTestCacheOwner : public CFrameworkObject<ILoginCacheOwner> {
 public:
  explicit CTestCacheOwner(IToolbarNotify* toolbar) : toolbar_(toolbar) {}
  HRESULT GetToolbarNotify(IToolbarNotify** toolbar) override {
    if (!toolbar) return E_POINTER;
    *toolbar = CComPtr<IToolbarNotify>(toolbar_).Detach();
    return *toolbar ? S_OK : S_FALSE;
  }

 private:
  CComPtr<IToolbarNotify> toolbar_;
};
