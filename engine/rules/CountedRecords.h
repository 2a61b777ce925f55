// A sheet payload made of a u32 record count and that many records.
#pragma once

#include "framework/CatchConvention.h"
#include "engine/rules/PayloadReader.h"
#include "framework/Trace.h"

// Reads the count, then records with `readRecord(reader)` (S_OK: one record read; S_FALSE: the
// payload ends inside it; a failure ends the parse). The payload must hold exactly the counted
// records: a cut record, bytes after the last one or fewer records than counted give E_FAIL.
// Traces under the caller's id: 1 for an exception caught, 2 for a damaged payload.
template <class ReadRecord>
HRESULT ReadCountedRecords(CPayloadReader& reader, const GUID& traceId, ReadRecord&& readRecord) {
  uint32_t count = 0;
  if (!reader.ReadU32(count)) return E_FAIL;
  uint32_t read = 0;
  HRESULT hr = S_OK;
  const bool completed = RunGuardedVoid(traceId, 1, [&] {
    while (read < count && !reader.AtEnd()) {
      hr = readRecord(reader);
      if (hr != S_OK) return;
      ++read;
    }
  });
  if (!completed) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  if (hr != S_OK || !reader.AtEnd() || read != count) {
    KV_TRACE_ERROR(traceId, 2, read, count, static_cast<uint64_t>(reader.Position()));
    return E_FAIL;
  }
  return S_OK;
}
