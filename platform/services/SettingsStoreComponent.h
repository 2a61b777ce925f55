// The settings store as the component "kxSet.dll": its two exports, and what its objects share.
#pragma once

#include <atomic>
#include <new>

#include "platform/corelib/ComponentModule.h"

// Live managers, keys and values of the component: what its GetObjectCount reports.
extern std::atomic<int32_t> g_settingsStoreObjectCount;

// A member of each of the component's objects, counting it while it lives.
struct SettingsObjectCounter {
  SettingsObjectCounter() { g_settingsStoreObjectCount.fetch_add(1); }
  ~SettingsObjectCounter() { g_settingsStoreObjectCount.fetch_sub(1); }
  SettingsObjectCounter(const SettingsObjectCounter&) = delete;
  SettingsObjectCounter& operator=(const SettingsObjectCounter&) = delete;
};

// The body of one of the component's interface operations: an exception becomes a failure code
// and never crosses the interface.
template <class F>
HRESULT SettingsGuard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return FW_E_OUTOFMEMORY;
  } catch (...) {
    return FW_E_FAIL;
  }
}

// The exports "GetFactory" and "GetObjectCount" of kxSet.dll. GetFactory answers only the settings
// manager's object id (else FW_E_INVALIDARG, as for a null id or out pointer).
HRESULT SettingsStoreGetFactory(const GUID* objectId, IComponentFactory** factory);
int32_t SettingsStoreGetObjectCount();

// Registers the store as the in-process component "kxSet.dll" with those exports.
void RegisterSettingsStoreComponent();
