// A host that loads the plug-in module, runs its feature module and returns from main without
// unloading it. The module's detach then runs after the static destructors of the process: what
// it registered with (trace providers, resource modules, the framework's registries) must still
// be there, and the process must exit 0.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/SimulatedMachine.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/FeatureModule.h"
#include "platform/host/PluginHost.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/TraceLog.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "exit-without-unload: %s\n", what);
  return 1;
}

}  // namespace

// exit-without-unload [MODULE] [MACHINE-FOLDER]
int main(int argc, char** argv) {
  const std::string module = argc > 1 ? argv[1] : KIVORA_MODULE_PATH;
  if (argc > 2) SetPlatformRoot(argv[2]);
  if (!InstallSimulatedFramework()) return Fail("cannot install the simulated framework");

  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return Fail(dlerror());
  auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(library, "GetFactory"));
  auto getObjectCount = reinterpret_cast<GetObjectCountFn>(dlsym(library, "GetObjectCount"));
  if (!getFactory || !getObjectCount) return Fail("the module does not export GetFactory and GetObjectCount");

  // A trace session listens, so that the module's provider is in use when the process ends.
  for (const GUID& provider : CTraceSession::RegisteredProviders()) CTraceSession::Enable(provider, TRACE_LEVEL_VERBOSE);
  if (CTraceSession::RegisteredProviders().empty()) return Fail("the module registered no trace provider");
  {
    CComPtr<IComponentFactory> factory;
    if (getFactory(&kPluginObjectId, factory.Put()) < 0 || !factory) return Fail("GetFactory made no factory");
    CComPtr<IFeatureModule> feature;
    if (factory->CreateObject(IFeatureModule::iid, feature.Out()) < 0 || !feature)
      return Fail("the factory made no feature module");
    CComPtr<CSimulatedHost> host = MakeHostObject<CSimulatedHost>();
    CComPtr<CBrowserHostInfo> info = MakeHostObject<CBrowserHostInfo>(BROWSER_TYPE_IE);
    host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
    if (FAILED(feature->Initialize(host.Get()))) return Fail("the feature module did not start");
    feature->Uninitialize();
  }
  if (getObjectCount() != 0) return Fail("the module still has live objects");
  std::printf("exit-without-unload: the module ran; returning without unloading it\n");
  return 0;  // no dlclose: the module's detach runs at exit
}
