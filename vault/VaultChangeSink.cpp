/*
 * Passes global events to the cache's callback under a lock that Detach also takes; once detached,
 * the sink answers further events with FW_S_FALSE.
 */
#include "vault/VaultChangeSink.h"

#include "framework/CatchConvention.h"

namespace {
constexpr GUID kTraceId = MakeGuid("DFD27B51-C514-4718-AC39-BA930059E201");
}

HRESULT CVaultChangeSink::OnGlobalEvent(IGlobalEvent* event) {
  return RunGuarded(FW_E_FAIL, kTraceId, 1, [&]() -> HRESULT {
    CFrameworkScopedLock lock(lock_);
    if (!cache_ || !callback_) return FW_S_FALSE;
    callback_(*cache_, event);
    return FW_S_OK;
  });
}

void CVaultChangeSink::Detach() {
  CFrameworkScopedLock lock(lock_);
  cache_ = nullptr;
  callback_ = nullptr;
}
