// Loads one framework component (a DLL of the framework folder that exports GetFactory and
// GetObjectCount) and creates its objects. Framework result codes throughout.
#pragma once

#include "platform/corelib/ComponentModule.h"

class CComponentModuleLoader {
 public:
  CComponentModuleLoader() = default;
  // Frees the component. Objects made through it must be released first.
  virtual ~CComponentModuleLoader();
  CComponentModuleLoader(const CComponentModuleLoader&) = delete;
  CComponentModuleLoader& operator=(const CComponentModuleLoader&) = delete;

  // Whether the file may be loaded; the base accepts every file.
  virtual HRESULT PreLoadCheck(const char16_t* path);

  // FW_S_OK at once when a component is loaded already (a second Load keeps the first);
  // FW_E_INVALIDARG for a null path; the PreLoadCheck failure; FW_E_PATH_NOT_FOUND when the file
  // does not load; FW_E_PROC_NOT_FOUND (the module freed again) when an entry point is missing.
  HRESULT Load(const char16_t* path);
  // The component's factory for `objectId`, then its object answering `iid`. FW_E_INVALIDARG
  // without an out pointer or a loaded component; FW_E_FAIL when the component answers success
  // without a factory or an object; otherwise the component's last answer.
  HRESULT CreateObject(REFCLSID objectId, REFIID iid, void** out);

  bool IsLoaded() const { return getFactory_ != nullptr && getObjectCount_ != nullptr; }
  HMODULE Module() const { return module_; }
  // The component's live-object count; -1 when none is loaded.
  int32_t ObjectCount() const { return getObjectCount_ ? getObjectCount_() : -1; }

  // Frees the module and clears both entry points.
  void FreeComponent();

 private:
  HMODULE module_ = nullptr;
  GetFactoryFn getFactory_ = nullptr;
  GetObjectCountFn getObjectCount_ = nullptr;
};
