#include "framework/FrameworkObject.h"

std::atomic<int32_t> g_liveObjectCount{0};

namespace {
// Stands for the module's handle until the module entry sets the real one.
char g_moduleMarker;
std::atomic<HMODULE> g_moduleInstance{&g_moduleMarker};
}  // namespace

HMODULE GetModuleInstance() { return g_moduleInstance.load(); }
void SetModuleInstance(HMODULE module) { g_moduleInstance = module ? module : &g_moduleMarker; }

void CFrameworkObjectBase::SetOwner(IObjectOwner* owner) {
  if (owner == owner_.Get()) return;
  owner_ = owner;
}

HRESULT CFrameworkObjectBase::AttachOwner(IObjectOwner* owner) {
  if (owner) {
    HRESULT hr = owner->LockModule(GetModuleInstance());
    if (hr < 0) return hr;
  }
  SetOwner(owner);
  return FW_S_OK;
}

void CFrameworkObjectBase::DestroyAtZero() {
  Uninitialize();
  // Taken out, not copied: the owner is released once, after its module is unlocked.
  CComPtr<IObjectOwner> owner = std::move(owner_);
  delete this;
  if (owner) owner->UnlockModule(GetModuleInstance());
}
