/*
 * Seals and opens blobs with AES-256-GCM through OpenSSL, using keys borrowed from CVaultKeyAgent.
 * Encrypt tries the vault key and then the session key, and Seal writes the chosen kind and id
 * into the blob's header. Decrypt reads that header back through ReadSealedHeader, asks the agent
 * for exactly that key and hands the blob to Open. The cipher work runs inside the agent's UseKey
 * callback, so the key is used in place under the agent's lock. An object must be initialised
 * before either direction works.
 */
#include "platform/services/VaultCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/corelib/LibraryObject.h"
#include "platform/corelib/ObjectFactory.h"
#include "platform/win32/SecureWipe.h"

namespace {

constexpr BYTE kFormatVersion = 1;

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Seals into `out` with one key; false on any library failure.
bool Seal(VaultKeyKind kind, const GUID& keyId, const uint8_t* key, const BYTE* plain, DWORD size,
          std::vector<BYTE>& out) {
  // One allocation holds the whole blob. For 10 plain bytes it is 56 long: header at 0, nonce at
  // 18, cipher text at 30, tag at 40.
  out.assign(static_cast<size_t>(size) + kSealedOverheadBytes, 0);
  out[0] = kFormatVersion;
  out[1] = static_cast<BYTE>(kind);
  GuidToBytes(keyId, out.data() + 2);
  BYTE* nonce = out.data() + kSealedHeaderBytes;
  BYTE* cipher = nonce + kSealedNonceBytes;
  BYTE* tag = cipher + size;
  // GCM breaks down if a nonce repeats under the same key, so each blob draws a fresh random one.
  if (RAND_bytes(nonce, kSealedNonceBytes) != 1) return false;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The cipher is chosen first and the nonce length set next, and only then are key and nonce
  // given, as the length must be known by then. The update without an output buffer feeds the
  // header in as authenticated data.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kSealedNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), kSealedHeaderBytes) != 1)
    return false;
  if (size && EVP_EncryptUpdate(ctx.get(), cipher, &len, plain, static_cast<int>(size)) != 1) return false;
  // GCM's final step writes no further bytes, but the tag can be fetched only after it.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + size, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kSealedTagBytes, tag) != 1)
    return false;
  return true;
}

// Opens a blob whose header was checked; the plain text is wiped again when the tag fails.
bool Open(const uint8_t* key, const BYTE* sealed, DWORD size, BYTE* plain) {
  const DWORD plainSize = SealedPlainSize(size);
  const BYTE* nonce = sealed + kSealedHeaderBytes;
  const BYTE* cipher = nonce + kSealedNonceBytes;
  BYTE tag[kSealedTagBytes];
  // Copied out because the control call below takes a non-const pointer.
  std::memcpy(tag, cipher + plainSize, kSealedTagBytes);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kSealedNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, sealed, kSealedHeaderBytes) == 1;
  if (ok && plainSize) ok = EVP_DecryptUpdate(ctx.get(), plain, &len, cipher, static_cast<int>(plainSize)) == 1;
  // The expected tag has to be set before the final call, which is where it is compared.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kSealedTagBytes, tag) == 1;
  BYTE tail[16];
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), tail, &len) == 1;
  // GCM hands out plain text before the tag is checked, so bytes from a blob that fails are
  // already in the caller's buffer.
  if (!ok) SecureWipe(plain, plainSize);
  return ok;
}

class CVaultCrypto : public CLibraryObject<IVaultCrypto> {
 public:
  HRESULT Initialize(DWORD mode) override {
    if (mode != 0) return E_INVALIDARG;
    initialised_ = true;
    return S_OK;
  }

  HRESULT Encrypt(const BYTE* plain, DWORD size, IByteBuffer* out) override {
    if (!out || (!plain && size)) return E_INVALIDARG;
    if (!initialised_) return E_UNEXPECTED;
    // Subtracting from the limit avoids the overflow that adding the overhead to `size` could
    // cause.
    if (size > kMaxByteBufferSize - kSealedOverheadBytes) return E_INVALIDARG;
    std::vector<BYTE> sealed;
    bool made = false;
    // The callback answers true even when sealing fails, so false means only that no such key is
    // published. `made` carries the real result; otherwise a cipher failure with the vault key
    // would fall through to the session key.
    auto seal = [&](VaultKeyKind kind) {
      return CVaultKeyAgent::UseKey(kind, nullptr, [&](const GUID& id, const uint8_t* key) {
        made = Seal(kind, id, key, plain, size, sealed);
        return true;
      });
    };
    // The unlocked vault's key; before log-in only the session key is there (vault passwords).
    if (!seal(VaultKeyKind::Vault) && !seal(VaultKeyKind::Session)) return NTE_NO_KEY;
    if (!made) return E_FAIL;
    return out->Assign(sealed.data(), static_cast<DWORD>(sealed.size())) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Decrypt(const BYTE* sealed, DWORD size, BYTE* plain, DWORD capacity, DWORD* written) override {
    if (!sealed || !written || (!plain && capacity)) return E_INVALIDARG;
    *written = 0;
    if (!initialised_) return E_UNEXPECTED;
    VaultKeyKind kind;
    GUID keyId;
    if (!ReadSealedHeader(sealed, size, &kind, &keyId)) return NTE_BAD_DATA;
    const DWORD plainSize = SealedPlainSize(size);
    if (capacity < plainSize) return E_INVALIDARG;
    bool opened = false;
    // As in Encrypt, the callback's answer and the cipher's result are kept apart: a missing key
    // gives NTE_BAD_KEY, a failed authentication NTE_BAD_DATA.
    if (!CVaultKeyAgent::UseKey(kind, &keyId, [&](const GUID&, const uint8_t* key) {
          opened = Open(key, sealed, size, plain);
          return true;
        }))
      return NTE_BAD_KEY;
    if (!opened) return NTE_BAD_DATA;
    *written = plainSize;
    return S_OK;
  }

 private:
  std::atomic<bool> initialised_{false};
};

}  // namespace

bool ReadSealedHeader(const BYTE* sealed, DWORD size, VaultKeyKind* kind, GUID* keyId) {
  if (!sealed || size < kSealedOverheadBytes || sealed[0] != kFormatVersion) return false;
  // Other kinds are refused here because the agent's slot lookup treats whatever is not Session as
  // Vault.
  if (sealed[1] != static_cast<BYTE>(VaultKeyKind::Session) && sealed[1] != static_cast<BYTE>(VaultKeyKind::Vault))
    return false;
  if (kind) *kind = static_cast<VaultKeyKind>(sealed[1]);
  if (keyId) *keyId = GuidFromBytes(sealed + 2);
  return true;
}

CComPtr<IVaultCrypto> CreateVaultCrypto() {
  CComPtr<CVaultCrypto> crypto = MakeLibraryObject<CVaultCrypto>();
  return CComPtr<IVaultCrypto>(crypto.Get());
}

void RegisterVaultCryptoClass() {
  RegisterFrameworkClass(CLSID_VaultCrypto, [](REFIID iid, void** out) -> HRESULT {
    CComPtr<IVaultCrypto> crypto = CreateVaultCrypto();
    if (!crypto) return FW_E_OUTOFMEMORY;
    return crypto->QueryInterface(iid, out);
  });
}
