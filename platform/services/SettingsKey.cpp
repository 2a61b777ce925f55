/*
 * Serves typed reads and writes of one key's values by turning them into a type code plus bytes.
 * Getters go through Read, which looks in pending_ before asking CSettingsTree, and then check the
 * type; setters build the bytes and go through Write, which changes pending_ alone. Save hands the
 * collected changes to the tree in one commit. Read and Write take mutex_ themselves, so a caller
 * must not already hold it. Sub-key queries skip pending_ and go straight to the tree.
 */
#include "platform/services/SettingsKey.h"

#include <cstring>

#include "platform/services/SettingsValue.h"

namespace {

// Stores the lowest byte first, whatever the host's byte order: 0x01020304 in 4 bytes becomes 04
// 03 02 01.
SettingsValueData Number(DWORD type, uint64_t v, size_t bytes) {
  SettingsValueData d{type, std::vector<BYTE>(bytes)};
  for (size_t i = 0; i < bytes; ++i) d.bytes[i] = static_cast<BYTE>(v >> (8 * i));
  return d;
}

uint64_t ToNumber(const std::vector<BYTE>& bytes) {
  uint64_t v = 0;
  // Starts at the last byte, the highest one, so 04 03 02 01 gives 0x01020304 again; no bytes give
  // 0.
  for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | bytes[i];
  return v;
}

bool IsEightBytes(const SettingsValueData& d) {
  return d.type == SETTINGS_TYPE_QWORD || (d.type == SETTINGS_TYPE_BINARY && d.bytes.size() == 8);
}

// Copies into a caller's buffer by the store's size rule: no buffer or too small a one gives
// FW_E_MORE_DATA with the count needed.
template <class T>
HRESULT CopyOut(const T* data, size_t count, T* buffer, DWORD* size) {
  if (count > 0xFFFFFFFFu) return FW_E_FAIL;
  const DWORD need = static_cast<DWORD>(count);
  // A missing buffer is accepted only when there is nothing to copy. Sizes count elements of T,
  // not bytes: for "abc" CopyText passes 4, so a *size of 3 gives FW_E_MORE_DATA and *size becomes
  // 4.
  if ((!buffer && need > 0) || *size < need) {
    *size = need;
    return FW_E_MORE_DATA;
  }
  if (need) std::memcpy(buffer, data, need * sizeof(T));
  *size = need;
  return FW_S_OK;
}

HRESULT CopyText(std::u16string_view text, char16_t* buffer, DWORD* size) {
  std::u16string withTerminator(text);
  withTerminator.push_back(u'\0');
  return CopyOut(withTerminator.data(), withTerminator.size(), buffer, size);
}

}  // namespace

HRESULT CSettingsKey::Read(const char16_t* name, SettingsValueData* out) {
  if (!name || !IsValidSettingsValueName(name)) return FW_E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (node_->deleted) return FW_E_NOT_FOUND;
  // A waiting change hides the stored value: an entry without a value is a waiting deletion, so
  // the answer is FW_E_NOT_FOUND even while the store still holds the value.
  auto it = pending_.find(FoldSettingsName(name));
  if (it != pending_.end()) {
    if (!it->second.value) return FW_E_NOT_FOUND;
    *out = *it->second.value;
    return FW_S_OK;
  }
  return CSettingsTree::Instance().ReadValue(node_, name, out);
}

HRESULT CSettingsKey::Write(const char16_t* name, SettingsValueData value) {
  // Values are checked here because Commit does not check them again.
  if (!name || !IsValidSettingsValueName(name) || !IsValidSettingsValue(value)) return FW_E_INVALIDARG;
  std::lock_guard lock(mutex_);
  if (node_->deleted) return FW_E_NOT_FOUND;
  // A later change to the same name replaces the earlier one, spelling included: "Foo" = 1 and
  // then "FOO" = 2 leaves one entry, "FOO" = 2.
  pending_[FoldSettingsName(name)] = SettingsChange{name, std::move(value)};
  return FW_S_OK;
}

HRESULT CSettingsKey::GetDword(const char16_t* name, DWORD* value) {
  return SettingsGuard([&] {
    if (!value) return FW_E_INVALIDARG;
    SettingsValueData d;
    HRESULT hr = Read(name, &d);
    if (hr < 0) return hr;
    if (d.type != SETTINGS_TYPE_DWORD) return FW_E_BAD_FORMAT;
    *value = static_cast<DWORD>(ToNumber(d.bytes));
    return FW_S_OK;
  });
}

HRESULT CSettingsKey::SetDword(const char16_t* name, DWORD value) {
  return SettingsGuard([&] { return Write(name, Number(SETTINGS_TYPE_DWORD, value, 4)); });
}

HRESULT CSettingsKey::GetString(const char16_t* name, char16_t* buffer, DWORD* size) {
  return SettingsGuard([&] {
    if (!size) return FW_E_INVALIDARG;
    SettingsValueData d;
    HRESULT hr = Read(name, &d);
    if (hr < 0) return hr;
    if (d.type != SETTINGS_TYPE_STRING) return FW_E_BAD_FORMAT;
    std::u16string text(d.bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), d.bytes.data(), text.size() * sizeof(char16_t));
    return CopyText(text, buffer, size);
  });
}

