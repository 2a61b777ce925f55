// The factory that a stand-in component's GetFactory hands out: it makes the component's object by
// interface id through a creator. The stand-in modules are never unloaded, so their objects take no
// module lock on the owner.
#pragma once

#include <functional>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/LibraryObject.h"

class CStandInComponentFactory : public CLibraryObject<IComponentFactory> {
 public:
  using Creator = std::function<HRESULT(REFIID iid, void** out)>;
  explicit CStandInComponentFactory(Creator creator) : creator_(std::move(creator)) {}

  HRESULT CreateObject(REFIID iid, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    *out = nullptr;
    return creator_ ? creator_(iid, out) : FW_E_FAIL;
  }
  HRESULT CreateInstance(REFIID iid, void** out, IObjectOwner* /*owner*/) override { return CreateObject(iid, out); }

 private:
  Creator creator_;
};
