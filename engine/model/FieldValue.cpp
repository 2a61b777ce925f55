#include "engine/model/FieldValue.h"

#include "framework/CatchConvention.h"
#include "framework/Trace.h"
#include "framework/WipingString.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/SecureWipe.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr GUID kTraceId = MakeGuid("38DDA559-CF74-4AD5-90B7-5AFE2414BCC9");

// The collection's copy of a text may be a password: it is wiped before it goes back.
bool ReadStringProperty(IPropertyCollection* collection, DWORD key, CStringW& out) {
  BSTR text = nullptr;
  if (!collection->GetString(key, &text)) return false;
  bool stored = RunGuardedVoid(kTraceId, 10, [&] { out.SetString(text, static_cast<int32_t>(SysStringLen(text))); });
  if (text) SecureWipe(text, SysStringByteLen(text));
  SysFreeString(text);
  return stored;
}

}  // namespace

CFieldValue::CFieldValue(IVaultCrypto* crypto) : text_(&g_wideWipingStringMgr), crypto_(crypto) {}

CFieldValue::CFieldValue(const CFieldValue& other)
    : text_(other.text_),
      encrypted_(other.encrypted_),
      flag_(other.flag_),
      number_(other.number_),
      crypto_(other.crypto_),
      tag_(other.tag_),
      key_(other.key_) {}

void CFieldValue::Assign(const CFieldValue& other) {
  if (&other == this) return;
  text_ = other.text_;  // same manager: the block is shared
  encrypted_ = other.encrypted_;
  flag_ = other.flag_;
  number_ = other.number_;
  crypto_ = other.crypto_;
  tag_ = other.tag_;
  key_ = other.key_;
}

void CFieldValue::Reset() {
  encrypted_.Reset();
  text_.Empty();
  flag_ = 0;
  number_ = -1;
  tag_ = FW_TYPE_NONE;
  key_ = -1;
}

HRESULT CFieldValue::Read(IPropertyCollection* collection, DWORD key) {
  if (!collection) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_INVALIDARG;
  }
  Reset();
  const DWORD type = collection->GetValueType(key);
  bool read = false;
  switch (type) {
    case FW_TYPE_STRING:
      read = ReadStringProperty(collection, key, text_);
      break;
    case FW_TYPE_BOOL:
      read = collection->GetBool(key, &flag_);
      break;
    case FW_TYPE_LONG:
      read = collection->GetLong(key, &number_);
      break;
    case FW_TYPE_BINARY: {
      if (!crypto_) {
        KV_TRACE_ERROR(kTraceId, 12, key);
        return E_FAIL;
      }
      encrypted_ = CreateByteBuffer();
      if (!encrypted_) return E_OUTOFMEMORY;
      read = collection->GetBinary(key, encrypted_);
      break;
    }
    default:
      break;
  }
  HRESULT hr = E_FAIL;
  if (read) {
    tag_ = type;
    key_ = key;
    hr = S_OK;
  } else {
    // A failed read leaves nothing behind, the new buffer included.
    Reset();
  }
  KV_TRACE_VERBOSE(kTraceId, 13, key, type, static_cast<uint32_t>(hr));
  return hr;
}

HRESULT CFieldValue::SetString(const char16_t* text) {
  return SetString(std::u16string_view(text ? text : u""));
}

HRESULT CFieldValue::SetString(std::u16string_view text) {
  Reset();
  if (!RunGuardedVoid(kTraceId, 14, [&] { text_.SetString(text.data(), static_cast<int32_t>(text.size())); })) {
    text_.Empty();
    return E_OUTOFMEMORY;
  }
  tag_ = FW_TYPE_STRING;
  return S_OK;
}

HRESULT CFieldValue::GetString(CStringW& out) const {
  if (tag_ == FW_TYPE_STRING) {
    return RunGuarded(E_OUTOFMEMORY, kTraceId, 15, [&]() -> HRESULT {
      out = text_;
      return S_OK;
    });
  }
  if (tag_ == FW_TYPE_BINARY && crypto_ && encrypted_)
    return ShdDecryptText(crypto_, encrypted_->GetData(), encrypted_->GetSize(), out);
  return E_FAIL;
}

HRESULT CFieldValue::GetBool(BYTE* out) const {
  if (tag_ != FW_TYPE_BOOL || !out) {
    KV_TRACE_ERROR(kTraceId, 16, tag_);
    return E_FAIL;
  }
  *out = flag_;
  return S_OK;
}

bool CFieldValue::HoldsText() const { return tag_ == FW_TYPE_STRING || (tag_ == FW_TYPE_BINARY && crypto_); }

bool CFieldValue::IsDigits() const {
  if (!HoldsText()) {
    KV_TRACE_ERROR(kTraceId, 17, tag_);
    return false;
  }
  CWipingString text;
  GetString(text);  // a failed decrypt leaves it empty
  if (text.IsEmpty()) return false;
  for (char16_t c : text.ToView())
    if (!IsWideDigit(c)) return false;
  return true;
}

bool CFieldValue::ToLong(DWORD* out) const {
  if (!out || !IsDigits()) return false;
  CWipingString text;
  GetString(text);
  *out = static_cast<DWORD>(WideToLong(text.ToView()));
  return true;
}
