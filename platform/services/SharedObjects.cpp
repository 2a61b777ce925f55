/*
 * Moves texts between the string class and sealed blobs, and reads the texts and flags of entries
 * out of property collections. Sealing goes through ShdEncryptText to the crypto object; opening
 * goes through ShdDecryptText, which checks the blob's size before it asks the string for a block
 * to decrypt into. The entry readers share ReadEntryText, which chooses between plain and sealed
 * by the type stored for the field. Functions that fill several strings leave them all empty on
 * failure, and a CAtlException raised while text is copied comes back as its HRESULT.
 */
#include "platform/services/SharedObjects.h"

#include <string>

#include "platform/win32/SecureWipe.h"

HRESULT ShdEncryptText(IVaultCrypto* crypto, const char16_t* text, IByteBuffer* out) {
  if (!crypto || !text || !out) return E_INVALIDARG;
  const size_t chars = std::char_traits<char16_t>::length(text);
  // Compared in code units, before the multiplication below, so the byte count stays within the
  // buffer limit when it is cast to DWORD.
  if (chars > kMaxByteBufferSize / sizeof(char16_t)) return E_INVALIDARG;
  return crypto->Encrypt(reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(chars * sizeof(char16_t)), out);
}

HRESULT ShdEncryptTextToSecureBuffer(IVaultCrypto* crypto, const char16_t* text, ISecureBuffer* out) {
  if (!crypto || !text || !out) return E_INVALIDARG;
  // The intermediate buffer only ever receives sealed bytes, so it needs no wiping.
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
  // SealedPlainSize answers 0 both for a blob that is too short and for a sealed empty text, so
  // the size is tested as well. With 46 bytes of overhead, 56 bytes hold 5 code units, 46 hold an
  // empty text, and 49 are refused because 3 bytes are no whole number of units.
  if (size < kSealedOverheadBytes || plainBytes % sizeof(char16_t) != 0) return NTE_BAD_DATA;
  const int32_t chars = static_cast<int32_t>(plainBytes / sizeof(char16_t));
  try {
    // Opened straight into the caller's block: no other copy of the text is made.
    char16_t* buffer = out.GetBufferSetLength(chars);
    DWORD written = 0;
    HRESULT hr = crypto->Decrypt(sealed, size, reinterpret_cast<BYTE*>(buffer), plainBytes, &written);
    if (FAILED(hr) || written != plainBytes) {
      // Wiped before Empty, because the pointer belongs to the string's block and must not be used
      // once the string lets go of it.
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

// Both texts or neither: when copying the key throws, the title already read is emptied too.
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

// One text field of an entry: opened when it is sealed, else read as text.
HRESULT ReadEntryText(IVaultCrypto* crypto, IPropertyCollection* entry, DWORD field, CStringW& out) {
  out.Empty();
  if (!entry) return E_INVALIDARG;
  try {
    // A missing field is a success with empty text, so callers can't tell it from a stored empty
    // one.
    if (!entry->HasKey(field)) return S_OK;
    if (entry->GetValueType(field) == FW_TYPE_BINARY) {
      if (!crypto) return E_FAIL;
      CComPtr<IByteBuffer> sealed = CreateByteBuffer();
      if (!sealed) return E_OUTOFMEMORY;
      if (!entry->GetBinary(field, sealed)) return E_FAIL;
      return ShdDecryptText(crypto, sealed->GetData(), sealed->GetSize(), out);
    }
    CComBSTR text;
    if (!entry->GetString(field, &text)) return E_FAIL;
    out.SetString(text.m_str, static_cast<int32_t>(text.Length()));
    // The text may be a secret, so the intermediate copy is wiped once `out` has it.
    SecureWipe(text.m_str, text.Length() * sizeof(char16_t));
    return S_OK;
  } catch (const CAtlException& e) {
    out.Empty();
    return e.m_hr;
  }
}

}  // namespace

HRESULT ShdGetIdentityDisplayName(IVaultCrypto* crypto, IPropertyCollection* identity, CStringW& name) {
  return ReadEntryText(crypto, identity, SHD_FIELD_ENTRY_TITLE, name);
}

HRESULT ShdGetCardTexts(IVaultCrypto* crypto, IPropertyCollection* card, CStringW& type, CStringW& title,
                        CStringW& number) {
  // ReadEntryText empties only the string it is given, and a failure on the type skips the other
  // two reads, so old texts are cleared here first.
  title.Empty();
  number.Empty();
  HRESULT hr = ReadEntryText(crypto, card, SHD_CARD_FIELD_TYPE, type);
  if (SUCCEEDED(hr)) hr = ReadEntryText(crypto, card, SHD_FIELD_ENTRY_TITLE, title);
  if (SUCCEEDED(hr)) hr = ReadEntryText(crypto, card, SHD_CARD_FIELD_NUMBER, number);
  if (FAILED(hr)) {
    type.Empty();
    title.Empty();
    number.Empty();
  }
  return hr;
}

HRESULT ShdGetLinkedIdentity(IPropertyCollection* card, CStringW& identityId) {
  // No crypto object is passed, so an id stored sealed gives E_FAIL instead of being opened.
  const HRESULT hr = ReadEntryText(nullptr, card, SHD_FIELD_LINKED_ENTRY, identityId);
  if (FAILED(hr)) return hr;
  // S_FALSE passes SUCCEEDED, so a caller must test for S_OK or look at the string to know that
  // there is a link.
  return identityId.IsEmpty() ? S_FALSE : S_OK;
}

HRESULT ShdGetIdentityGender(IPropertyCollection* identity, bool* flagSet) {
  if (!identity || !flagSet) return E_INVALIDARG;
  *flagSet = false;
  BYTE value = 0;
  if (!identity->HasKey(SHD_IDENTITY_FIELD_GENDER) || !identity->GetBool(SHD_IDENTITY_FIELD_GENDER, &value))
    return E_FAIL;
  *flagSet = value != 0;
  return S_OK;
}

HRESULT ShdGetIdentityPrefix(IVaultCrypto* crypto, IPropertyCollection* identity, CStringW& optionText,
                             CStringW& region) {
  // Cleared up front because a failed prefix read returns before the region is touched.
  region.Empty();
  HRESULT hr = ReadEntryText(crypto, identity, SHD_IDENTITY_FIELD_PREFIX, optionText);
  if (FAILED(hr)) return hr;
  hr = ReadEntryText(crypto, identity, SHD_FIELD_REGION, region);
  if (FAILED(hr)) optionText.Empty();
  return hr;
}
