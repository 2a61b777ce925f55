/*
 * Holds one DLL and its two entry points through a simple cycle: Load fills all three members or
 * leaves them null, CreateObject goes through the DLL's factory, and FreeComponent clears them so
 * that Load can start anew.
 */
#include "framework/ComponentModuleLoader.h"

CComponentModuleLoader::~CComponentModuleLoader() { FreeComponent(); }

HRESULT CComponentModuleLoader::PreLoadCheck(const char16_t*) { return FW_S_OK; }

HRESULT CComponentModuleLoader::Load(const char16_t* path) {
  if (IsLoaded()) return FW_S_OK;
  if (!path) return FW_E_INVALIDARG;
  FreeComponent();
  // Asked before the DLL is mapped, so an override that refuses a file keeps its DllMain from
  // running.
  HRESULT hr = PreLoadCheck(path);
  if (hr < 0) return hr;
  // With this flag and a full path, the DLL's own dependencies are searched for in its folder
  // first.
  module_ = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module_) return FW_E_PATH_NOT_FOUND;
  getFactory_ = reinterpret_cast<GetFactoryFn>(GetProcAddress(module_, "GetFactory"));
  getObjectCount_ = reinterpret_cast<GetObjectCountFn>(GetProcAddress(module_, "GetObjectCount"));
  if (!getFactory_ || !getObjectCount_) {
    FreeComponent();
    return FW_E_PROC_NOT_FOUND;
  }
  return FW_S_OK;
}

HRESULT CComponentModuleLoader::CreateObject(REFCLSID objectId, REFIID iid, void** out) {
  if (!out || !getFactory_) return FW_E_INVALIDARG;
  *out = nullptr;
  CComPtr<IComponentFactory> factory;
  HRESULT hr = getFactory_(&objectId, factory.Put());
  if (hr < 0) return hr;
  if (!factory) return FW_E_FAIL;  // success without a factory
  hr = factory->CreateObject(iid, out);
  if (hr >= 0 && !*out) return FW_E_FAIL;
  return hr;
}

void CComponentModuleLoader::FreeComponent() {
  // The module pointer is cleared below, so a second call, such as the destructor's after an
  // explicit one, frees nothing twice.
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  getFactory_ = nullptr;
  getObjectCount_ = nullptr;
}
