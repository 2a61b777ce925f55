/*
 * Measures the time between its construction and destruction and traces a warning when the
 * threshold is reached or passed; a name takes precedence over a command id.
 */
#include "framework/SlowCallTimer.h"

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("0B9F3E71-64A2-4C5D-8E17-2F6D9A3C5B48");
}

CSlowCallTimer::~CSlowCallTimer() {
  const DWORD elapsed = GetTickCount() - start_;  // unsigned: survives the counter's wrap
  if (elapsed < threshold_) return;
  // Only pointers are stored, so the name or id must outlive the timer.
  if (name_)
    KV_TRACE_WARNING(kTraceId, 10, name_, elapsed);
  else if (commandId_)
    KV_TRACE_WARNING(kTraceId, 11, *commandId_, elapsed);
}
