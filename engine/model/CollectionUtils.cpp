#include "engine/model/CollectionUtils.h"

#include "framework/CatchConvention.h"
#include "engine/model/CollectionImpl.h"
#include "engine/model/ElementGroup.h"
#include "engine/model/InputElementImpl.h"

namespace {

constexpr GUID kTraceId = MakeGuid("0E94C7B2-6A3F-4D15-8C2E-F7B1D94A6035");

// Groups hold groups only one level deep; the bound keeps a group that holds itself from
// recursing without end.
constexpr int kMaxGroupDepth = 8;

// E_FAIL when the group gave no input and no nested group of it succeeded; a failing nested group
// ends the walk with its failure. What was taken stays taken either way.
HRESULT OpenGroup(IElementGroup* group, std::vector<CComPtr<IInputElement>>& taken, int depth) {
  if (depth > kMaxGroupDepth) {
    KV_TRACE_ERROR(kTraceId, 1, static_cast<uint32_t>(depth));
    return E_FAIL;
  }
  uint32_t count = 0;
  if (FAILED(group->Count(&count)) || count == 0) return E_FAIL;
  bool gave = false;
  for (uint32_t i = 0; i < count; ++i) {
    CComPtr<IFrameworkObject> item;
    if (FAILED(group->Item(i, item.Put())) || !item) continue;
    if (CComPtr<IElementGroup> nested = QueryAs<IElementGroup>(item.Get())) {
      HRESULT hr = OpenGroup(nested, taken, depth + 1);
      if (FAILED(hr)) return hr;
      gave = true;
    } else if (CComPtr<IInputElement> input = QueryAs<IInputElement>(item.Get())) {
      taken.push_back(std::move(input));
      gave = true;
    }
  }
  return gave ? S_OK : E_FAIL;
}

}  // namespace

CComPtr<IInputElement> InputElementAt(IElementCollection* elements, uint32_t index) {
  CComPtr<IFrameworkObject> item;
  if (!elements || FAILED(elements->Item(index, item.Put())) || !item) return {};
  return QueryAs<IInputElement>(item.Get());
}

HRESULT FilterInputElements(const std::vector<CComPtr<IFrameworkObject>>& elements, uint8_t sort,
                            IElementCollection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return RunGuarded(E_FAIL, kTraceId, 2, [&]() -> HRESULT {
    std::vector<CComPtr<IInputElement>> taken;
    for (const CComPtr<IFrameworkObject>& element : elements) {
      if (!element) continue;
      if (CComPtr<IElementGroup> group = QueryAs<IElementGroup>(element.Get())) {
        OpenGroup(group, taken, 1);
      } else if (CComPtr<IInputElement> input = QueryAs<IInputElement>(element.Get())) {
        taken.push_back(std::move(input));
      }
    }
    if (sort) CInputElementImpl::SortByInputPosition(taken);
    return CCollectionImpl::Create(taken, out);
  });
}
