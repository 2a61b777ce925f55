/*
 * Translates framework result codes by a linear search of a fixed table, where the first row with
 * a matching framework code wins. Codes without a row keep only their sign: a negative one becomes
 * E_FAIL and any other S_OK.
 */
#include "framework/FrameworkResult.h"

#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("9E27B4C1-0A5F-4D36-B8E2-71C3F5A9D604");
}

// The size is also fixed in the header's declaration, so both must change with the rows; too few
// rows would leave zero-filled ones at the end. Two rows may share an HRESULT, as 0x80028CA0 does,
// because the search compares only framework codes.
const FrameworkResultRow g_frameworkResultTable[25] = {
    {S_OK, FW_S_OK},
    {E_FAIL, FW_E_FAIL},
    {E_INVALIDARG, FW_E_INVALIDARG},
    {E_NOINTERFACE, FW_E_NOINTERFACE},
    {E_OUTOFMEMORY, FW_E_OUTOFMEMORY},
    {E_NOTIMPL, FW_E_NOTIMPL},
    {E_ACCESSDENIED, FW_E_ACCESSDENIED},
    {MakeHr(0x80070003), FW_E_PATH_NOT_FOUND},
    {MakeHr(0x8007007F), FW_E_PROC_NOT_FOUND},
    {MakeHr(0x8007000B), FW_E_BAD_FORMAT},
    {S_FALSE, FW_S_FALSE},
    {MakeHr(0x80070490), FW_E_NOT_FOUND},
    {MakeHr(0x8007007A), FW_E_MORE_DATA},
    {MakeHr(0x8007054F), MakeHr(0x80000202)},
    {MakeHr(0x800401F0), MakeHr(0x80000203)},
    {MakeHr(0x80010110), MakeHr(0x80000204)},
    {MakeHr(0x800706F8), MakeHr(0x80000206)},
    {MakeHr(0x80004011), MakeHr(0x80000207)},
    {MakeHr(0x80028CA0), MakeHr(0x80000208)},
    {MakeHr(0x80070020), MakeHr(0x8000020D)},
    {MakeHr(0x80070070), MakeHr(0x8000020C)},
    {MakeHr(0x80070570), MakeHr(0x8000020F)},
    {MakeHr(0x80071A90), MakeHr(0x80000213)},
    {E_UNEXPECTED, MakeHr(0x80000205)},
    {MakeHr(0x80028CA0), MakeHr(0x80000201)},
};

HRESULT FrameworkCodeToHResult(HRESULT frameworkCode) {
  // Traced before the search, so listed failures are recorded too, with their original code.
  if (frameworkCode < 0) KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(frameworkCode));
  for (const FrameworkResultRow& row : g_frameworkResultTable)
    if (row.frameworkCode == frameworkCode) return row.hresult;
  return frameworkCode < 0 ? E_FAIL : S_OK;
}
