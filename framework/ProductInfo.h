// Which product of the family the plug-in is installed with: name, icon, version, edition and the
// layout code the user interface and the statistics pick their variant by. Loaded once per process.
#pragma once

#include <optional>
#include <string>

#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/FrameworkCodes.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/win32/Registry.h"

class CProductInfo {
 public:
  static CProductInfo& Instance();
  ~CProductInfo();

  HRESULT Load();
  // The resource module's name, else the registry's "PRODUCTNAME"; null when neither has one.
  const char16_t* GetProductName();
  const std::u16string& GetProductVersion();
  HRESULT GetLayoutCode(std::u16string* code);
  bool HasOlmSibling();
  bool UsesKvssLbLayout();

  int32_t Edition();
  DWORD IconResourceId();
  HMODULE ResourceModule();
  const std::u16string& HelpFile();

  // Tests start from a process that has loaded nothing.
  void ResetForTests();

 private:
  CProductInfo() = default;
  HRESULT GetEdition();
  bool GetRegistryProductName();

  CFrameworkCriticalSection lock_;
  std::u16string helpFile_;
  DWORD nameResId_ = 0;
  DWORD iconResId_ = 0;
  std::u16string productName_;
  HICON icon_ = nullptr;
  bool loaded_ = false;
  int32_t edition_ = -1;
  std::u16string registryProductName_;
  std::u16string productVersion_;
  HMODULE resourceModule_ = nullptr;
};

// The edition of a "PRODUCTID" text and the layout code of an edition other than 10.
int32_t EditionForProductId(std::u16string_view productId);

// A string value of a key under HKEY_LOCAL_MACHINE, opened with `access` (the view flags
// included); the registry's error in *error when there is none.
std::optional<std::u16string> ReadMachineRegistryString(std::u16string_view keyPath, const char16_t* name,
                                                      REGSAM access, LSTATUS* error);
