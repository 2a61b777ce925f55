#include "engine/model/NameValueCollectionImpl.h"

#include "framework/CatchConvention.h"

namespace {

constexpr GUID kTraceId = MakeGuid("6CABE704-CDA1-4B18-8E5A-7755FE51D730");

}  // namespace

HRESULT CNameValueCollectionImpl::GetAt(ULONG index, BSTR* name, BSTR* value) {
  if (index >= pairs_.size()) return E_INVALIDARG;
  const NameValuePair& pair = pairs_[index];
  if (!pair.name) return E_FAIL;
  // Every out is checked and every copy made before anything is written: a failure hands out
  // nothing the caller would have to free.
  if (!name || (pair.value && !value)) return E_POINTER;
  CComBSTR nameCopy(pair.name);
  if (!nameCopy) return E_OUTOFMEMORY;
  if (!pair.value) {
    *name = nameCopy.Detach();
    return S_OK;  // no value: *value stays as the caller set it
  }
  CComBSTR valueCopy(pair.value);
  if (!valueCopy) return E_OUTOFMEMORY;
  *name = nameCopy.Detach();
  *value = valueCopy.Detach();
  return S_OK;
}

HRESULT CNameValueCollectionImpl::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<ULONG>(pairs_.size());
  return S_OK;
}

HRESULT CreateNameValueCollection(std::vector<NameValuePair> pairs, INameValueCollection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return RunGuarded(E_OUTOFMEMORY, kTraceId, 1, [&]() -> HRESULT {
    CComPtr<CNameValueCollectionImpl> collection = CreateFrameworkObject<CNameValueCollectionImpl>(std::move(pairs));
    if (!collection) return E_OUTOFMEMORY;
    *out = collection.Detach();
    return S_OK;
  });
}
