/*
 * Stores typed values in a vector that keeps the order of first setting, with a hash map from key
 * to vector position for lookup. Setters build a complete value outside the lock and hand it to
 * one private store method, which replaces in place or appends. Getters find the value under the
 * lock and compare its type exactly, with no conversion between types. The vector and the map must
 * change together under the one mutex. Calls into foreign objects, such as a buffer, a stored
 * object or the source of a copy, are made with that mutex released.
 */
#include "platform/corelib/PropertyCollection.h"

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/win32/SecureWipe.h"

namespace {

// Only the field that belongs to type carries the value; the others stay at their defaults. A
// reader must check type first.
struct Value {
  DWORD type = FW_TYPE_NONE;
  uint64_t number = 0;  // bool, long, dword, qword
  GUID guid{};
  std::u16string text;  // string and counted text
  std::vector<BYTE> bytes;
  CComPtr<IFrameworkObject> object;

  Value() = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = delete;
  // Being noexcept lets the vector move entries when it grows. Otherwise it would copy each one,
  // which duplicates texts and bytes and can itself run out of memory.
  Value(Value&& o) noexcept
      : type(o.type), number(o.number), guid(o.guid), text(std::move(o.text)), bytes(std::move(o.bytes)),
        object(std::move(o.object)) {}
  // Erasing an entry shifts the later ones down through this assignment, so the old text and bytes
  // are wiped before they are replaced.
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      SecureWipe(text);
      SecureWipe(bytes);
      type = o.type;
      number = o.number;
      guid = o.guid;
      text = std::move(o.text);
      bytes = std::move(o.bytes);
      object = std::move(o.object);
    }
    return *this;
  }
  ~Value() {
    SecureWipe(text);
    SecureWipe(bytes);
  }
};

struct Entry {
  DWORD key;
  Value value;
};

class CPropertyCollection : public CLibraryObject<IPropertyCollection, IPropertyCollectionCopy> {
 public:
  DWORD GetCount() override {
    std::lock_guard guard(lock_);
    return static_cast<DWORD>(entries_.size());
  }
  bool GetKeyAt(DWORD index, DWORD* key) override {
    if (!key) return false;
    std::lock_guard guard(lock_);
    if (index >= entries_.size()) return false;
    *key = entries_[index].key;
    return true;
  }
  bool HasKey(DWORD key) override {
    std::lock_guard guard(lock_);
    return index_.count(key) != 0;
  }
  DWORD GetValueType(DWORD key) override {
    std::lock_guard guard(lock_);
    const Value* v = FindLocked(key);
    return v ? v->type : FW_TYPE_NONE;
  }
  bool Remove(DWORD key) override {
    // Declared before the guard so that it is destroyed after unlocking: the last release of a
    // stored object could run code that calls this collection again, and the mutex is not
    // recursive.
    std::vector<Entry> removed;  // destroyed after the lock is given back
    std::lock_guard guard(lock_);
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const size_t at = it->second;
    removed.push_back(std::move(entries_[at]));
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
    index_.erase(it);
    // Entries behind the removed one have moved down by one, so their positions are rewritten.
    // With keys 10, 20, 30, removing 20 (position 1) moves 30 from position 2 to 1, and the loop
    // sets its index to 1.
    for (size_t i = at; i < entries_.size(); ++i) index_[entries_[i].key] = i;
    return true;
  }
  void RemoveAll() override {
    std::vector<Entry> removed;
    {
      std::lock_guard guard(lock_);
      // The old entries leave in one swap and are destroyed when removed goes out of scope,
      // outside the lock.
      removed.swap(entries_);
      index_.clear();
    }
  }

