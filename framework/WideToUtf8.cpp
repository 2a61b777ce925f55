/*
 * Converts in two passes, a length query and then the conversion straight into the caller's
 * string.
 */
#include "framework/WideToUtf8.h"

#include "framework/CatchConvention.h"
#include "platform/win32/TextConvert.h"

namespace {
constexpr GUID kTraceId = MakeGuid("7D0C9E3B-52A8-4F61-9B17-E4A3C86D0F25");
}

int32_t WideToUtf8(CStringW text, CStringA& out) {
  if (text.IsEmpty()) {
    // An empty input yields an empty output, not what the caller's string held before.
    out.Empty();
    return 0;
  }
  return RunGuarded<int32_t>(-1, kTraceId, 1, [&]() -> int32_t {
    // With -1 the terminator is counted: "é" needs 3 bytes.
    const int32_t needed = WideToUtf8Bytes(text.GetString(), -1, nullptr, 0);
    if (needed <= 0) {
      KV_TRACE_WARNING(kTraceId, 2, static_cast<uint32_t>(text.GetLength()));
      return 0;
    }
    char* buffer = out.GetBuffer(needed);
    const int32_t written = WideToUtf8Bytes(text.GetString(), -1, buffer, needed);
    // Sets the length by the terminator, one less than the count returned.
    out.ReleaseBuffer(-1);
    return written;
  });
}
