/*
 * Serves a fixed vector of 32-bit numbers by index and count, and makes such lists for two kinds
 * of caller. Both creation functions fill the list before handing it out, so no caller sees a
 * half-filled one.
 */
#include "engine/rules/NumberCollection.h"

#include "framework/CatchConvention.h"

namespace {
constexpr GUID kTraceId = MakeGuid("7DC13460-4869-49BC-AB03-706B5D1D1C3B");
}

HRESULT CNumberCollection::GetAt(uint32_t index, uint32_t* item) {
  if (!item) return E_POINTER;
  *item = 0;
  // An empty list refuses even index 0, with 0 left in *item.
  if (index >= items_.size()) return E_INVALIDARG;
  *item = items_[index];
  return S_OK;
}

HRESULT CNumberCollection::GetCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<uint32_t>(items_.size());
  return S_OK;
}

HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, CComPtr<CNumberCollection>& out) {
  out.Reset();
  return RunGuarded(E_FAIL, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<CNumberCollection> list = CreateFrameworkObject<CNumberCollection>();
    if (!list) return E_FAIL;
    list->items_ = items;
    out = std::move(list);
    return S_OK;
  });
}

HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, INumberList** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CNumberCollection> list = CreateFrameworkObject<CNumberCollection>();
  if (!list) return E_OUTOFMEMORY;
  // Detach comes after the copy: if the copy throws, the local pointer still owns the list and
  // releases it, and *out stays null.
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    list->items_ = items;
    *out = static_cast<INumberList*>(list.Detach());
    return S_OK;
  });
}
