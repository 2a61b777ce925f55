// Reads single values of the framework settings store by key path: the active vault's id and the
// vault's login count. Also the one way the module reads a string value of a settings key.
#pragma once

#include <string>

#include "framework/KivoraSettings.h"
#include "platform/services/SettingsStore.h"

// A string value as the store's users read one: the size first, then the text. A framework code:
// FW_S_OK with `out` replaced; the store's failure (FW_E_NOT_FOUND when missing) with `out` kept.
HRESULT ReadSettingsString(ISettingsKey* key, const char16_t* name, std::u16string& out);

class CSettingsReader {
 public:
  // The product's manager: kxSet.dll through the core library's trust-verifying loader.
  CSettingsReader();
  explicit CSettingsReader(const SettingsManagerSource& managerSource);
  CSettingsReader(const CSettingsReader&) = delete;
  CSettingsReader& operator=(const CSettingsReader&) = delete;

  bool OpenKey(const char16_t* path, CComPtr<ISettingsKey>& key);
  // DWORD "Count" of the key.
  bool ReadCount(const char16_t* path, DWORD* count);
  // String "ID" of the key.
  bool ReadId(const char16_t* path, std::u16string& id);

  bool HasManager() const { return manager_ != nullptr; }

 private:
  CComPtr<ISettingsManager> manager_;
};

// The product's settings manager, as CSettingsReader and the prompt tracker make it.
HRESULT ProductSettingsManager(CComPtr<ISettingsManager>& manager);
