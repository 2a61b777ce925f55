/*
 * Serves elements by index out of an immutable vector that several lists can share, so handing out
 * another list over the same snapshot copies no elements.
 */
#include "platform/page/PageElementList.h"

HRESULT CPageElementList::Item(ULONG index, IPageElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (index >= elements_->size()) return E_INVALIDARG;
  IPageElement* held = (*elements_)[index].Get();
  // An empty slot still gives S_OK, with a null element.
  if (held) held->AddRef();
  *element = held;
  return S_OK;
}

HRESULT CPageElementList::Count(ULONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<ULONG>(elements_->size());
  return S_OK;
}

HRESULT HandOutElementList(std::vector<CComPtr<IPageElement>> elements, IPageElementList** out) {
  if (!out) return E_POINTER;
  return HandOutElementList(std::make_shared<const PageElementSnapshot>(std::move(elements)), out);
}

HRESULT HandOutElementList(std::shared_ptr<const PageElementSnapshot> elements, IPageElementList** out) {
  if (!out) return E_POINTER;
  // Refused here because Item and Count dereference the snapshot unchecked.
  if (!elements) return E_INVALIDARG;
  *out = MakeHostObject<CPageElementList>(std::move(elements)).Detach();
  return S_OK;
}
