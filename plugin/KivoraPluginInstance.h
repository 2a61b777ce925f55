// The plug-in's object for one browser tab: created by the feature module per instance id.
#pragma once

#include "FrameworkObject.h"
#include "HostTimerClient.h"

struct IPluginInstance : IFrameworkObject {
  static constexpr IID iid = MakeGuid("3E08D705-FDEF-4156-9A1C-48874493466E");
  virtual HRESULT OnVaultStateChanged() = 0;
};

// What the per-user "BrowserPasswordManager" asks of the browser's own password manager.
enum BrowserPasswordManagerChoice : DWORD {
  BROWSER_PASSWORD_MANAGER_SWITCH_OFF = 0,
  BROWSER_PASSWORD_MANAGER_LEAVE = 1,
  BROWSER_PASSWORD_MANAGER_OFFER = 2,
};

class CKivoraPluginInstance : public CFrameworkObject<IPluginInstance> {
 public:
  CKivoraPluginInstance();
  ~CKivoraPluginInstance() override;

  using CFrameworkObject::Initialize;
  // Gives up (E_FAIL) when the user switched the plug-in off.
  HRESULT Initialize(UINT instanceId);
  // Tolerates any subset of what Initialize set up, and running twice.
  HRESULT Uninitialize() override;

  HRESULT OnVaultStateChanged() override { return S_OK; }
  HRESULT OnHostMessage(UINT message, uint64_t param);

  UINT InstanceId() const { return instanceId_; }
  DWORD BrowserPasswordManager() const { return browserPasswordManager_; }

 private:
  UINT instanceId_ = 0;
  DWORD browserPasswordManager_ = 0;
  CHostTimerClientOf<CKivoraPluginInstance> timerClient_;
};
