// The class factory GetFactory hands out; it creates the feature module.
#pragma once

#include "platform/corelib/ComponentModule.h"
#include "framework/FrameworkObject.h"

class CPluginClassFactory : public CFrameworkObject<IComponentFactory> {
 public:
  HRESULT CreateObject(REFIID iid, void** out) override;
  HRESULT CreateInstance(REFIID iid, void** out, IObjectOwner* owner) override;

 protected:
  void* QueryOtherInterface(REFIID iid) override;
};
