#include "platform/page/PageAttributeList.h"

HRESULT CPageAttributeList::GetAt(ULONG index, BSTR* name, BSTR* value) {
  if (index >= pairs_->size()) return E_INVALIDARG;
  if (!name || !value) return E_POINTER;
  // Both copies are made before either out is written, so a failure leaves the caller's outs alone.
  CComBSTR nameCopy((*pairs_)[index].first);
  CComBSTR valueCopy((*pairs_)[index].second);
  if (!nameCopy || !valueCopy) return E_OUTOFMEMORY;
  *name = nameCopy.Detach();
  *value = valueCopy.Detach();
  return S_OK;
}

HRESULT CPageAttributeList::GetCount(ULONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<ULONG>(pairs_->size());
  return S_OK;
}
