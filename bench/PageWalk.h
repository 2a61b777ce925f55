// The floor of any page walk, against which the detection benchmarks measure themselves: every
// element's tag, attributes and rectangle read once.
#pragma once

#include <cstddef>

#include "platform/page/PageDocument.h"

inline size_t BareWalk(CPageDocument& document) {
  size_t seen = 0;
  CComPtr<IPageElementList> all;
  ULONG count = 0;
  if (FAILED(document.GetElementsByTagName(u"*", all.Put())) || FAILED(all->Count(&count))) return 0;
  for (ULONG i = 0; i < count; ++i) {
    CComPtr<IPageElement> element;
    if (FAILED(all->Item(i, element.Put()))) continue;
    BSTR tag = nullptr;
    element->GetTag(&tag);
    seen += SysStringLen(tag);
    SysFreeString(tag);
    CComPtr<INameValueCollection> attributes;
    ULONG pairs = 0;
    if (SUCCEEDED(element->GetAttributes(attributes.Put())) && attributes) attributes->GetCount(&pairs);
    seen += pairs;
    LONG l = 0, t = 0, r = 0, b = 0;
    element->GetRect(&l, &t, &r, &b);
    seen += static_cast<size_t>(r - l);
  }
  return seen;
}
