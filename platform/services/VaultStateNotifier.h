// The shared-objects library's vault-state notifier: plug-in instances register with it and are
// called when the vault's state changes (locked, unlocked, logged out ...).
#pragma once

#include "platform/corelib/FrameworkCodes.h"

// What the notifier calls on a registered plug-in instance.
struct IPluginInstance : IFrameworkObject {
  static constexpr IID iid = MakeGuid("3E08D705-FDEF-4156-9A1C-48874493466E");
  virtual HRESULT OnVaultStateChanged() = 0;
};

// One registration, embedded in its owner; the instance is held uncounted (its owner is the
// instance) and is unregistered at the latest when the registration goes.
class CVaultStateNotifierRegistration {
 public:
  CVaultStateNotifierRegistration() = default;
  ~CVaultStateNotifierRegistration() { Unregister(); }
  CVaultStateNotifierRegistration(const CVaultStateNotifierRegistration&) = delete;
  CVaultStateNotifierRegistration& operator=(const CVaultStateNotifierRegistration&) = delete;

  // E_INVALIDARG for null; E_FAIL when registered already.
  HRESULT Register(IPluginInstance* instance);
  void Unregister();
  bool IsRegistered() const { return instance_ != nullptr; }

 private:
  IPluginInstance* instance_ = nullptr;
};

// Calls every registered instance (the vault service's state changes reach the plug-in this way);
// returns how many were called.
size_t NotifyVaultStateChanged();
size_t RegisteredVaultStateListenerCount();