  bool SetBool(DWORD key, bool value) override { return SetNumber(key, FW_TYPE_BOOL, value ? 1 : 0); }
  bool SetString(DWORD key, const char16_t* text) override {
    if (!text) return false;
    return SetText(key, FW_TYPE_STRING, std::u16string_view(text));
  }
  bool SetBstr(DWORD key, BSTR text) override {
    // SysStringLen gives 0 for a null BSTR, so null is stored as an empty text. The explicit
    // length keeps embedded zero characters, where SetString stops at the first one.
    return SetText(key, FW_TYPE_BSTR, std::u16string_view(text ? text : u"", SysStringLen(text)));
  }
  bool SetGuid(DWORD key, REFGUID id) override {
    Value v;
    v.type = FW_TYPE_GUID;
    v.guid = id;
    return Store(key, std::move(v));
  }
  bool SetDword(DWORD key, DWORD value) override { return SetNumber(key, FW_TYPE_DWORD, value); }
  bool SetLong(DWORD key, LONG value) override {
    // Going through the unsigned 32-bit type avoids sign extension: -1 is kept as 0xFFFFFFFF in
    // the 64-bit field, and GetLong casts it back to -1.
    return SetNumber(key, FW_TYPE_LONG, static_cast<uint32_t>(value));
  }
  bool SetQword(DWORD key, ULONGLONG value) override { return SetNumber(key, FW_TYPE_QWORD, value); }
  bool SetBinary(DWORD key, const BYTE* data, DWORD size) override {
    // The size is checked before anything is allocated. Null data with size 0 passes and stores an
    // empty value, which still counts as present.
    if ((!data && size) || size > kMaxByteBufferSize) return false;
    try {
      Value v;
      v.type = FW_TYPE_BINARY;
      v.bytes.assign(data, data + size);
      return Store(key, std::move(v));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool SetObject(DWORD key, IFrameworkObject* object) override {
    if (!object) return false;
    Value v;
    v.type = FW_TYPE_OBJECT;
    v.object = object;
    return Store(key, std::move(v));
  }

  bool GetBool(DWORD key, BYTE* value) override {
    uint64_t n;
    if (!value || !GetNumber(key, FW_TYPE_BOOL, &n)) return false;
    *value = n ? 1 : 0;
    return true;
  }
  bool GetString(DWORD key, BSTR* text) override { return GetText(key, FW_TYPE_STRING, text); }
  bool GetBstr(DWORD key, BSTR* text) override { return GetText(key, FW_TYPE_BSTR, text); }
  bool GetGuid(DWORD key, GUID* id) override {
    if (!id) return false;
    std::lock_guard guard(lock_);
    const Value* v = FindLocked(key);
    if (!v || v->type != FW_TYPE_GUID) return false;
    *id = v->guid;
    return true;
  }
  bool GetDword(DWORD key, DWORD* value) override {
    uint64_t n;
    if (!value || !GetNumber(key, FW_TYPE_DWORD, &n)) return false;
    *value = static_cast<DWORD>(n);
    return true;
  }
  bool GetLong(DWORD key, LONG* value) override {
    uint64_t n;
    if (!value || !GetNumber(key, FW_TYPE_LONG, &n)) return false;
    *value = static_cast<LONG>(static_cast<uint32_t>(n));
    return true;
  }
  bool GetQword(DWORD key, ULONGLONG* value) override {
    uint64_t n;
    if (!value || !GetNumber(key, FW_TYPE_QWORD, &n)) return false;
    *value = n;
    return true;
  }
  bool GetBinary(DWORD key, IByteBuffer* buffer) override {
    if (!buffer) return false;
    // The bytes are copied out first because the buffer is the caller's object and must not be
    // called under the lock. This temporary copy is wiped whether or not the buffer accepts it.
    std::vector<BYTE> copy;
    try {
      std::lock_guard guard(lock_);
      const Value* v = FindLocked(key);
      if (!v || v->type != FW_TYPE_BINARY) return false;
      copy = v->bytes;
    } catch (const std::bad_alloc&) {
      return false;
    }
    const bool ok = buffer->Assign(copy.data(), static_cast<DWORD>(copy.size()));
    SecureWipe(copy);
    return ok;
  }
  bool GetObject(DWORD key, REFIID iid, void** out) override {
    if (!out) return false;
    // This extra reference keeps the object alive after unlocking, even if another thread removes
    // the key before QueryInterface runs.
    CComPtr<IFrameworkObject> object;
    {
      std::lock_guard guard(lock_);
      const Value* v = FindLocked(key);
      if (!v || v->type != FW_TYPE_OBJECT) return false;
      object = v->object;
    }
    void* found = nullptr;
    if (object->QueryInterface(iid, &found) < 0 || !found) return false;
    *out = found;
    return true;
  }

  bool CopyFrom(IFrameworkObject* source) override {
    CComPtr<IPropertyCollection> from = QueryAs<IPropertyCollection>(source);
    if (!from) return false;
    if (from.Get() == static_cast<IPropertyCollection*>(this)) return true;
    try {
      // Read through the source's interface, one call at a time, so no two collection locks are
      // ever held together.
      std::vector<Entry> copied;
      // The count is only a starting point, since the source is not locked between calls and may
      // change during the loop.
      const DWORD count = from->GetCount();
      for (DWORD i = 0; i < count; ++i) {
        Entry e{0, {}};
        if (!from->GetKeyAt(i, &e.key)) break;  // the source shrank meanwhile
        // A key that was removed or changed its type between the calls is left out, and the copy
        // goes on with the next one.
        if (!ReadValue(from, e.key, &e.value)) continue;
        copied.push_back(std::move(e));
      }
      std::unordered_map<DWORD, size_t> index;
      for (size_t i = 0; i < copied.size(); ++i) index[copied[i].key] = i;
      // Both containers are complete before the swap, so running out of memory earlier leaves this
      // collection as it was. The old entries end up in copied, which was declared before the
      // guard and is therefore destroyed after unlocking.
      std::lock_guard guard(lock_);
      entries_.swap(copied);
      index_.swap(index);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

 private:
  // Reads one value through the public getters in two steps, type first and then the getter for
  // that type. If the type changes in between, the getter refuses and the result is false. An
  // allocation failure here is caught in CopyFrom.
  static bool ReadValue(IPropertyCollection* from, DWORD key, Value* v) {
    v->type = from->GetValueType(key);
    switch (v->type) {
      case FW_TYPE_BOOL: {
        BYTE b = 0;
        if (!from->GetBool(key, &b)) return false;
        v->number = b;
        return true;
      }
      case FW_TYPE_LONG: {
        LONG n = 0;
        if (!from->GetLong(key, &n)) return false;
        v->number = static_cast<uint32_t>(n);
        return true;
      }
      case FW_TYPE_DWORD: {
        DWORD n = 0;
        if (!from->GetDword(key, &n)) return false;
        v->number = n;
        return true;
      }
      case FW_TYPE_QWORD: return from->GetQword(key, &v->number);
      case FW_TYPE_GUID: return from->GetGuid(key, &v->guid);
      case FW_TYPE_STRING:
      case FW_TYPE_BSTR: {
        CComBSTR text;
        bool ok = v->type == FW_TYPE_STRING ? from->GetString(key, &text) : from->GetBstr(key, &text);
        if (!ok) return false;
        v->text.assign(text.View());
        // The BSTR is a second copy of the text, so it is wiped before its destructor frees it.
        SecureWipe(text.m_str, text.ByteLength());
        return true;
      }
      case FW_TYPE_BINARY: {
        CComPtr<IByteBuffer> buffer = CreateByteBuffer();
        if (!buffer || !from->GetBinary(key, buffer)) return false;
        const BYTE* data = buffer->GetData();
        v->bytes.assign(data, data + buffer->GetSize());
        return true;
      }
      case FW_TYPE_OBJECT: return from->GetObject(key, GUID_NULL, v->object.Out());
      // Also reached with FW_TYPE_NONE, when the key has vanished since GetKeyAt returned it.
      default: return false;
    }
  }

  // The caller must hold lock_ and may use the pointer only while holding it: a later append can
  // reallocate entries_, and a removal shifts them.
  const Value* FindLocked(DWORD key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].value;
  }

  bool SetNumber(DWORD key, DWORD type, uint64_t number) {
    Value v;
    v.type = type;
    v.number = number;
    return Store(key, std::move(v));
  }
  bool SetText(DWORD key, DWORD type, std::u16string_view text) {
    try {
      Value v;
      v.type = type;
      v.text.assign(text);
      return Store(key, std::move(v));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Shared by the bool, long, dword and qword getters. The stored type must match exactly, so a
  // DWORD of 5 is not readable as a QWORD even though both use the same field.
  bool GetNumber(DWORD key, DWORD type, uint64_t* number) {
    std::lock_guard guard(lock_);
    const Value* v = FindLocked(key);
    if (!v || v->type != type) return false;
    *number = v->number;
    return true;
  }
  bool GetText(DWORD key, DWORD type, BSTR* out) {
    if (!out) return false;
    std::lock_guard guard(lock_);
    const Value* v = FindLocked(key);
    if (!v || v->type != type) return false;
    // Copies by length, so embedded zero characters survive. The out slot is written only once the
    // allocation has succeeded.
    BSTR copy = SysAllocStringLen(v->text.data(), static_cast<UINT>(v->text.size()));
    if (!copy) return false;
    *out = copy;
    return true;
  }

  bool Store(DWORD key, Value&& value) {
    try {
      std::optional<Value> old;  // the replaced value goes after the lock is given back
      std::lock_guard guard(lock_);
      auto it = index_.find(key);
      // An existing key keeps its position, so index_ needs no change here even when the new value
      // has another type.
      if (it != index_.end()) {
        Entry& e = entries_[it->second];
        old.emplace(std::move(e.value));
        e.value = std::move(value);
        return true;
      }
      // Grown ahead (geometrically) so that the push below cannot fail after the index has the key.
      if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() * 2 + 8);
      // If this insertion throws, entries_ still has its old content and the two containers agree.
      // Starting from empty, the capacities asked for above are 8, 24 and 56, each twice the size
      // plus 8.
      index_[key] = entries_.size();
      entries_.push_back(Entry{key, std::move(value)});
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  // For each position i, index_[entries_[i].key] equals i. Code that adds, removes or reorders
  // entries has to restore this before it unlocks.
  std::unordered_map<DWORD, size_t> index_;
};

}  // namespace

CComPtr<IPropertyCollection> CreatePropertyCollection() {
  CComPtr<CPropertyCollection> object = MakeLibraryObject<CPropertyCollection>();
  return CComPtr<IPropertyCollection>(static_cast<IPropertyCollection*>(object.Get()));
}
