/*
 * Fetches a list entry and asks it for its form interface through QueryAs.
 */
#include "ui/CollectionItem.h"

bool GetCollectionItem(IObjectList* list, DWORD index, CComPtr<IForm>& form) {
  CComPtr<IFrameworkObject> entry;
  if (!list || !list->GetAt(index, entry.Put())) return false;
  form = QueryAs<IForm>(entry.Get());
  return static_cast<bool>(form);
}
