/*
 * Fills and reads two tables under one lock: the lists by row number, and row 1's "name;value"
 * strings by lower-cased name. OnRow stores a list and, for row 1, has AddNamedValues split its
 * strings; GetRow and GetValue then answer from the tables. A row with an unusable name or list is
 * traced and dropped with S_OK, so the caller sees no failure.
 */
#include "engine/rules/GlobalSheet.h"

#include <vector>

#include "framework/CatchConvention.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("3FD33263-6786-4BC8-897E-56233A257730");

// The decimal value of the leading digits; 0 without any, and past the largest key it stops
// growing so that a long number cannot wrap into range.
int RowKeyOfName(std::u16string_view name) {
  int key = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') break;
    key = key * 10 + (c - u'0');
    // "1699" goes 1, 16, 169 and returns 17, which OnRow refuses; "5x" gives 5.
    if (key > CGlobalSheet::kMaxRowKey) return CGlobalSheet::kMaxRowKey + 1;
  }
  return key;
}

}  // namespace

HRESULT CGlobalSheet::MakeRowList(const std::vector<uint32_t>* numbers, const std::vector<std::u16string>* strings,
                                  CComPtr<IFrameworkObject>& list) {
  list.Reset();
  CComPtr<IObjectList> items = CreateObjectList();
  if (!items) return E_OUTOFMEMORY;
  if (numbers)
    for (uint32_t n : *numbers)
      if (!items->AppendDword(n)) return E_OUTOFMEMORY;
  if (strings)
    for (const std::u16string& s : *strings)
      if (!items->AppendString(s.c_str())) return E_OUTOFMEMORY;
  // Set only once every item is in, so a failed append leaves the caller a null list.
  list = items.Get();
  return S_OK;
}

HRESULT CGlobalSheet::OnRow(const std::u16string& name, IFrameworkObject* list) {
  CComPtr<IObjectList> items = QueryAs<IObjectList>(list);
  if (name.empty() || !items) {
    KV_TRACE_WARNING(kTraceId, 1, name);
    return S_OK;
  }
  const int key = RowKeyOfName(name);
  if (key < 1 || key > kMaxRowKey) {
    KV_TRACE_WARNING(kTraceId, 2, name);
    return S_OK;
  }
  // Held over both steps, so no reader gets in between storing row 1 and adding its names.
  CFrameworkScopedLock lock(lock_);
  RunGuardedVoid(kTraceId, 3, [&] {
    rows_[key] = items;
    if (key == 1) AddNamedValues(items);
  });
  return S_OK;
}

void CGlobalSheet::AddNamedValues(IObjectList* list) {
  const DWORD count = list->GetCount();
  for (DWORD i = 0; i < count; ++i) {
    if (list->GetItemType(i) != FW_TYPE_STRING) continue;
    const LONG length = list->GetItemLength(i);
    if (length < 0) continue;
    // One unit more than the text for the terminator GetString writes; the resize below drops it
    // again.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    if (!list->GetString(i, text.data(), static_cast<DWORD>(text.size()))) continue;
    text.resize(static_cast<size_t>(length));
    // The first semicolon splits, so "a;b;c" is the name "a" with the value "b;c".
    const size_t cut = text.find(u';');
    if (cut == std::u16string::npos) {
      KV_TRACE_WARNING(kTraceId, 4, i);
      return;  // the pairs before it stay
    }
    // Names are found without regard to case, so they are kept lower-cased.
    values_.emplace(ToLowerWide(std::u16string_view(text).substr(0, cut)), text.substr(cut + 1));
  }
}

HRESULT CGlobalSheet::GetRow(uint32_t key, IObjectList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  CFrameworkScopedLock lock(lock_);
  // The range is checked before the cast, so a huge key cannot turn negative; 0 passes but is
  // never found, as OnRow refuses it.
  auto it = key <= static_cast<uint32_t>(kMaxRowKey) ? rows_.find(static_cast<int>(key)) : rows_.end();
  if (it == rows_.end()) return E_INVALIDARG;
  if (!it->second) return E_FAIL;
  *list = CComPtr<IObjectList>(it->second).Detach();
  return S_OK;
}

HRESULT CGlobalSheet::GetValue(std::u16string_view name, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 5, [&]() -> HRESULT {
    // Must be the same lowering AddNamedValues applies to its keys, or no name would be found.
    const std::u16string lower = ToLowerWide(name);
    CFrameworkScopedLock lock(lock_);
    auto it = values_.find(lower);
    if (it == values_.end()) return E_FAIL;
    // An empty value is still a value.
    *text = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
  });
}
