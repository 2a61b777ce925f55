// Reference counting for the host's own objects (the stand-ins of the browser framework). The host
// speaks platform HRESULTs: S_OK and E_NOINTERFACE from QueryInterface.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/win32/Unknown.h"

template <class... Interfaces>
class CHostObject : public Interfaces... {
 public:
  virtual ~CHostObject() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    void* found = nullptr;
    if (iid.IsNull() || iid == IID_IUnknown) found = static_cast<typename First<Interfaces...>::type*>(this);
    ((found == nullptr && iid == Interfaces::iid ? (found = static_cast<Interfaces*>(this)) : nullptr), ...);
    *out = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  CHostObject() = default;

 private:
  template <class F, class... R>
  struct First {
    using type = F;
  };
  std::atomic<ULONG> refs_{1};  // MakeHostObject adopts the first reference
};

template <class T, class... Args>
CComPtr<T> MakeHostObject(Args&&... args) {
  return CComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}