HRESULT CSettingsKey::SetString(const char16_t* name, const char16_t* text) {
  return SettingsGuard([&] {
    if (!text) return FW_E_INVALIDARG;
    const size_t chars = std::char_traits<char16_t>::length(text);
    // Limits the length before the buffer is allocated: 1 << 20 bytes allow 524288 characters.
    // Lone surrogates are refused later, in Write.
    if (chars > kSettingsMaxValueBytes / sizeof(char16_t)) return FW_E_INVALIDARG;
    SettingsValueData d{SETTINGS_TYPE_STRING, std::vector<BYTE>(chars * sizeof(char16_t))};
    if (chars) std::memcpy(d.bytes.data(), text, d.bytes.size());
    return Write(name, std::move(d));
  });
}

HRESULT CSettingsKey::GetQword(const char16_t* name, ULONGLONG* value) {
  return SettingsGuard([&] {
    if (!value) return FW_E_INVALIDARG;
    SettingsValueData d;
    HRESULT hr = Read(name, &d);
    if (hr < 0) return hr;
    if (!IsEightBytes(d)) return FW_E_BAD_FORMAT;
    *value = ToNumber(d.bytes);
    return FW_S_OK;
  });
}

HRESULT CSettingsKey::SetQword(const char16_t* name, ULONGLONG value) {
  return SettingsGuard([&] { return Write(name, Number(SETTINGS_TYPE_QWORD, value, 8)); });
}

HRESULT CSettingsKey::GetBinary(const char16_t* name, BYTE* buffer, DWORD* size) {
  return SettingsGuard([&] {
    if (!size) return FW_E_INVALIDARG;
    SettingsValueData d;
    HRESULT hr = Read(name, &d);
    if (hr < 0) return hr;
    if (d.type != SETTINGS_TYPE_BINARY && !IsEightBytes(d)) return FW_E_BAD_FORMAT;
    return CopyOut(d.bytes.data(), d.bytes.size(), buffer, size);
  });
}

HRESULT CSettingsKey::SetBinary(const char16_t* name, const BYTE* data, DWORD size) {
  return SettingsGuard([&] {
    // Null data with size 0 is allowed and stores an empty value.
    if ((!data && size) || size > kSettingsMaxValueBytes) return FW_E_INVALIDARG;
    return Write(name, SettingsValueData{SETTINGS_TYPE_BINARY, std::vector<BYTE>(data, data + size)});
  });
}

HRESULT CSettingsKey::DeleteValue(const char16_t* name) {
  return SettingsGuard([&] {
    SettingsValueData ignored;
    // Read makes sure that there is something to delete and rejects a bad or null name before it
    // is folded below. It has released mutex_ by the time the lock is taken here; one thread must
    // not lock a std::mutex twice.
    HRESULT hr = Read(name, &ignored);
    if (hr < 0) return hr;
    std::lock_guard lock(mutex_);
    pending_[FoldSettingsName(name)] = SettingsChange{name, std::nullopt};
    return FW_S_OK;
  });
}

HRESULT CSettingsKey::GetSubKeyCount(DWORD* count) {
  return SettingsGuard([&] {
    if (!count) return FW_E_INVALIDARG;
    return CSettingsTree::Instance().SubKeyCount(node_, count);
  });
}

HRESULT CSettingsKey::GetSubKeyName(DWORD index, char16_t* buffer, DWORD* size) {
  return SettingsGuard([&] {
    if (!size) return FW_E_INVALIDARG;
    std::u16string name;
    HRESULT hr = CSettingsTree::Instance().SubKeyName(node_, index, &name);
    if (hr < 0) return hr;
    return CopyText(name, buffer, size);
  });
}

HRESULT CSettingsKey::GetValue(const char16_t* name, ISettingsValue** value) {
  return SettingsGuard([&] {
    if (!value) return FW_E_INVALIDARG;
    *value = nullptr;
    SettingsValueData d;
    HRESULT hr = Read(name, &d);
    if (hr < 0) return hr;
    CComPtr<CSettingsValue> object = MakeLibraryObject<CSettingsValue>(std::move(d));
    if (!object) return FW_E_OUTOFMEMORY;
    *value = object.Detach();
    return FW_S_OK;
  });
}

HRESULT CSettingsKey::SetQwordValue(const char16_t* name, ULONGLONG value) { return SetQword(name, value); }

HRESULT CSettingsKey::SetBoolValue(const char16_t* name, BYTE value) {
  return SettingsGuard([&] { return Write(name, Number(SETTINGS_TYPE_BOOL, value, 1)); });
}

HRESULT CSettingsKey::Save() {
  return SettingsGuard([&] {
    std::lock_guard lock(mutex_);
    // mutex_ stays held through the commit, so no write can slip in between Commit and clear() and
    // be lost.
    HRESULT hr = CSettingsTree::Instance().Commit(node_, pending_);
    if (hr >= 0) pending_.clear();
    return hr;
  });
}
