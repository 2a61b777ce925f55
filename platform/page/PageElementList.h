// A list of host elements handed out by the document and element queries: a snapshot, counted.
// The document hands the same snapshot to every query of one tag until its tree changes.
#pragma once

#include <memory>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

using PageElementSnapshot = std::vector<CComPtr<IPageElement>>;

class CPageElementList : public CHostObject<IPageElementList> {
 public:
  explicit CPageElementList(std::shared_ptr<const PageElementSnapshot> elements) : elements_(std::move(elements)) {}

  HRESULT Item(ULONG index, IPageElement** element) override;
  HRESULT Count(ULONG* count) override;

 private:
  std::shared_ptr<const PageElementSnapshot> elements_;
};

// Hands `elements` out as a new list in *out.
HRESULT HandOutElementList(std::vector<CComPtr<IPageElement>> elements, IPageElementList** out);
// Hands out a list over a snapshot that others may share.
HRESULT HandOutElementList(std::shared_ptr<const PageElementSnapshot> elements, IPageElementList** out);
