// The attribute collection a host element hands out: a copy of its attributes at the time of the
// call, names lower case, in the element's order.
#pragma once

#include <utility>
#include <vector>

#include "platform/host/HostObject.h"
#include "platform/page/PageObjects.h"

class CPageAttributeList : public CHostObject<INameValueCollection> {
 public:
  explicit CPageAttributeList(std::vector<std::pair<CComBSTR, CComBSTR>> pairs) : pairs_(std::move(pairs)) {}

  HRESULT GetAt(ULONG index, BSTR* name, BSTR* value) override;
  HRESULT GetCount(ULONG* count) override;
  // A host object belongs to no module: it has no owner to report or lock.
  IObjectOwner* GetOwner() const override { return nullptr; }
  void SetOwner(IObjectOwner*) override {}
  HRESULT AttachOwner(IObjectOwner*) override { return E_NOTIMPL; }

 private:
  std::vector<std::pair<CComBSTR, CComBSTR>> pairs_;
};
