// A read-only, counted list of 32-bit numbers that sheets and preferences hand to the engine.
#pragma once

#include <vector>

#include "framework/FrameworkObject.h"

struct INumberCollection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("B90A0A44-EA81-4DF2-B12C-41703544743F");
  // E_INVALIDARG past the end.
  virtual HRESULT GetAt(uint32_t index, uint32_t* item) = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

// The same list as the page model asks for it: its own id, the same slots in the same order. The
// candidate types of an input and the companion types of the preferences travel under this id.
struct INumberList : IFrameworkObject {
  static constexpr IID iid = MakeGuid("040F1866-0E66-45BC-AC65-D720C6F0F672");
  // E_INVALIDARG past the end.
  virtual HRESULT GetAt(uint32_t index, uint32_t* item) = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

// Answers both ids; the all-zero id gives the INumberCollection table.
class CNumberCollection : public CFrameworkObject<INumberCollection, INumberList> {
 public:
  HRESULT GetAt(uint32_t index, uint32_t* item) override;
  HRESULT GetCount(uint32_t* count) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  const std::vector<uint32_t>& Items() const { return items_; }

 private:
  friend HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, CComPtr<CNumberCollection>& out);
  friend HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, INumberList** out);
  std::vector<uint32_t> items_;
};

// Copies the values into a new list with one reference; E_FAIL when that fails.
HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, CComPtr<CNumberCollection>& out);
// The page model's entry: E_OUTOFMEMORY when the list cannot be made, E_FAIL when the copy fails;
// on success the list with one reference under INumberList.
HRESULT CreateNumberCollection(const std::vector<uint32_t>& items, INumberList** out);
