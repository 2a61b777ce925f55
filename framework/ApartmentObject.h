// Reference counting for the module's OLE objects that live on one thread (the drag loop's): the
// count is not atomic, and each live object holds the module (the live-object count).
#pragma once

#include "framework/FrameworkObject.h"
#include "platform/win32/Unknown.h"

template <class Interface>
class CApartmentObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!iid.IsNull() && iid != IID_IUnknown && iid != Interface::iid) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  CApartmentObject() { g_liveObjectCount.fetch_add(1); }
  virtual ~CApartmentObject() { g_liveObjectCount.fetch_sub(1); }

 private:
  ULONG refs_ = 1;  // the creator's reference
};
