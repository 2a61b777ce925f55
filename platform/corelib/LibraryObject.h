// Reference counting for the objects of the framework libraries' stand-ins (core library, settings
// store, trust verifier ...). They answer framework codes from QueryInterface, as the libraries do,
// and they are not the module's objects, so they stay out of the module's live-object count.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/corelib/FrameworkCodes.h"

// Objects of the stand-in libraries alive right now (tests check that nothing leaks).
int32_t LibraryObjectCount();

namespace library_detail {
void CountLibraryObject(int32_t delta);

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};
}  // namespace library_detail

template <class... Interfaces>
class CLibraryObject : public Interfaces... {
 public:
  virtual ~CLibraryObject() { library_detail::CountLibraryObject(-1); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    void* found = nullptr;
    if (iid.IsNull() || iid == IID_IUnknown) found = static_cast<typename library_detail::FirstOf<Interfaces...>::type*>(this);
    ((found == nullptr && iid == Interfaces::iid ? (found = static_cast<Interfaces*>(this)) : nullptr), ...);
    if (!found) found = QueryOtherInterface(iid);
    *out = found;
    if (!found) return FW_E_NOINTERFACE;
    AddRef();
    return FW_S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  CLibraryObject(const CLibraryObject&) = delete;
  CLibraryObject& operator=(const CLibraryObject&) = delete;

 protected:
  CLibraryObject() { library_detail::CountLibraryObject(1); }
  // Ids of interfaces that are not in the list (a base interface, say).
  virtual void* QueryOtherInterface(REFIID) { return nullptr; }

 private:
  std::atomic<ULONG> refs_{1};  // MakeLibraryObject adopts the first reference
};

// Null when memory runs out.
template <class T, class... Args>
CComPtr<T> MakeLibraryObject(Args&&... args) {
  return CComPtr<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}
