// The framework object model: reference-counted objects with 16-byte interface ids, an owner that
// keeps the module loaded while the object lives, and the module-wide count of live objects.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/corelib/FrameworkCodes.h"

// Read by GetObjectCount: every framework object adds one while it exists.
extern std::atomic<int32_t> g_liveObjectCount;

// The module's own instance handle, passed to the owner's LockModule/UnlockModule.
HMODULE GetModuleInstance();
void SetModuleInstance(HMODULE module);

class CFrameworkObjectBase {
 public:
  // Inline: every model object of a detection passes through it when the results go. The owner
  // goes with its member, and the object is counted out after it.
  virtual ~CFrameworkObjectBase() = default;
  virtual HRESULT Initialize() { return FW_S_OK; }
  // Runs at the last Release too, so an override must be safe to run more than once.
  virtual HRESULT Uninitialize() { return S_OK; }
  virtual IObjectOwner* GetOwner() const { return owner_.Get(); }
  // Replaces the owner; takes and gives back no module lock.
  virtual void SetOwner(IObjectOwner* owner);
  // Locks the module on the owner, then stores it; a failed lock changes nothing.
  virtual HRESULT AttachOwner(IObjectOwner* owner);

  CFrameworkObjectBase(const CFrameworkObjectBase&) = delete;
  CFrameworkObjectBase& operator=(const CFrameworkObjectBase&) = delete;

 protected:
  CFrameworkObjectBase() = default;
  // Inline: a page's model counts its objects in and out many times per detection.
  ULONG InternalAddRef() { return static_cast<ULONG>(refCount_.fetch_add(1) + 1); }
  // At zero: Uninitialize, delete, then UnlockModule on the owner the object had.
  ULONG InternalRelease() {
    const uint64_t remaining = DecrementRef();
    if (remaining != 0) return static_cast<ULONG>(remaining);
    DestroyAtZero();
    return 0;
  }
  // The two halves of InternalRelease, for objects whose count must change under a lock of their
  // own while the destruction runs outside it: the count left, then (only at zero) the teardown.
  uint64_t DecrementRef() { return refCount_.fetch_sub(1) - 1; }
  void DestroyAtZero();
  uint64_t RefCount() const { return refCount_.load(); }
  // True while the last Release runs Uninitialize: the destructor follows and frees what it leaves.
  bool ReleasingLast() const { return refCount_.load(std::memory_order_relaxed) == 0; }

 private:
  // The object's place in the live count; destroyed after owner_, so that an object is counted
  // until its owner is released.
  struct LiveCount {
    LiveCount() { g_liveObjectCount.fetch_add(1); }
    ~LiveCount() { g_liveObjectCount.fetch_sub(1); }
  };
  [[no_unique_address]] LiveCount liveCount_;
  std::atomic<uint64_t> refCount_{0};
  CComPtr<IObjectOwner> owner_;
};

namespace framework_detail {
template <class... I>
struct InterfaceBases : I... {};
// An object that answers no interface still has the root table.
template <>
struct InterfaceBases<> : IFrameworkObject {};

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};
}  // namespace framework_detail

// The template every framework class of the module uses. Each interface declares `static constexpr
// IID iid`. The all-zero id answers the first interface; ids of further interfaces (a base
// interface, say) come from QueryOtherInterface.
template <class... Interfaces>
class CFrameworkObject : public framework_detail::InterfaceBases<Interfaces...>, public CFrameworkObjectBase {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    void* found = nullptr;
    if constexpr (sizeof...(Interfaces) > 0) {
      if (iid.IsNull()) found = static_cast<typename framework_detail::FirstOf<Interfaces...>::type*>(this);
      ((found == nullptr && iid == Interfaces::iid ? (found = static_cast<Interfaces*>(this)) : nullptr), ...);
    }
    if (!found) found = QueryOtherInterface(iid);
    *out = found;
    if (!found) return FW_E_NOINTERFACE;
    InternalAddRef();
    return FW_S_OK;
  }
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override { return InternalRelease(); }

  // The object as its root interface (its first interface table).
  IFrameworkObject* GetUnknown() {
    if constexpr (sizeof...(Interfaces) > 0)
      return static_cast<typename framework_detail::FirstOf<Interfaces...>::type*>(this);
    else
      return static_cast<IFrameworkObject*>(this);
  }

 protected:
  virtual void* QueryOtherInterface(REFIID) { return nullptr; }
};

// Creates an object and takes the creator's reference; null when memory runs out.
template <class T, class... Args>
CComPtr<T> CreateFrameworkObject(Args&&... args) {
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return {};
  object->AddRef();
  return CComPtr<T>::Adopt(object);
}

// Creates and initialises; a failed Initialize gives up the reference (which runs Uninitialize).
template <class T, class... Args>
HRESULT CreateInitializedObject(CComPtr<T>& out, Args&&... args) {
  out.Reset();
  CComPtr<T> object = CreateFrameworkObject<T>(std::forward<Args>(args)...);
  if (!object) return FW_E_OUTOFMEMORY;
  HRESULT hr = object->Initialize();
  if (hr < 0) return hr;
  out = std::move(object);
  return hr;
}
