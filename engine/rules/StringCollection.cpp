/*
 * Holds a list of strings behind a counted interface and converts between it and plain vectors.
 * Both creation functions end in the moving one, which fills the list before handing it out, so a
 * failure leaves the caller's pointer empty.
 */
#include "engine/rules/StringCollection.h"

#include "framework/CatchConvention.h"

namespace {
constexpr GUID kTraceId = MakeGuid("988BD968-FE3F-4170-AE34-A0D362F7DBEE");
}

HRESULT CStringCollection::GetAt(uint32_t index, BSTR* item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (index >= items_.size()) return E_INVALIDARG;
  const std::u16string& text = items_[index];
  *item = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty string still gives a non-null BSTR, so null here can only mean that the allocation
  // failed.
  return *item ? S_OK : E_OUTOFMEMORY;
}

HRESULT CStringCollection::GetCount(uint32_t* count) {
  if (!count) return E_POINTER;
  *count = static_cast<uint32_t>(items_.size());
  return S_OK;
}

HRESULT CreateStringCollection(const std::vector<std::u16string>& items, CComPtr<CStringCollection>& out) {
  out.Reset();
  std::vector<std::u16string> copy;
  // The copy can throw, so it is made under its own guard, before the moving overload sets up its
  // own.
  if (!RunGuardedVoid(kTraceId, 1, [&] { copy = items; })) return E_OUTOFMEMORY;
  return CreateStringCollection(std::move(copy), out);
}

HRESULT CreateStringCollection(std::vector<std::u16string>&& items, CComPtr<CStringCollection>& out) {
  out.Reset();
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<CStringCollection> list = CreateFrameworkObject<CStringCollection>();
    if (!list) return E_OUTOFMEMORY;
    list->items_ = std::move(items);
    out = std::move(list);
    return S_OK;
  });
}

std::vector<std::u16string> ReadStrings(IStringCollection* list) {
  // Our own lists hand out their items without a copy each.
  if (auto* own = dynamic_cast<CStringCollection*>(list)) return own->Items();
  std::vector<std::u16string> items;
  uint32_t count = 0;
  if (!list || FAILED(list->GetCount(&count))) return items;
  for (uint32_t i = 0; i < count; ++i) {
    CComBSTR item;
    // A successful call that yields a null string is left out too, so positions in the result can
    // differ from those in the list.
    if (SUCCEEDED(list->GetAt(i, &item)) && item) items.push_back(item.ToString());
  }
  return items;
}
