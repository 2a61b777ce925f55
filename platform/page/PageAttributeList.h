// The attribute collection a host element hands out: its attributes at the time of the call,
// names lower case, in the element's order. The element's list is shared, not copied: the element
// copies it before its next write.
#pragma once

#include <memory>

#include "platform/host/HostObject.h"
#include "platform/page/PageDescription.h"
#include "platform/page/PageObjects.h"

class CPageAttributeList : public CHostObject<INameValueCollection> {
 public:
  explicit CPageAttributeList(std::shared_ptr<const PageTextPairs> pairs) : pairs_(std::move(pairs)) {}

  HRESULT GetAt(ULONG index, BSTR* name, BSTR* value) override;
  HRESULT GetCount(ULONG* count) override;
  // A host object belongs to no module: it has no owner to report or lock.
  IObjectOwner* GetOwner() const override { return nullptr; }
  void SetOwner(IObjectOwner*) override {}
  HRESULT AttachOwner(IObjectOwner*) override { return E_NOTIMPL; }

 private:
  std::shared_ptr<const PageTextPairs> pairs_;
};
