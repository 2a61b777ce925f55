// A list of host elements handed out by the document and element queries: a snapshot, counted.
#pragma once

#include <vector>

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

class CPageElementList : public CHostObject<IPageElementList> {
 public:
  explicit CPageElementList(std::vector<CComPtr<IPageElement>> elements) : elements_(std::move(elements)) {}

  HRESULT Item(ULONG index, IPageElement** element) override;
  HRESULT Count(ULONG* count) override;

 private:
  std::vector<CComPtr<IPageElement>> elements_;
};

// Hands `elements` out as a new list in *out.
HRESULT HandOutElementList(std::vector<CComPtr<IPageElement>> elements, IPageElementList** out);
