/*
 * Keeps an ordered, mutex-guarded vector of items that are each a text, a number or a counted
 * object. The append methods and InsertAt build an item outside the lock and pass it to one
 * private insert, which picks the place and turns a failed allocation into false. Value getters
 * check index and type under the lock before they touch the item. Texts are wiped when an item is
 * overwritten or destroyed.
 */
#include "platform/corelib/ObjectList.h"

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/win32/SecureWipe.h"

namespace {

struct Item {
  DWORD type = FW_TYPE_NONE;
  DWORD number = 0;
  std::u16string text;
  CComPtr<IFrameworkObject> object;

  Item() = default;
  Item(Item&&) noexcept = default;
  // Erasing from the middle of the vector shifts later items down through this assignment, so the
  // old text has to be wiped before it is replaced.
  Item& operator=(Item&& o) noexcept {
    if (this != &o) {
      SecureWipe(text);
      type = o.type;
      number = o.number;
      text = std::move(o.text);
      object = std::move(o.object);
    }
    return *this;
  }
  ~Item() { SecureWipe(text); }
};

class CObjectList : public CLibraryObject<IObjectList> {
 public:
  DWORD GetCount() override {
    std::lock_guard guard(lock_);
    return static_cast<DWORD>(items_.size());
  }
  LONG GetItemLength(DWORD index) override {
    std::lock_guard guard(lock_);
    if (index >= items_.size() || items_[index].type != FW_TYPE_STRING) return -1;
    return static_cast<LONG>(items_[index].text.size());
  }
  DWORD GetItemType(DWORD index) override {
    std::lock_guard guard(lock_);
    return index < items_.size() ? items_[index].type : DWORD{FW_TYPE_NONE};
  }
  bool GetString(DWORD index, char16_t* buffer, DWORD length) override {
    if (!buffer) return false;
    std::lock_guard guard(lock_);
    if (index >= items_.size() || items_[index].type != FW_TYPE_STRING) return false;
    const std::u16string& text = items_[index].text;
    // The terminator needs room too: a text of 5 characters needs a length of at least 6.
    if (length <= text.size()) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
  }
  bool GetDword(DWORD index, DWORD* value) override {
    if (!value) return false;
    std::lock_guard guard(lock_);
    if (index >= items_.size() || items_[index].type != FW_TYPE_DWORD) return false;
    *value = items_[index].number;
    return true;
  }
  bool GetAt(DWORD index, IFrameworkObject** object) override {
    if (!object) return false;
    // The reference is added under the lock, so a concurrent RemoveAt cannot release the object
    // before the caller's count is in place.
    std::lock_guard guard(lock_);
    if (index >= items_.size() || items_[index].type != FW_TYPE_OBJECT) return false;
    *object = items_[index].object.Get();
    (*object)->AddRef();
    return true;
  }
  bool Append(IFrameworkObject* object) override {
    if (!object) return false;
    Item item;
    item.type = FW_TYPE_OBJECT;
    item.object = object;
    return Insert(std::nullopt, std::move(item));
  }
  bool InsertAt(DWORD index, IFrameworkObject* object) override {
    if (!object) return false;
    Item item;
    item.type = FW_TYPE_OBJECT;
    item.object = object;
    return Insert(index, std::move(item));
  }
  bool RemoveAt(DWORD index) override {
    // Locals are destroyed in reverse order, so this one must be declared before the guard.
    // Releasing an object could run code that calls back into this list, and lock_ is not
    // recursive.
    std::optional<Item> removed;  // released after the lock is given back
    std::lock_guard guard(lock_);
    if (index >= items_.size()) return false;
    removed.emplace(std::move(items_[index]));
    items_.erase(items_.begin() + index);
    return true;
  }
  bool AppendDword(DWORD value) override {
    Item item;
    item.type = FW_TYPE_DWORD;
    item.number = value;
    return Insert(std::nullopt, std::move(item));
  }
  bool AppendString(const char16_t* text) override {
    if (!text) return false;
    try {
      Item item;
      item.type = FW_TYPE_STRING;
      item.text = text;
      return Insert(std::nullopt, std::move(item));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  void RemoveAll() override {
    // Swapped out under the lock and destroyed after it, for the same reason as in RemoveAt.
    std::vector<Item> removed;
    std::lock_guard guard(lock_);
    removed.swap(items_);
  }

 private:
  bool Insert(std::optional<DWORD> index, Item&& item) {
    try {
      std::lock_guard guard(lock_);
      // No index means the end, read under the same lock as the insertion. With 3 items, index 3
      // appends and 4 is refused.
      const size_t at = index ? *index : items_.size();
      if (at > items_.size()) return false;
      items_.insert(items_.begin() + static_cast<ptrdiff_t>(at), std::move(item));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::mutex lock_;
  std::vector<Item> items_;
};

}  // namespace

CComPtr<IObjectList> CreateObjectList() {
  CComPtr<CObjectList> object = MakeLibraryObject<CObjectList>();
  return CComPtr<IObjectList>(object.Get());
}
