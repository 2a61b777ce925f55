// Entry `index` of a framework object list as a page form: what the page results hold.
#pragma once

#include "engine/model/Form.h"
#include "platform/corelib/ObjectList.h"

// Past the end (or without a list): false and `form` untouched. Otherwise `form` takes the entry's
// form, null when the entry is not one; the answer is whether it holds a form now.
bool GetCollectionItem(IObjectList* list, DWORD index, CComPtr<IForm>& form);
