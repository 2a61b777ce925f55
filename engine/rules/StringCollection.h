// A read-only, counted list of strings that sheets and preferences hand to the engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ComString.h"
#include "framework/FrameworkObject.h"

struct IStringCollection : IFrameworkObject {
  static constexpr IID iid = MakeGuid("18C883DB-2823-4172-A21A-41D255A1B8FD");
  // A new copy the caller frees; E_INVALIDARG past the end.
  virtual HRESULT GetAt(uint32_t index, BSTR* item) = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual IObjectOwner* GetOwner() const = 0;
  virtual void SetOwner(IObjectOwner* owner) = 0;
  virtual HRESULT AttachOwner(IObjectOwner* owner) = 0;
};

class CStringCollection : public CFrameworkObject<IStringCollection> {
 public:
  HRESULT GetAt(uint32_t index, BSTR* item) override;
  HRESULT GetCount(uint32_t* count) override;
  IObjectOwner* GetOwner() const override { return CFrameworkObjectBase::GetOwner(); }
  void SetOwner(IObjectOwner* owner) override { CFrameworkObjectBase::SetOwner(owner); }
  HRESULT AttachOwner(IObjectOwner* owner) override { return CFrameworkObjectBase::AttachOwner(owner); }

  // For the module's own readers: the items without copies.
  size_t Count() const { return items_.size(); }
  std::u16string_view At(size_t index) const { return items_[index]; }
  const std::vector<std::u16string>& Items() const { return items_; }

 private:
  friend HRESULT CreateStringCollection(const std::vector<std::u16string>& items, CComPtr<CStringCollection>& out);
  friend HRESULT CreateStringCollection(std::vector<std::u16string>&& items, CComPtr<CStringCollection>& out);
  std::vector<std::u16string> items_;
};

// Copies the strings into a new list with one reference; E_OUTOFMEMORY when that fails.
HRESULT CreateStringCollection(const std::vector<std::u16string>& items, CComPtr<CStringCollection>& out);
// The same, taking the items over.
HRESULT CreateStringCollection(std::vector<std::u16string>&& items, CComPtr<CStringCollection>& out);

// The items of any string list, in order; items that cannot be read are left out. Throws
// std::bad_alloc when the copies cannot be made.
std::vector<std::u16string> ReadStrings(IStringCollection* list);
