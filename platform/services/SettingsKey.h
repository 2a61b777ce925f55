// One opened key of the settings store. Writes and deletions wait in the key object until the
// manager's SaveKey commits them; reads see them first, then what the store holds.
#pragma once

#include <mutex>

#include "platform/services/SettingsStore.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/SettingsTree.h"

class CSettingsKey : public CLibraryObject<ISettingsKey, ISettingsTypedValues> {
 public:
  // The private id by which the manager recognises its own keys.
  static constexpr IID kSelfId = MakeGuid("E8AF62BB-82A3-40EB-AFCD-16AF5FFDCD9E");

  explicit CSettingsKey(SettingsNodePtr node) : node_(std::move(node)) {}

  HRESULT GetDword(const char16_t* name, DWORD* value) override;
  HRESULT SetDword(const char16_t* name, DWORD value) override;
  HRESULT GetString(const char16_t* name, char16_t* buffer, DWORD* size) override;
  HRESULT SetString(const char16_t* name, const char16_t* text) override;
  HRESULT GetQword(const char16_t* name, ULONGLONG* value) override;
  HRESULT SetQword(const char16_t* name, ULONGLONG value) override;
  HRESULT GetBinary(const char16_t* name, BYTE* buffer, DWORD* size) override;
  HRESULT SetBinary(const char16_t* name, const BYTE* data, DWORD size) override;
  HRESULT DeleteValue(const char16_t* name) override;
  HRESULT GetSubKeyCount(DWORD* count) override;
  HRESULT GetSubKeyName(DWORD index, char16_t* buffer, DWORD* size) override;

  HRESULT GetValue(const char16_t* name, ISettingsValue** value) override;
  HRESULT SetQwordValue(const char16_t* name, ULONGLONG value) override;
  HRESULT SetBoolValue(const char16_t* name, BYTE value) override;

  // Commits the waiting changes; they stay waiting when the commit fails.
  HRESULT Save();

 protected:
  void* QueryOtherInterface(REFIID iid) override { return iid == kSelfId ? this : nullptr; }

 private:
  HRESULT Read(const char16_t* name, SettingsValueData* out);
  HRESULT Write(const char16_t* name, SettingsValueData value);

  SettingsObjectCounter counted_;
  std::mutex mutex_;  // taken before the tree's lock, never after it
  SettingsNodePtr node_;
  SettingsChanges pending_;
};
