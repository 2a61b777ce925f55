// A read-only, counted list of 32-bit numbers that sheets and preferences hand to the engine.
#pragma once

#include <vector>

#include "FrameworkObject.h"

struct INumberCollection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("B90A0A44-EA81-4DF2-B12C-41703544743F");
  // E_INVALIDARG past the end.
  virtual HRESULT GetAt(uint32_t index, uint32_t* item) = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

class CNumberCollection : public CFrameworkObject<INumberCollection> {
 public:
  HRESULT GetAt(uint32_t index, uint32_t* item) override;
  HRESULT GetCount(uint32_t* count) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  const std::vector<uint32_t>& Items() const { return items_; }

 private:
  friend HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, CComPtr<CNumberCollection>& out);
  std::vector<uint32_t> items_;
};

// Copies the values into a new list with one reference; E_FAIL when that fails.
HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, CComPtr<CNumberCollection>& out);
