#include "framework/FrameworkObject.h"

std::atomic<int32_t> g_liveObjectCount{0};

namespace {
// Stands for the module's handle until the module entry sets the real one.
char g_moduleMarker;
std::atomic<HMODULE> g_moduleInstance{&g_moduleMarker};
}  // namespace

HMODULE GetModuleInstance() { return g_moduleInstance.load(); }
void SetModuleInstance(HMODULE module) { g_moduleInstance = module ? module : &g_moduleMarker; }

CFrameworkObjectBase::CFrameworkObjectBase() { g_liveObjectCount.fetch_add(1); }

CFrameworkObjectBase::~CFrameworkObjectBase() {
  owner_.Reset();
  g_liveObjectCount.fetch_sub(1);
}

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
  CComPtr<IObjectOwner> owner = owner_;
  delete this;
  if (owner) owner->UnlockModule(GetModuleInstance());
}
