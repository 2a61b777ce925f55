// The holder through which an owner keeps the settings store component (kxSet.dll) loaded: the
// trusted loader sits inside it, and destroying the holder frees the component.
#pragma once

#include "platform/services/SettingsStore.h"
#include "framework/TrustedComponentModuleLoader.h"

class CSettingsStoreModule {
 public:
  CSettingsStoreModule() = default;
  // Destroys the loader and with it the component: managers made through it must be released first.
  virtual ~CSettingsStoreModule() = default;
  CSettingsStoreModule(const CSettingsStoreModule&) = delete;
  CSettingsStoreModule& operator=(const CSettingsStoreModule&) = delete;

  CTrustedComponentModuleLoader& Loader() { return loader_; }

  // Loads the framework folder's kxSet.dll once it has passed the trust verifier, then makes its
  // settings manager; the caller releases the manager. Framework codes: the loader's failure,
  // FW_E_INVALIDARG without an out pointer.
  HRESULT CreateSettingsManager(ISettingsManager** manager);

 private:
  CTrustedComponentModuleLoader loader_;
};
