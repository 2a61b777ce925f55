#include "platform/services/SharedObjects.h"

#include <string>

#include "platform/win32/SecureWipe.h"

HRESULT ShdEncryptText(IVaultCrypto* crypto, const char16_t* text, IByteBuffer* out) {
  if (!crypto || !text || !out) return E_INVALIDARG;
  const size_t chars = std::char_traits<char16_t>::length(text);
  if (chars > kMaxByteBufferSize / sizeof(char16_t)) return E_INVALIDARG;
  return crypto->Encrypt(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(chars * sizeof(char16_t)), out);
}

HRESULT ShdEncryptTextToSecureBuffer(IVaultCrypto* crypto, const char16_t* text, ISecureBuffer* out) {
  if (!crypto || !text || !out) return E_INVALIDARG;
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  if (!sealed) return E_OUTOFMEMORY;
  HRESULT hr = ShdEncryptText(crypto, text, sealed);
  if (FAILED(hr)) return hr;
  return out->Assign(sealed->GetData(), sealed->GetSize()) ? S_OK : E_OUTOFMEMORY;
}

HRESULT ShdDecryptText(IVaultCrypto* crypto, const BYTE* sealed, DWORD size, CStringW& out) {
  out.Empty();
  if (!crypto || !sealed) return E_INVALIDARG;
  const DWORD plainBytes = SealedPlainSize(size);
  if (size < kSealedOverheadBytes || plainBytes % sizeof(char16_t) != 0) return NTE_BAD_DATA;
  const int32_t chars = static_cast<int32_t>(plainBytes / sizeof(char16_t));
  try {
    // Opened straight into the caller's block: no other copy of the text is made.
    char16_t* buffer = out.GetBufferSetLength(chars);
    DWORD written = 0;
    HRESULT hr = crypto->Decrypt(sealed, size, reinterpret_cast<BYTE*>(buffer), plainBytes, &written);
    if (FAILED(hr) || written != plainBytes) {
      SecureWipe(buffer, plainBytes);
      out.Empty();
      return FAILED(hr) ? hr : NTE_BAD_DATA;
    }
    return S_OK;
  } catch (const CAtlException& e) {
    out.Empty();
    return e.m_hr;
  }
}

HRESULT ShdGetGlobalEventId(REFGUID name, GUID* eventId) {
  if (!eventId || name.IsNull()) return E_INVALIDARG;
  *eventId = name;
  return S_OK;
}

HRESULT ShdGetTagItemTexts(IPropertyCollection* tag, CStringW& title, CStringW& key) {
  title.Empty();
  key.Empty();
  if (!tag) return E_INVALIDARG;
  try {
    CComBSTR text;
    if (tag->GetString(TAG_FIELD_TITLE, &text)) title.SetString(text.m_str, static_cast<int32_t>(text.Length()));
    CComBSTR keyText;
    if (tag->GetString(TAG_FIELD_KEY, &keyText)) key.SetString(keyText.m_str, static_cast<int32_t>(keyText.Length()));
    return S_OK;
  } catch (const CAtlException& e) {
    title.Empty();
    key.Empty();
    return e.m_hr;
  }
}

namespace {
void ReadEntryText(IVaultCrypto* crypto, IPropertyCollection* entry, DWORD field, CStringW& out) {
  out.Empty();
  if (entry->GetValueType(field) == FW_TYPE_STRING) {
    CComBSTR text;
    if (entry->GetString(field, &text)) out.SetString(text.m_str, static_cast<int32_t>(text.Length()));
    return;
  }
  if (!crypto) return;
  CComPtr<IByteBuffer> sealed = CreateByteBuffer();
  if (sealed && entry->GetBinary(field, sealed)) ShdDecryptText(crypto, sealed->GetData(), sealed->GetSize(), out);
}
}  // namespace

HRESULT ShdGetIdentityDisplayName(IVaultCrypto* crypto, IPropertyCollection* identity, CStringW& name) {
  name.Empty();
  if (!identity) return E_INVALIDARG;
  try {
    ReadEntryText(crypto, identity, SHD_FIELD_ENTRY_TITLE, name);
    return S_OK;
  } catch (const CAtlException& e) {
    name.Empty();
    return e.m_hr;
  }
}

HRESULT ShdGetCardTexts(IVaultCrypto* crypto, IPropertyCollection* card, CStringW& type, CStringW& title,
                        CStringW& number) {
  type.Empty();
  title.Empty();
  number.Empty();
  if (!card) return E_INVALIDARG;
  try {
    ReadEntryText(crypto, card, SHD_CARD_FIELD_TYPE, type);
    ReadEntryText(crypto, card, SHD_FIELD_ENTRY_TITLE, title);
    ReadEntryText(crypto, card, SHD_CARD_FIELD_NUMBER, number);
    return S_OK;
  } catch (const CAtlException& e) {
    type.Empty();
    title.Empty();
    number.Empty();
    return e.m_hr;
  }
}

HRESULT ShdGetLinkedIdentity(IPropertyCollection* card, CStringW& identityId) {
  identityId.Empty();
  if (!card) return E_INVALIDARG;
  try {
    ReadEntryText(nullptr, card, SHD_FIELD_LINKED_ENTRY, identityId);
    return identityId.IsEmpty() ? S_FALSE : S_OK;
  } catch (const CAtlException& e) {
    identityId.Empty();
    return e.m_hr;
  }
}
