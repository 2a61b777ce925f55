/*
 * Sets the module up when the library is loaded into a process, takes it down on unload, and hands
 * the framework the class factory for the plug-in object. Attach opens the performance log before
 * it registers tracing, the engine creators and the UI hooks; detach ends with closing that log.
 * GetFactory accepts a single object id, and GetObjectCount reports the live object counter.
 */
#include "plugin/ModuleEntry.h"

#include <atomic>

#include "engine/filling/FormFillingEngineImpl.h"
#include "engine/filling/ReplayEngineImpl.h"
#include "engine/model/RulesEngineImpl.h"
#include "framework/CatchConvention.h"
#include "platform/host/FeatureModule.h"
#include "framework/FrameworkObject.h"
#include "plugin/PerfLog.h"
#include "plugin/PluginClassFactory.h"
#include "framework/QvrResourceModule.h"
#include "framework/Trace.h"
#include "ui/KivoraMenu.h"
#include "ui/MainUiPages.h"

namespace {
constexpr GUID kTraceId = MakeGuid("8F2C6D04-A17B-4E59-B3D0-6C1E9A7F2B85");
}

BOOL DllMain(HMODULE module, DWORD reason, void*) {
  RunGuardedVoid(kTraceId, 10, [&] {
    if (reason == DLL_PROCESS_ATTACH) {
      SetModuleInstance(module);
      OpenPerfLogIfEnabled();
      WritePerfLogLine(g_perfLogFile, u"=====zuKivoraPlugin DllMain(PROCESS_ATTACH) =======");
      RegisterModuleTracing();
      RegisterReplayEngineCreator();
      RegisterFormFillingEngineCreator();
      RegisterRulesEngineCreator();
      RegisterBarMenuModel();
      RegisterMainUiLauncher();
    } else if (reason == DLL_PROCESS_DETACH) {
      CQvrResourceModule::Instance().Terminate();
      UnregisterModuleTracing();
      // Has to come before ClosePerfLog, which ends the log this line goes to.
      WritePerfLogLine(g_perfLogFile, u"=====zuKivoraPlugin DllMain(PROCESS_DETACH) =======");
      ClosePerfLog();
    }
  });
  // Thread attach and detach fall through to here with nothing done.
  return TRUE;
}

extern "C" HRESULT GetFactory(const GUID* objectId, IComponentFactory** factory) {
  if (!factory) return FW_E_INVALIDARG;
  CQvrResourceModule::Instance().LoadPluginResourceModules();
  if (!objectId || GuidLow64(*objectId) != GuidLow64(kPluginObjectId) ||
      GuidHigh64(*objectId) != GuidHigh64(kPluginObjectId))
    return FW_E_INVALIDARG;
  // The smart pointer owns the factory until Detach hands that reference to the caller.
  CComPtr<CPluginClassFactory> created = CreateFrameworkObject<CPluginClassFactory>();
  if (!created) return FW_E_OUTOFMEMORY;
  *factory = created.Detach();
  return FW_S_OK;
}

extern "C" int32_t GetObjectCount() { return g_liveObjectCount.load(); }
