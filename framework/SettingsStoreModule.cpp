/*
 * Loads the settings component into the member loader and has that loader create the manager. The
 * out pointer is cleared before loading, so a failed load leaves the caller with null.
 */
#include "framework/SettingsStoreModule.h"

#include "framework/ComponentLoader.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("D4A1F00F-DC67-4D85-A6C1-C2692F3C5252");
}

HRESULT CSettingsStoreModule::CreateSettingsManager(ISettingsManager** manager) {
  if (!manager) return FW_E_INVALIDARG;
  *manager = nullptr;
  HRESULT hr = LoadSettingsModule(loader_);
  if (hr < 0) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    return hr;
  }
  hr = loader_.CreateObject(CLSID_SettingsManager, ISettingsManager::iid, reinterpret_cast<void**>(manager));
  if (hr < 0) KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
  return hr;
}
