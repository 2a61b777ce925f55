/*
 * Publishes the store as a component module: registration names two exports, one giving a factory
 * built around CreateManager, the other the count of live objects.
 */
#include "platform/services/SettingsStoreComponent.h"

#include <type_traits>

#include "platform/services/SettingsManager.h"
#include "platform/corelib/StandInComponentFactory.h"

std::atomic<int32_t> g_settingsStoreObjectCount{0};

namespace {

HRESULT CreateManager(REFIID iid, void** out) {
  return SettingsGuard([&] {
    CComPtr<CSettingsManager> manager = MakeLibraryObject<CSettingsManager>();
    if (!manager) return FW_E_OUTOFMEMORY;
    // The local reference goes away on return, so the one QueryInterface gives the caller keeps
    // the manager alive; for an unsupported iid the manager is destroyed here.
    return manager->QueryInterface(iid, out);
  });
}

}  // namespace

HRESULT SettingsStoreGetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  *factory = nullptr;
  if (!objectId || *objectId != CLSID_SettingsManager) return FW_E_INVALIDARG;
  CComPtr<CStandInComponentFactory> made = MakeLibraryObject<CStandInComponentFactory>(&CreateManager);
  if (!made) return FW_E_OUTOFMEMORY;
  *factory = made.Detach();
  return FW_S_OK;
}

int32_t SettingsStoreGetObjectCount() { return g_settingsStoreObjectCount.load(); }

void RegisterSettingsStoreComponent() {
  // The casts to void* below discard the signatures, so a mismatch with the expected export types
  // has to be caught here, at compile time.
  static_assert(std::is_same_v<decltype(&SettingsStoreGetFactory), GetFactoryFn>);
  static_assert(std::is_same_v<decltype(&SettingsStoreGetObjectCount), GetObjectCountFn>);
  RegisterComponentModule(u"kxSet.dll", {{"GetFactory", reinterpret_cast<void*>(&SettingsStoreGetFactory)},
                                         {"GetObjectCount", reinterpret_cast<void*>(&SettingsStoreGetObjectCount)}});
}
