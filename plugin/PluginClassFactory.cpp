#include "plugin/PluginClassFactory.h"

#include "plugin/KivoraPluginModule.h"

namespace {
constexpr IID kFactoryAliasId = MakeGuid("00000001-0000-0000-0000-000000000000");
}

void* CPluginClassFactory::QueryOtherInterface(REFIID iid) {
  return iid == kFactoryAliasId ? static_cast<IComponentFactory*>(this) : nullptr;
}

HRESULT CPluginClassFactory::CreateObject(REFIID iid, void** out) { return CreateInstance(iid, out, nullptr); }

HRESULT CPluginClassFactory::CreateInstance(REFIID iid, void** out, IObjectOwner* owner) {
  if (!out) return FW_E_INVALIDARG;
  *out = nullptr;
  CKivoraFeatureModule* module = new (std::nothrow) CKivoraFeatureModule;
  if (!module) return FW_E_OUTOFMEMORY;
  HRESULT hr = module->QueryInterface(iid, out);
  if (hr < 0) {
    delete module;  // never referenced: destroyed at once, without Release
    return hr;
  }
  hr = module->CFrameworkObjectBase::Initialize();
  if (hr < 0) {
    *out = nullptr;
    delete module;
    return hr;
  }
  // The owner's module lock is given back at the last Release, so it is taken here.
  if (owner) {
    const HRESULT locked = module->AttachOwner(owner);
    if (locked < 0) {
      *out = nullptr;
      module->Release();  // the reference QueryInterface gave
      return locked;
    }
  }
  return hr;
}
