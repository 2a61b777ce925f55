// The engine's collection of (name, value) text pairs, handed between its parts wherever a bag of
// attributes travels. Filled once at creation, never changed.
#pragma once

#include <vector>

#include "framework/FrameworkObject.h"
#include "engine/model/NameValuePair.h"
#include "platform/page/PageObjects.h"

class CNameValueCollectionImpl : public CFrameworkObject<INameValueCollection> {
 public:
  explicit CNameValueCollectionImpl(std::vector<NameValuePair> pairs) : pairs_(std::move(pairs)) {}

  HRESULT GetAt(ULONG index, BSTR* name, BSTR* value) override;
  HRESULT GetCount(ULONG* count) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

 private:
  std::vector<NameValuePair> pairs_;
};

// Takes the pairs and hands the collection out with one reference: S_OK, or E_OUTOFMEMORY (and no
// collection) when it cannot be made.
HRESULT CreateNameValueCollection(std::vector<NameValuePair> pairs, INameValueCollection** out);
