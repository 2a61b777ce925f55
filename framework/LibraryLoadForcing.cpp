/*
 * Loads the delayed imports of two libraries once per process and keeps the results in one
 * mutex-guarded state. The lock is held through the whole work, so a concurrent caller waits and
 * then gets the finished results.
 */
#include "framework/LibraryLoadForcing.h"

#include <mutex>
#include <string>

#include "platform/corelib/CoreLibrary.h"
#include "framework/DelayLoadHooks.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("9A116D27-3D0D-433B-A020-95482EC0F8C0");

struct ForcingState {
  std::mutex lock;
  bool done = false;
  FrameworkLibraryLoad result;
};

ForcingState& State() {
  static ForcingState s;
  return s;
}

HRESULT LoadAll(const char* base) {
  const std::string name = std::string(base) + ".dll";
  const HRESULT hr = LoadAllImportsForDll(name.c_str());
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 1, name, static_cast<uint32_t>(hr));
  return hr;
}

}  // namespace

FrameworkLibraryLoad ForceLoadFrameworkLibraries() {
  ForcingState& s = State();
  std::lock_guard guard(s.lock);
  if (s.done) return s.result;
  // Set before the work, so a failed load is not tried again until
  // ResetFrameworkLibraryLoadForcing.
  s.done = true;
  // The hook must be in place before LoadAll, which resolves the imports through it.
  SetDelayLoadNotifyHook(&DelayLoadHookChain);

  s.result.frameworkLibrary = LoadAll("kxLib");
  if (SUCCEEDED(s.result.frameworkLibrary)) {
    // Asked for only when kxLib.dll loaded; the view is passed on only along with a hive.
    const IsolationSettings isolation = FrameworkLibraryIsolation();
    if (!isolation.silo.empty()) SetIsolationSilo(isolation.silo.c_str());
    if (!isolation.hive.empty()) {
      SetIsolationRegistryHive(isolation.hive.c_str());
      SetIsolationRegistryView(isolation.view);
    }
  }
  s.result.shdObj = LoadAll("zuShdObj");
  return s.result;
}

void ResetFrameworkLibraryLoadForcing() {
  ForcingState& s = State();
  std::lock_guard guard(s.lock);
  s.done = false;
  s.result = {};
  ResetDelayLoad();
  ResetDelayLoadHooks();
}
