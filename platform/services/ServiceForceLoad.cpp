/*
 * Answers the force-load interfaces from a script kept in one process-wide state, which the
 * objects and the free functions share under its mutex. A script set at any time therefore applies
 * to objects already handed out, and the record of calls outlives them.
 */
#include "platform/services/ServiceForceLoad.h"

#include <mutex>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct ForceLoadState {
  std::mutex lock;
  ForceLoadScript script;
  std::vector<std::u16string> calls;
};

ForceLoadState& State() { return ProcessWide<ForceLoadState>(); }

class CServiceForceLoad : public CLibraryObject<IForceLoadCheck, IForceLoader> {
 public:
  HRESULT IsForceLoadNeeded(bool* needed) override {
    if (!needed) return E_POINTER;
    ForceLoadState& s = State();
    std::lock_guard guard(s.lock);
    // A scripted failure leaves *needed unwritten.
    if (FAILED(s.script.checkResult)) return s.script.checkResult;
    *needed = s.script.needed;
    return S_OK;
  }
  HRESULT ForceLoad(const char16_t* hostExecutable) override {
    std::function<HRESULT(const char16_t*)> run;
    {
      ForceLoadState& s = State();
      std::lock_guard guard(s.lock);
      s.calls.push_back(hostExecutable ? hostExecutable : u"");
      // The callback is copied under the lock and run after it is released: called with the lock
      // held, it would deadlock as soon as it used SetForceLoadScript or ForceLoadCalls.
      run = s.script.onForceLoad;
    }
    return run ? run(hostExecutable) : S_OK;
  }
};

}  // namespace

void SetForceLoadScript(ForceLoadScript script) {
  ForceLoadState& s = State();
  std::lock_guard guard(s.lock);
  s.script = std::move(script);
}

std::vector<std::u16string> ForceLoadCalls() {
  ForceLoadState& s = State();
  std::lock_guard guard(s.lock);
  return s.calls;
}

void ResetServiceForceLoad() {
  ForceLoadState& s = State();
  std::lock_guard guard(s.lock);
  s.script = ForceLoadScript{};
  s.calls.clear();
}

void RegisterServiceForceLoadClass() {
  RegisterFrameworkClass(CLSID_ServiceForceLoad, [](REFIID iid, void** out) -> HRESULT {
    CComPtr<CServiceForceLoad> object = MakeLibraryObject<CServiceForceLoad>();
    if (!object) return FW_E_OUTOFMEMORY;
    // The object's own reference is dropped on return, so a refused interface id frees it.
    return object->QueryInterface(iid, out);
  });
}
