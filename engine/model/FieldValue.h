// One typed value to fill into one page field: a text, a boolean, a 32-bit number, or an encrypted
// binary value that is opened only into the caller's string. Read by key from the fill data (a
// property collection whose keys are field data types), or set as text.
//
// Every text the fill code writes passes through here, passwords and card data included, so the
// text is kept on the wiping string manager. Copies share the text block, the encrypted buffer and
// the crypto object; no opened text is ever kept.
#pragma once

#include <cstdint>

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkValueType.h"
#include "platform/corelib/PropertyCollection.h"
#include "platform/services/VaultCrypto.h"
#include "platform/win32/StringT.h"

class CFieldValue {
 public:
  // Crypto may be null; a value without it can neither read nor show an encrypted value.
  explicit CFieldValue(IVaultCrypto* crypto = nullptr);
  CFieldValue(const CFieldValue& other);
  CFieldValue& operator=(const CFieldValue& other) {
    Assign(other);
    return *this;
  }
  ~CFieldValue() = default;  // crypto, then the buffer, then the text (reverse of the fields)

  // All seven fields; the buffer and the crypto object are shared.
  void Assign(const CFieldValue& other);

  // Resets, then reads the value under `key`. E_INVALIDARG for a null collection (value unchanged);
  // E_FAIL for an absent key, a type other than 1, 6, 14, 15, a failed read, or an encrypted value
  // without crypto (no buffer made); E_OUTOFMEMORY when no buffer can be had.
  HRESULT Read(IPropertyCollection* collection, DWORD key);
  // Resets and stores the text (null: the empty text) with tag 14. E_OUTOFMEMORY leaves it empty.
  HRESULT SetString(const char16_t* text);
  HRESULT SetString(std::u16string_view text);
  // Tag 14: the text. Tag 15 with crypto: the opened text and the decrypt's result. Otherwise
  // E_FAIL with `out` untouched. Pass a wiping string for anything that may be a secret.
  HRESULT GetString(CStringW& out) const;
  // Tag 1 only; E_FAIL otherwise.
  HRESULT GetBool(BYTE* out) const;
  // Holds a non-empty text of decimal digits only (any script's).
  bool IsDigits() const;
  // When IsDigits: the text as the platform's _wtol reads it (saturating) into `out`.
  bool ToLong(DWORD* out) const;
  // Everything back to its initial value but the crypto object.
  void Reset();

  // Tag 14, or tag 15 with crypto: the test the fill code makes before any text operation.
  bool HoldsText() const;
  DWORD Tag() const { return tag_; }
  int64_t Key() const { return key_; }
  LONG Number() const { return number_; }
  bool HasEncryptedBuffer() const { return encrypted_ != nullptr; }
  IVaultCrypto* Crypto() const { return crypto_.Get(); }
  // The helper stores the crypto object of its standing values directly.
  void SetCrypto(IVaultCrypto* crypto) { crypto_ = crypto; }

 private:
  CStringW text_;
  CComPtr<IByteBuffer> encrypted_;
  BYTE flag_ = 0;
  LONG number_ = -1;
  CComPtr<IVaultCrypto> crypto_;
  DWORD tag_ = FW_TYPE_NONE;
  int64_t key_ = -1;
};
