/*
 * Switches the module's tracing on and off and passes trace records to the system. The
 * self-pointing g_wppControl means off; successful registration aims it at the control block that
 * TraceEnabled reads.
 */
#include "framework/Trace.h"

#include <vector>

void* g_wppControl = &g_wppControl;

namespace {
TraceControlBlock g_traceControlBlock;
}

void RegisterModuleTracing() {
  if (RegisterTraceProvider(kModuleTraceControlId, &g_traceControlBlock) == 0)
    g_wppControl = &g_traceControlBlock;
}

void UnregisterModuleTracing() {
  if (g_wppControl == &g_traceControlBlock) {
    UnregisterTraceProvider(kModuleTraceControlId);
    g_wppControl = &g_wppControl;
    g_traceControlBlock = TraceControlBlock{};
  }
}

void WriteTrace(const GUID& messageId, uint16_t number, uint8_t level, std::initializer_list<TraceArg> args) {
  // Without this test a direct call while tracing is off would read the pointer itself as a
  // control block.
  if (g_wppControl == static_cast<void*>(&g_wppControl)) return;
  const auto* block = static_cast<const TraceControlBlock*>(g_wppControl);
  TraceArgSpan spans[16];
  size_t count = 0;
  // Arguments after the sixteenth are dropped.
  for (const TraceArg& a : args)
    if (count < std::size(spans)) spans[count++] = a.Span();
  TraceMessage(block->logger, TRACE_MESSAGE_FLAGS_STANDARD, messageId, number, level,
               std::span<const TraceArgSpan>(spans, count));
}
