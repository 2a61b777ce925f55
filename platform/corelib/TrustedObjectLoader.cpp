/*
 * Creates component objects from a file path or a loaded module by way of the module's exported
 * GetFactory. The path route checks that the file exists, verifies it if asked, loads it, and then
 * joins the module route in CreateFromModule. Kept modules, the lock count and availability are
 * process-wide, because each GetTrustedObjectLoader call makes a new loader object.
 */
#include "platform/corelib/TrustedObjectLoader.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/corelib/ComponentModule.h"
#include "platform/win32/FileApi.h"
#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct LoaderState {
  std::mutex lock;
  std::map<std::u16string, HMODULE> kept;  // modules kept loaded, by path as given
  std::atomic<bool> available{true};
  std::atomic<int32_t> moduleLocks{0};
};

LoaderState& State() { return ProcessWide<LoaderState>(); }

// Expects out to be non-null and already cleared by the caller, since the final test reads *out. A
// component that reports success but delivers no factory or no object is turned into FW_E_FAIL.
HRESULT CreateFromModule(HMODULE module, REFCLSID objectId, REFIID iid, IObjectOwner* owner, void** out) {
  auto getFactory = reinterpret_cast<GetFactoryFn>(GetProcAddress(module, "GetFactory"));
  if (!getFactory) return FW_E_PROC_NOT_FOUND;
  CComPtr<IComponentFactory> factory;
  HRESULT hr = getFactory(&objectId, factory.Put());
  if (hr < 0) return hr;
  if (!factory) return FW_E_FAIL;
  hr = factory->CreateInstance(iid, out, owner);
  if (hr >= 0 && !*out) hr = FW_E_FAIL;
  return hr;
}

class CTrustedObjectLoader : public CLibraryObject<ITrustedObjectLoader, IObjectOwner> {
 public:
  HRESULT CreateObject(const char16_t* path, REFCLSID objectId, REFIID iid, DWORD flags, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    *out = nullptr;
    if (!path || !*path) return FW_E_INVALIDARG;
    // Comes before verification, so a missing file gives FW_E_PATH_NOT_FOUND whatever the verifier
    // would say, and leaves no check on record.
    if (!WindowsFileExists(path)) return FW_E_PATH_NOT_FOUND;
    if (flags & TRUSTED_LOAD_VERIFY) {
      HRESULT verified = VerifyComponentForCoreLibrary(path);
      if (verified < 0) return verified;
    }
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return FW_E_PATH_NOT_FOUND;
    HRESULT hr = CreateFromModule(module, objectId, iid, this, out);
    // Keep runs only after a successful creation with the flag set. On a second load of the same
    // path it returns false, so the extra module reference is freed below and one remains for that
    // path.
    if (hr >= 0 && (flags & TRUSTED_LOAD_KEEP_LOADED) && Keep(path, module)) return hr;
    // Not kept: the stand-in modules' code stays mapped, so the made object outlives this free.
    FreeLibrary(module);
    return hr;
  }
  HRESULT CreateObjectFromModule(HMODULE module, REFCLSID objectId, REFIID iid, DWORD, void** out) override {
    if (!out) return FW_E_INVALIDARG;
    *out = nullptr;
    if (!module) return FW_E_INVALIDARG;
    return CreateFromModule(module, objectId, iid, this, out);
  }

  // The module argument is ignored: locks on all modules go into one count, which must be balanced
  // by matching LockModule calls.
  HRESULT UnlockModule(HMODULE) override {
    State().moduleLocks.fetch_sub(1);
    return FW_S_OK;
  }
  HRESULT LockModule(HMODULE) override {
    State().moduleLocks.fetch_add(1);
    return FW_S_OK;
  }

 private:
  // Keeps one load per path; a second load of a kept path is given back at once.
  static bool Keep(const char16_t* path, HMODULE module) {
    LoaderState& s = State();
    std::lock_guard guard(s.lock);
    return s.kept.emplace(path, module).second;
  }
};

}  // namespace

CComPtr<ITrustedObjectLoader> GetTrustedObjectLoader() {
  if (!State().available.load()) return {};
  CComPtr<CTrustedObjectLoader> loader = MakeLibraryObject<CTrustedObjectLoader>();
  // The loader implements two interfaces, so the cast picks the one to hand out.
  return CComPtr<ITrustedObjectLoader>(static_cast<ITrustedObjectLoader*>(loader.Get()));
}

void SetTrustedObjectLoaderAvailable(bool available) { State().available = available; }

int32_t TrustedObjectLoaderModuleLocks() { return State().moduleLocks.load(); }

void ResetTrustedObjectLoader() {
  LoaderState& s = State();
  std::map<std::u16string, HMODULE> kept;
  {
    std::lock_guard guard(s.lock);
    // The map is emptied under the lock and the modules are freed after it, so FreeLibrary never
    // runs while the lock is held and a concurrent Keep starts with an empty map.
    kept.swap(s.kept);
  }
  for (auto& [path, module] : kept) FreeLibrary(module);
}
