// The shared-objects library's (zuShdObj.dll) vault crypto object: AES-256-GCM sealing of protected
// vault fields and of vault passwords, with the keys the vault service lends to the session
// (VaultKeyAgent.h). There is no built-in key: with no key published nothing is sealed or opened.
//
// A sealed blob: version (1) | key kind | key id (16) | nonce (12) | cipher text | tag (16); the
// first 18 bytes are authenticated with it, so a blob opens only with the very key it was made with.
// Texts are sealed as their UTF-16LE code units.
#pragma once

#include "platform/corelib/ByteBuffer.h"
#include "platform/corelib/FrameworkCodes.h"
#include "platform/services/VaultKeyAgent.h"

constexpr CLSID CLSID_VaultCrypto = MakeGuid("30489F0D-226E-4CDA-9493-D8419FE1E42E");

// The platform's crypto codes.
constexpr HRESULT NTE_BAD_DATA = MakeHr(0x80090005);  // not a sealed blob, or it fails authentication
constexpr HRESULT NTE_BAD_KEY = MakeHr(0x80090003);   // sealed with a key that is not available
constexpr HRESULT NTE_NO_KEY = MakeHr(0x8009000D);    // no key published: nothing can be sealed

constexpr DWORD kSealedHeaderBytes = 18;
constexpr DWORD kSealedNonceBytes = 12;
constexpr DWORD kSealedTagBytes = 16;
constexpr DWORD kSealedOverheadBytes = kSealedHeaderBytes + kSealedNonceBytes + kSealedTagBytes;

struct IVaultCrypto : IFrameworkObject {
  static constexpr IID iid = MakeGuid("7785ECF5-B948-4232-93A7-4F7FB9D668D1");
  // Mode 0: seal with the unlocked vault's data key, else with the session key. E_INVALIDARG for
  // another mode. Sealing and opening before Initialize give E_UNEXPECTED.
  virtual HRESULT Initialize(DWORD mode) = 0;
  // Seals `size` bytes into `out` (replacing its content). NTE_NO_KEY when no key is published.
  virtual HRESULT Encrypt(const BYTE* plain, DWORD size, IByteBuffer* out) = 0;
  // Opens a blob into `plain` (`capacity` bytes, at least SealedPlainSize); *written = plain bytes.
  // NTE_BAD_DATA for a damaged or foreign blob, NTE_BAD_KEY when its key is not published; on any
  // failure nothing of the plain text is left in `plain`.
  virtual HRESULT Decrypt(const BYTE* sealed, DWORD size, BYTE* plain, DWORD capacity, DWORD* written) = 0;
};

// Plain bytes in a blob of `sealedSize` bytes; 0 when it is too short to be one.
constexpr DWORD SealedPlainSize(DWORD sealedSize) {
  return sealedSize < kSealedOverheadBytes ? 0 : sealedSize - kSealedOverheadBytes;
}
// The key kind and id a blob names; false when it is not a blob of this format.
bool ReadSealedHeader(const BYTE* sealed, DWORD size, VaultKeyKind* kind, GUID* keyId);

// A new crypto object, not yet initialised; null when memory runs out.
CComPtr<IVaultCrypto> CreateVaultCrypto();
// Makes the class available through the core library's object factory (CLSID_VaultCrypto).
void RegisterVaultCryptoClass();
