// The settings manager of kxSet.dll: opens, creates, saves and deletes keys of the process's store.
#pragma once

#include "platform/services/SettingsStore.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/services/SettingsStoreComponent.h"

class CSettingsManager : public CLibraryObject<ISettingsManager> {
 public:
  HRESULT CreateKey(const char16_t* path, ISettingsKey** key) override;
  HRESULT OpenKey(const char16_t* path, ISettingsKey** key) override;
  HRESULT SaveKey(ISettingsKey* key) override;
  HRESULT DeleteKey(const char16_t* path) override;

 private:
  SettingsObjectCounter counted_;
};
