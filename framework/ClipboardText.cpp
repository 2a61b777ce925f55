#include "framework/ClipboardText.h"

#include "framework/DataObject.h"
#include "framework/ScopedOleInit.h"
#include "framework/Trace.h"

namespace {
constexpr GUID kTraceId = MakeGuid("9F4D62B8-0A1E-4C73-B5D9-E2867C1A3F40");
}

HRESULT CopyTextToClipboard(const char16_t* text) {
  if (!text) return E_INVALIDARG;
  ScopedOleInit ole;
  HRESULT hr = ole.Init();
  if (FAILED(hr)) return hr;  // the clipboard is not touched from a thread in the wrong mode
  CComPtr<IDataObject> data;
  hr = CreateTextDataObject(text, data.Put());
  if (FAILED(hr) || !data) {
    KV_TRACE_ERROR(kTraceId, 10, static_cast<uint32_t>(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = OleSetClipboard(data);
  if (FAILED(hr)) {
    KV_TRACE_ERROR(kTraceId, 11, static_cast<uint32_t>(hr));
    return hr;
  }
  hr = OleFlushClipboard();  // the clipboard keeps its own copy from here on
  if (FAILED(hr)) KV_TRACE_ERROR(kTraceId, 12, static_cast<uint32_t>(hr));
  return hr;
}
