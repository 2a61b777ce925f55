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
