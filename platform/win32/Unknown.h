// The root of the host's interfaces and the counted smart pointer used for every interface pointer.
#pragma once

#include <utility>

#include "platform/win32/WinTypes.h"

// Host-side interfaces answer platform HRESULTs from QueryInterface (S_OK / E_NOINTERFACE).
// Framework objects have the same three slots but answer framework codes (see FrameworkObject.h).
// The framework calls the same root IFrameworkObject; its objects answer framework codes instead.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // lifetime is Release
};

constexpr IID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");

// Counted pointer to any interface with AddRef/Release.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  CComPtr(CComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~CComPtr() { Reset(); }

  CComPtr& operator=(const CComPtr& o) {
    if (o.p_ != p_) {
      if (o.p_) o.p_->AddRef();
      T* old = std::exchange(p_, o.p_);
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != &o) {
      T* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(T* p) { return *this = CComPtr(p); }

  // Takes over a reference the caller already owns.
  static CComPtr Adopt(T* p) {
    CComPtr c;
    c.p_ = p;
    return c;
  }
  void Attach(T* p) {
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* old = std::exchange(p_, nullptr)) old->Release();
  }
  // Out-parameter slot; releases what was held first.
  T** Put() {
    Reset();
    return &p_;
  }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  operator T*() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

using IFrameworkObject = IUnknown;

// Fetches interface I from any object through its QueryInterface; null when not answered.
template <class I, class T>
CComPtr<I> QueryAs(T* object) {
  CComPtr<I> out;
  if (object) object->QueryInterface(I::iid, out.Out());
  return out;
}

// Whether two references name one object: the identities their all-zero id gives are equal.
// Two nulls are the same; a null and an object are not.
template <class A, class B>
bool IsSameObject(A* a, B* b) {
  if (!a || !b) return static_cast<void*>(a) == static_cast<void*>(b);
  CComPtr<IUnknown> identityA, identityB;
  if (a->QueryInterface(GUID_NULL, identityA.Out()) < 0 || b->QueryInterface(GUID_NULL, identityB.Out()) < 0)
    return false;
  return identityA.Get() == identityB.Get();
}
