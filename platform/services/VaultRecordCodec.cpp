/*
 * Turns a property collection into one flat run of bytes and back. Encoding walks the collection
 * by index, builds each value in a small buffer of its own and then adds that buffer to the output
 * behind its key, type and length. Decoding moves a bounds-checked reader over the same layout and
 * fills a fresh collection. Either direction gives up at the first value it cannot handle, so a
 * caller gets a whole record or none. The two sides have to change together, because widths
 * written by one are checked by the other.
 */
#include "platform/services/VaultRecordCodec.h"

#include <cstring>

#include "platform/corelib/FrameworkString.h"
#include "platform/corelib/ObjectList.h"

namespace {

constexpr char kMagic[4] = {'K', 'V', 'R', '1'};
constexpr BYTE kObjectList = 1;
constexpr BYTE kObjectString = 2;

// Shifting instead of copying memory fixes the byte order whatever the host uses: 0x01020304 is
// written as 04 03 02 01.
void PutU32(std::vector<BYTE>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void PutBytes(std::vector<BYTE>& out, const void* data, size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  out.insert(out.end(), p, p + size);
}
void PutText(std::vector<BYTE>& out, const char16_t* text, size_t chars) {
  for (size_t i = 0; i < chars; ++i) {
    out.push_back(static_cast<BYTE>(text[i] & 0xFF));
    out.push_back(static_cast<BYTE>(text[i] >> 8));
  }
}
// The length is taken from the finished value, which is why callers build the value first. An
// entry costs 9 bytes before its value (key 4, type 1, length 4), so a bool entry is 10 bytes
// long.
void PutEntry(std::vector<BYTE>& out, DWORD key, BYTE type, const std::vector<BYTE>& value) {
  PutU32(out, key);
  out.push_back(type);
  PutU32(out, static_cast<uint32_t>(value.size()));
  PutBytes(out, value.data(), value.size());
}

// Asks for the list interface first, then for the string one. On false, `value` may hold a
// half-written object, so the caller has to drop it, as EncodeVaultRecord does by returning.
bool EncodeObject(IFrameworkObject* object, std::vector<BYTE>& value) {
  if (CComPtr<IObjectList> list = QueryAs<IObjectList>(object)) {
    value.push_back(kObjectList);
    const DWORD count = list->GetCount();
    PutU32(value, count);
    for (DWORD i = 0; i < count; ++i) {
      const DWORD type = list->GetItemType(i);
      if (type == FW_TYPE_DWORD) {
        DWORD v = 0;
        if (!list->GetDword(i, &v)) return false;
        value.push_back(FW_TYPE_DWORD);
        PutU32(value, 4);
        PutU32(value, v);
      } else if (type == FW_TYPE_STRING) {
        const LONG length = list->GetItemLength(i);
        if (length < 0) return false;
        // The buffer has one unit more than the item's length, as room for a terminating zero.
        // Only `length` units are written out: "ab" takes a 3-unit buffer and gives 4 bytes.
        std::u16string text(static_cast<size_t>(length) + 1, u'\0');
        if (!list->GetString(i, text.data(), static_cast<DWORD>(text.size()))) return false;
        value.push_back(FW_TYPE_STRING);
        PutU32(value, static_cast<uint32_t>(length) * 2);
        PutText(value, text.data(), static_cast<size_t>(length));
      } else if (type == FW_TYPE_OBJECT) {
        // Only string objects (site keys, member ids) are kept inside lists.
        CComPtr<IFrameworkObject> item;
        if (!list->GetAt(i, item.Put())) return false;
        CComPtr<IFrameworkString> text = QueryAs<IFrameworkString>(item.Get());
        if (!text) return false;
        // A string object inside a list carries no tag of its own. The item type alone tells
        // DecodeObject to build a string object here and not a plain string item.
        value.push_back(FW_TYPE_OBJECT);
        PutU32(value, text->GetLength() * 2);
        PutText(value, text->GetText(), text->GetLength());
      } else {
        return false;
      }
    }
    return true;
  }
  if (CComPtr<IFrameworkString> text = QueryAs<IFrameworkString>(object)) {
    value.push_back(kObjectString);
    PutText(value, text->GetText(), text->GetLength());
    return true;
  }
  return false;
}

// A cursor over borrowed bytes. It copies nothing, so the data must outlive both the reader and
// the pointers Take hands out. A read that does not fit returns false and leaves the position
// where it was.
class CReader {
 public:
  CReader(const BYTE* data, size_t size) : p_(data), end_(data + size) {}
  bool U8(BYTE* v) {
    if (end_ - p_ < 1) return false;
    *v = *p_++;
    return true;
  }
  bool U32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return true;
  }
  bool Take(size_t n, const BYTE** out) {
    // Comparing the bytes left with `n` avoids forming a pointer past the end: a length of
    // 0xFFFFFFFF in damaged data is refused before it is added to anything.
    if (static_cast<size_t>(end_ - p_) < n) return false;
    *out = p_;
    p_ += n;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }

 private:
  const BYTE* p_;
  const BYTE* end_;
};

// The byte count is halved, so an odd last byte would vanish without notice. Callers therefore
// check for an even length first.
std::u16string TextOf(const BYTE* p, size_t bytes) {
  std::u16string text(bytes / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return text;
}

uint64_t LittleEndian(const BYTE* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

CComPtr<IFrameworkObject> DecodeObject(const BYTE* p, size_t size) {
  CReader in(p, size);
  BYTE tag = 0;
  if (!in.U8(&tag)) return {};
  if (tag == kObjectString) {
    const BYTE* text = nullptr;
    // The tag has been read, so `size` is at least 1 and the subtraction cannot wrap. The text
    // takes all that remains, which leaves no trailing bytes to check for.
    const size_t bytes = size - 1;
    if (bytes % 2 || !in.Take(bytes, &text)) return {};
    const std::u16string value = TextOf(text, bytes);
    // The string is rebuilt through a zero-terminated pointer, so an inner zero would cut it
    // short. Such a value is refused instead.
    if (value.find(u'\0') != std::u16string::npos) return {};
    return CComPtr<IFrameworkObject>(CreateFrameworkString(value.c_str()).Get());
  }
  if (tag != kObjectList) return {};
  uint32_t count = 0;
  if (!in.U32(&count)) return {};
  CComPtr<IObjectList> list = CreateObjectList();
  if (!list) return {};
  // `count` comes from the data and is not used to reserve memory. If it promises more items than
  // there are, the loop ends at the first read that fails, since an item needs at least 5 bytes.
  for (uint32_t i = 0; i < count; ++i) {
    BYTE type = 0;
    uint32_t length = 0;
    const BYTE* value = nullptr;
    if (!in.U8(&type) || !in.U32(&length) || !in.Take(length, &value)) return {};
    if (type == FW_TYPE_DWORD) {
      if (length != 4 || !list->AppendDword(static_cast<DWORD>(LittleEndian(value, 4)))) return {};
    } else if (type == FW_TYPE_STRING || type == FW_TYPE_OBJECT) {
      if (length % 2) return {};
      const std::u16string text = TextOf(value, length);
      if (text.find(u'\0') != std::u16string::npos) return {};
      if (type == FW_TYPE_STRING) {
        if (!list->AppendString(text.c_str())) return {};
      } else {
        CComPtr<IFrameworkString> item = CreateFrameworkString(text.c_str());
        if (!item || !list->Append(item)) return {};
      }
    } else {
      return {};
    }
  }
  if (!in.AtEnd()) return {};
  return CComPtr<IFrameworkObject>(list.Get());
}

}  // namespace

// Works in a local buffer that is moved to `out` at the very end, so a failed call leaves the
// caller's bytes as they were. The service compares encoded records to spot a save that changes
// nothing, so the same entries in the same order must keep giving the same bytes.
bool EncodeVaultRecord(IPropertyCollection* record, std::vector<BYTE>* out) {
  if (!record || !out) return false;
  std::vector<BYTE> bytes(kMagic, kMagic + 4);
  const DWORD count = record->GetCount();
  PutU32(bytes, count);
  for (DWORD i = 0; i < count; ++i) {
    DWORD key = 0;
    if (!record->GetKeyAt(i, &key)) return false;
    const DWORD type = record->GetValueType(key);
    std::vector<BYTE> value;
    switch (type) {
      case FW_TYPE_BOOL: {
        BYTE v = 0;
        if (!record->GetBool(key, &v)) return false;
        // Any non-zero flag is stored as 1, because the decoder refuses a bool byte above 1.
        value.push_back(v ? 1 : 0);
        break;
      }
      case FW_TYPE_LONG: {
        LONG v = 0;
        if (!record->GetLong(key, &v)) return false;
        PutU32(value, static_cast<uint32_t>(v));
        break;
      }
      case FW_TYPE_DWORD: {
        DWORD v = 0;
        if (!record->GetDword(key, &v)) return false;
        PutU32(value, v);
        break;
      }
      case FW_TYPE_QWORD: {
        ULONGLONG v = 0;
        if (!record->GetQword(key, &v)) return false;
        // The low half goes first, so the two writes form one little-endian 64-bit number:
        // 0x100000002 becomes 02 00 00 00 01 00 00 00.
        PutU32(value, static_cast<uint32_t>(v));
        PutU32(value, static_cast<uint32_t>(v >> 32));
        break;
      }
      case FW_TYPE_GUID: {
        GUID g;
        if (!record->GetGuid(key, &g)) return false;
        value.resize(16);
        GuidToBytes(g, value.data());
        break;
      }
      case FW_TYPE_STRING:
      case FW_TYPE_BSTR: {
        CComBSTR text;
        if (!(type == FW_TYPE_STRING ? record->GetString(key, &text) : record->GetBstr(key, &text))) return false;
        PutText(value, text.m_str, text.Length());
        break;
      }
      case FW_TYPE_BINARY: {
        CComPtr<IByteBuffer> buffer = CreateByteBuffer();
        if (!buffer || !record->GetBinary(key, buffer)) return false;
        PutBytes(value, buffer->GetData(), buffer->GetSize());
        break;
      }
      case FW_TYPE_OBJECT: {
        CComPtr<IFrameworkObject> object;
        if (!record->GetObject(key, GUID_NULL, object.Out()) || !EncodeObject(object, value)) return false;
        break;
      }
      default:
        return false;
    }
    PutEntry(bytes, key, static_cast<BYTE>(type), value);
  }
  *out = std::move(bytes);
  return true;
}

CComPtr<IPropertyCollection> DecodeVaultRecord(const BYTE* data, size_t size) {
  // Eight bytes are the magic and the count, the size of an empty record. Checking for them first
  // makes the 4-byte comparison and `size - 4` valid.
  if (!data || size < 8 || std::memcmp(data, kMagic, 4) != 0) return {};
  CReader in(data + 4, size - 4);
  uint32_t count = 0;
  if (!in.U32(&count)) return {};
  CComPtr<IPropertyCollection> record = CreatePropertyCollection();
  if (!record) return {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t key = 0, length = 0;
    BYTE type = 0;
    const BYTE* v = nullptr;
    if (!in.U32(&key) || !in.U8(&type) || !in.U32(&length) || !in.Take(length, &v)) return {};
    // Stays false unless both the size check and the setter succeed, so the one test after the
    // switch covers a wrong width and a failed store alike.
    bool stored = false;
    switch (type) {
      case FW_TYPE_BOOL:
        stored = length == 1 && v[0] <= 1 && record->SetBool(key, v[0] != 0);
        break;
      case FW_TYPE_LONG:
        stored = length == 4 && record->SetLong(key, static_cast<LONG>(LittleEndian(v, 4)));
        break;
      case FW_TYPE_DWORD:
        stored = length == 4 && record->SetDword(key, static_cast<DWORD>(LittleEndian(v, 4)));
        break;
      case FW_TYPE_QWORD:
        stored = length == 8 && record->SetQword(key, LittleEndian(v, 8));
        break;
      case FW_TYPE_GUID:
        stored = length == 16 && record->SetGuid(key, GuidFromBytes(v));
        break;
      case FW_TYPE_STRING: {
        if (length % 2) return {};
        const std::u16string text = TextOf(v, length);
        stored = text.find(u'\0') == std::u16string::npos && record->SetString(key, text.c_str());
        break;
      }
      case FW_TYPE_BSTR: {
        if (length % 2) return {};
        const std::u16string text = TextOf(v, length);
        // Built with an explicit length, so zero units inside the text do not end it. The plain
        // string case above goes through a terminated pointer and has to refuse them.
        CComBSTR counted(static_cast<int>(text.size()), text.data());
        stored = record->SetBstr(key, counted);
        break;
      }
      case FW_TYPE_BINARY:
        // An empty value is handed over as null, because `v` may then point just past the last
        // byte of the data.
        stored = record->SetBinary(key, length ? v : nullptr, length);
        break;
      case FW_TYPE_OBJECT: {
        CComPtr<IFrameworkObject> object = DecodeObject(v, length);
        stored = object && record->SetObject(key, object);
        break;
      }
      default:
        return {};
    }
    if (!stored) return {};
  }
  if (!in.AtEnd()) return {};
  return record;
}
