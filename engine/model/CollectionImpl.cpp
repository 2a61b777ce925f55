/*
 * Builds a fixed list from pointers a callback supplies one index at a time, and gives its members
 * out by index with one more reference each, which the taker must release.
 */
#include "engine/model/CollectionImpl.h"

#include "framework/CatchConvention.h"

namespace {

constexpr GUID kTraceId = MakeGuid("B7E2C95A-41D3-4F68-9A0C-3D85E1F6274B");

}  // namespace

HRESULT CCollectionImpl::CreateFrom(size_t count, const std::function<IFrameworkObject*(size_t)>& elementAt,
                                    IElementCollection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An empty list is refused, so a filter that finds no inputs also ends in E_INVALIDARG.
  if (count == 0) {
    KV_TRACE_ERROR(kTraceId, 1);
    return E_INVALIDARG;
  }
  CComPtr<CCollectionImpl> collection = CreateFrameworkObject<CCollectionImpl>();
  if (!collection) return E_OUTOFMEMORY;
  // The half-built collection goes with its reference when copying fails.
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    collection->elements_.reserve(count);
    for (size_t i = 0; i < count; ++i) collection->elements_.emplace_back(elementAt(i));
    *out = collection.Detach();
    return S_OK;
  });
}

HRESULT CCollectionImpl::Item(uint32_t index, IFrameworkObject** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (elements_.empty()) return E_FAIL;
  // A null member answers like an index past the end.
  if (index >= elements_.size() || !elements_[index]) return E_INVALIDARG;
  *element = elements_[index];
  (*element)->AddRef();
  return S_OK;
}

HRESULT CCollectionImpl::Count(uint32_t* count) { return ReportElementCount(elements_.size(), count); }
