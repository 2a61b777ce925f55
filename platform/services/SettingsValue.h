// A value handed out by the typed interface of a settings key: a copy taken when it was read.
#pragma once

#include "platform/services/SettingsStore.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/SettingsTree.h"

class CSettingsValue : public CLibraryObject<ISettingsValue> {
 public:
  explicit CSettingsValue(SettingsValueData data) : data_(std::move(data)) {}
  DWORD GetType() override { return data_.type; }
  DWORD GetSize() override { return static_cast<DWORD>(data_.bytes.size()); }
  const BYTE* GetData() override { return data_.bytes.empty() ? nullptr : data_.bytes.data(); }

 private:
  SettingsObjectCounter counted_;
  SettingsValueData data_;
};
