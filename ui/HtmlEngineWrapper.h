// The process's shared binding to the HTML library's value engine. It is cached weakly: it lives
// while somebody holds it and is bound anew after the last holder let go.
#pragma once

#include <memory>

#include "platform/corelib/FrameworkCodes.h"
#include "platform/host/HtmlLibrary.h"

class CHtmlEngineWrapper {
 public:
  CHtmlEngineWrapper() = default;
  // Releases the engine and gives back the module reference it took.
  virtual ~CHtmlEngineWrapper();
  CHtmlEngineWrapper(const CHtmlEngineWrapper&) = delete;
  CHtmlEngineWrapper& operator=(const CHtmlEngineWrapper&) = delete;

  // With a library object: binds to it and answers true even when it has no engine. Without one:
  // binds to the loaded library module; false (reported) when that cannot be done.
  bool Load(IHtmlLibrary* library);
  bool HasEngine() const { return engine_ != nullptr; }
  // Bindings made in this process so far (each successful Load counts one).
  static uint64_t BindingCount();

  // Each forwards to the engine; 0 when no engine is held.
#define KV_DECLARE_FORWARDER(name, params, args) virtual HRESULT name params;
  KV_HTML_VALUE_ENGINE_OPERATIONS(KV_DECLARE_FORWARDER)
#undef KV_DECLARE_FORWARDER

 private:
  HMODULE module_ = nullptr;
  CComPtr<IHtmlValueEngine> engine_;
};

// The live wrapper, or a new one bound through Load(library) (cached only when Load succeeded);
// null only when memory runs out.
std::shared_ptr<CHtmlEngineWrapper> GetHtmlEngine(IHtmlLibrary* library);
