/*
 * Binds the value engine once and lets callers share it: GetHtmlEngine answers the live wrapper or
 * makes one and runs Load, and the forwarders pass their operations to the engine Load found. The
 * cache holds only a weak reference, so the callers' shared pointers decide how long a binding
 * lives. Looking up, making and binding happen under the cache lock, so two callers of
 * GetHtmlEngine cannot bind side by side.
 */
#include "ui/HtmlEngineWrapper.h"

#include <atomic>

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CriticalSection.h"
#include "platform/corelib/FrameworkErrorReport.h"
#include "platform/corelib/TrustedObjectLoader.h"

namespace {

constexpr char16_t kReportId[] = u"5150";
constexpr HRESULT kReportCode = MakeHr(0x8007065A);
constexpr char16_t kReportComponent[] = u"{0ED8AF8D-47A1-4B16-AEA3-1F47DAAEA410}";
constexpr DWORD kFromModuleFlags = 3;

void Report(DWORD step, const char* location) {
  CFrameworkErrorReport report;
  report.Set(kReportId, location, step, kReportCode, 0, kReportComponent);
}

std::atomic<uint64_t> g_bindings{0};

struct EngineCache {
  CFrameworkCriticalSection lock;
  std::weak_ptr<CHtmlEngineWrapper> current;  // under lock
};

EngineCache& Cache() {
  static EngineCache cache;
  return cache;
}

}  // namespace

CHtmlEngineWrapper::~CHtmlEngineWrapper() {
  // The engine goes first, since its code may live in the module whose reference is given back
  // next.
  engine_.Reset();
  if (module_) FreeLibrary(module_);  // a failure is of no use to anyone here
}

bool CHtmlEngineWrapper::Load(IHtmlLibrary* library) {
  if (library) {
    CComPtr<IHtmlValueEngine> engine;
    if (library->QueryInterface(IHtmlValueEngine::iid, engine.Out()) < 0) engine.Reset();
    engine_ = std::move(engine);
    ++g_bindings;
    return true;
  }
  // Finds the module only if the process has already loaded it, and takes a reference that the
  // destructor gives back. A second Load reuses the handle instead of taking another.
  if (!module_ && !GetModuleHandleExW(0, u"RAZOZEV.dll", &module_)) {
    module_ = nullptr;
    Report(1, "RazOZEVValue.h:Load");
    return false;
  }
  CComPtr<ITrustedObjectLoader> loader = GetTrustedObjectLoader();
  if (!loader) {
    Report(2, "RazOZEVValue.h:Load");
    return false;
  }
  engine_.Reset();
  CComPtr<IHtmlValueEngine> engine;
  const HRESULT hr =
      loader->CreateObjectFromModule(module_, CLSID_HtmlLibrary, IHtmlValueEngine::iid, kFromModuleFlags, engine.Out());
  if (hr < 0 || !engine) {
    Report(2, "RazOZEVValue.h:Load");
    return false;
  }
  engine_ = std::move(engine);
  ++g_bindings;
  return true;
}

uint64_t CHtmlEngineWrapper::BindingCount() { return g_bindings.load(); }

#define KV_DEFINE_FORWARDER(name, params, args) \
  HRESULT CHtmlEngineWrapper::name params { return engine_ ? engine_->name args : 0; }
KV_HTML_VALUE_ENGINE_OPERATIONS(KV_DEFINE_FORWARDER)
#undef KV_DEFINE_FORWARDER

std::shared_ptr<CHtmlEngineWrapper> GetHtmlEngine(IHtmlLibrary* library) {
  EngineCache& cache = Cache();
  CFrameworkScopedLock lock(cache.lock);
  // A live wrapper is returned whatever library is passed; the argument counts only for a new
  // binding.
  if (std::shared_ptr<CHtmlEngineWrapper> live = cache.current.lock()) return live;
  std::shared_ptr<CHtmlEngineWrapper> made;
  try {
    made = std::make_shared<CHtmlEngineWrapper>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A failed binding is not cached, so the next call tries again.
  if (made->Load(library)) cache.current = made;
  // After a failed Load the wrapper is still returned, without an engine, so its operations answer
  // 0.
  return made;
}
