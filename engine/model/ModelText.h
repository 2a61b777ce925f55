// Text fields of the page model's objects.
#pragma once

#include "framework/CatchConvention.h"
#include "platform/win32/ComString.h"

// A copy of `text` (null: none) into `target`; `target` keeps its value when the copy cannot be made.
inline HRESULT StoreTextCopy(CComBSTR& target, const char16_t* text, const GUID& traceId, uint16_t traceNumber) {
  return RunGuarded(E_OUTOFMEMORY, traceId, traceNumber, [&]() -> HRESULT {
    CComBSTR copy(text);
    if (text && !copy) return E_OUTOFMEMORY;
    target = std::move(copy);
    return S_OK;
  });
}
