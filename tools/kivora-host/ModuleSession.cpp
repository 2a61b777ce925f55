/*
 * Loads the plug-in library, finds its two exports and makes the feature module through its
 * factory. Load comes first; objects made by the module must be released before Unload, since
 * their code goes with the library.
 */
#include "tools/kivora-host/ModuleSession.h"

#include <dlfcn.h>

CModuleSession::~CModuleSession() { Unload(); }

bool CModuleSession::Load(const std::string& path, std::string* error) {
  Unload();
  // RTLD_NOW makes an unresolved symbol fail here and not at some later call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    if (error) *error = dlerror();
    return false;
  }
  getFactory_ = reinterpret_cast<GetFactoryFn>(dlsym(library_, "GetFactory"));
  getObjectCount_ = reinterpret_cast<GetObjectCountFn>(dlsym(library_, "GetObjectCount"));
  if (getFactory_ && getObjectCount_) return true;
  if (error) *error = "the module does not export GetFactory and GetObjectCount";
  Unload();
  return false;
}

HRESULT CModuleSession::CreateFeatureModule(CComPtr<IFeatureModule>& module) {
  // Cleared first, so a failure leaves no earlier module behind.
  module.Reset();
  if (!getFactory_) return FW_E_FAIL;
  CComPtr<IComponentFactory> factory;
  HRESULT hr = getFactory_(&kPluginObjectId, factory.Put());
  if (hr < 0) return hr;
  return factory->CreateObject(IFeatureModule::iid, module.Out());
}

void CModuleSession::Unload() {
  if (library_) dlclose(library_);
  // Cleared pointers make ObjectCount return 0 and a second Unload harmless.
  library_ = nullptr;
  getFactory_ = nullptr;
  getObjectCount_ = nullptr;
}
