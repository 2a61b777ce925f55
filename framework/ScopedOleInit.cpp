/*
 * Ties OLE initialisation to the thread that made it: Init stores that thread's apartment token,
 * and the destructor uninitialises only when it runs with the same token.
 */
#include "framework/ScopedOleInit.h"

#include "platform/win32/Ole.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("3C9A7E04-61B2-4F8D-95E3-D08B4A2C71F5");
}

HRESULT ScopedOleInit::Init() {
  if (token_ != 0) {
    if (token_ == CoGetCurrentProcess()) {
      KV_TRACE_VERBOSE(kTraceId, 10);
      return S_OK;
    }
    KV_TRACE_WARNING(kTraceId, 11, token_);  // initialised on another thread
    return S_FALSE;
  }
  const HRESULT hr = OleInitialize(nullptr);
  // S_FALSE is a success too and needs its own OleUninitialize, so the token is stored for both
  // results.
  if (hr == S_OK || hr == S_FALSE) {
    if (hr == S_FALSE) KV_TRACE_WARNING(kTraceId, 12);
    token_ = CoGetCurrentProcess();
    return hr;
  }
  KV_TRACE_ERROR(kTraceId, 13, static_cast<uint32_t>(hr));
  if (hr == RPC_E_CHANGED_MODE) KV_TRACE_ERROR(kTraceId, 14);
  return hr;
}

ScopedOleInit::~ScopedOleInit() {
  if (token_ == 0) return;
  if (token_ == CoGetCurrentProcess()) {
    KV_TRACE_INFO(kTraceId, 20);
    OleUninitialize();
  } else {
    KV_TRACE_ERROR(kTraceId, 21, token_);  // undone on another thread: left alone
  }
}
