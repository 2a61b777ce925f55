// The plug-in module as the framework loads it: the library, its two exports and the feature
// module made through its class factory.
#pragma once

#include <string>

#include "platform/corelib/ComponentModule.h"
#include "platform/host/FeatureModule.h"

class CModuleSession {
 public:
  ~CModuleSession();
  // Loads the library and resolves both exports; false with the reason otherwise.
  bool Load(const std::string& path, std::string* error);
  int32_t ObjectCount() const { return getObjectCount_ ? getObjectCount_() : 0; }
  // GetFactory with the plug-in's id, then the factory's CreateObject for the feature module.
  HRESULT CreateFeatureModule(CComPtr<IFeatureModule>& module);
  void Unload();

 private:
  void* library_ = nullptr;
  GetFactoryFn getFactory_ = nullptr;
  GetObjectCountFn getObjectCount_ = nullptr;
};
