/*
 * Runs the vault service: it keeps profiles and their records in a store and answers commands that
 * arrive over a channel named after the session. A command passes through Handle and Dispatch to
 * its handler, while the host's own calls mostly go through Changing; both work under one lock,
 * collect notices and announce them after the lock is released. Each vault has a random data key,
 * stored only wrapped by a key derived from the password. Opening a vault unwraps that key and
 * publishes it to the key agent; locking or closing withdraws it. Start has to succeed before
 * commands or profile calls are served.
 */
#include "platform/services/VaultService.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/win32/Clock.h"
#include "platform/services/CommandChannel.h"
#include "platform/win32/Format.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/FrameworkString.h"
#include "platform/services/GlobalEvents.h"
#include "platform/corelib/ObjectList.h"
#include "platform/win32/PathMap.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/SecureWipe.h"
#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/services/SharedObjects.h"
#include "platform/win32/TextConvert.h"
#include "platform/win32/UrlAuthority.h"
#include "platform/services/VaultCrypto.h"
#include "platform/services/VaultKeyAgent.h"
#include "platform/services/VaultRecordCodec.h"
#include "platform/services/VaultStateNotifier.h"
#include "platform/services/VaultStateWatcher.h"
#include "platform/services/VaultStore.h"

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kWrapNonceBytes = 12;
constexpr size_t kWrapTagBytes = 16;
// A wrapped key is laid out as nonce, encrypted key, tag. With a 32-byte key that is 12 + 32 + 16
// = 60 bytes, and CheckPassword refuses any other size.
constexpr size_t kWrappedKeyBytes = kWrapNonceBytes + kVaultKeyBytes + kWrapTagBytes;
// Applied twice: Start refuses a configuration below it, and CheckPassword refuses a stored
// profile below it.
constexpr uint32_t kMinKdfIterations = 1000;
constexpr HRESULT HR_NOT_FOUND = MakeHr(0x80070490);       // ERROR_NOT_FOUND
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);  // ERROR_FILE_NOT_FOUND
constexpr HRESULT HR_INVALID_DATA = MakeHr(0x8007000D);    // ERROR_INVALID_DATA
// The number is the list the order belongs to: list 5 is kept under "sort.5".
constexpr char16_t kSortOptionFormat[] = u"sort.%lu";
const std::u16string kServiceWide;  // options that belong to no vault

// Bytes that held a secret; wiped when they go.
class CSecretBytes {
 public:
  explicit CSecretBytes(size_t size = 0) : bytes_(size, 0) {}
  ~CSecretBytes() { SecureWipe(bytes_); }
  // Copying is ruled out so that a secret does not spread into buffers with lives of their own.
  CSecretBytes(const CSecretBytes&) = delete;
  CSecretBytes& operator=(const CSecretBytes&) = delete;
  BYTE* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  // Call this before the secret is written. Growing may move the bytes to new storage, and the
  // destructor wipes only the storage held at the end.
  void resize(size_t n) { bytes_.resize(n, 0); }

 private:
  std::vector<BYTE> bytes_;
};

bool RandomBytes(BYTE* out, size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

std::u16string NewIdText() {
  BYTE bytes[16];
  // Without random bytes the result is an empty text, which callers must treat as failure.
  if (!RandomBytes(bytes, sizeof bytes)) return {};
  GUID id = GuidFromBytes(bytes);
  // These two lines set the version 4 and variant bits of a random GUID: Data3 0xABCD becomes
  // 0x4BCD, and a first Data4 byte of 0xFF becomes 0xBF. The other 122 bits stay random.
  id.Data3 = static_cast<uint16_t>((id.Data3 & 0x0FFF) | 0x4000);
  id.Data4[0] = static_cast<uint8_t>((id.Data4[0] & 0x3F) | 0x80);
  return GuidToRegistryString(id);
}

// PBKDF2-HMAC-SHA256 over the password's UTF-16LE code units.
bool DeriveKey(const char16_t* password, size_t chars, const std::vector<BYTE>& salt, uint32_t iterations, BYTE* key) {
  // The length is passed in bytes, two per unit, so 8 characters count as 16. Salt and iteration
  // count are stored with the profile, because the same key comes out only if all inputs are the
  // same.
  return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password), static_cast<int>(chars * sizeof(char16_t)),
                           salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(kVaultKeyBytes), key) == 1;
}

// Authenticated together with the wrapped key, which ties that key to its profile: moved to
// another profile's row it no longer opens, even with the right password. The id must be the
// stored text exactly, letter case included.
std::string WrapContext(const std::u16string& profileId) { return "KVLT-DATA-KEY:" + Utf16ToUtf8(profileId); }

// Writes nonce, ciphertext and tag into `out`, in that order. The nonce is drawn anew for each
// call, because GCM must not see the same nonce twice under one key.
bool GcmSeal(const BYTE* key, const std::string& aad, const BYTE* plain, size_t size, std::vector<BYTE>& out) {
  out.assign(kWrapNonceBytes + size + kWrapTagBytes, 0);
  if (!RandomBytes(out.data(), kWrapNonceBytes)) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The first update has no output buffer, which is how OpenSSL takes data that is authenticated
  // but not encrypted. The tag can be fetched only after the final step; it lands at offset 12 +
  // size.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const BYTE*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx, out.data() + kWrapNonceBytes, &len, plain, static_cast<int>(size)) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + kWrapNonceBytes + size, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kWrapTagBytes, out.data() + kWrapNonceBytes + size) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool GcmOpen(const BYTE* key, const std::string& aad, const std::vector<BYTE>& sealed, BYTE* plain, size_t size) {
  // The exact size is required before any offset into `sealed` is used, so the nonce, the text and
  // the tag are known to be there.
  if (sealed.size() != kWrapNonceBytes + size + kWrapTagBytes) return false;
  BYTE tag[kWrapTagBytes];
  std::memcpy(tag, sealed.data() + kWrapNonceBytes + size, kWrapTagBytes);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  BYTE tail[16];
  // The expected tag has to be set before the final step, since that step compares it. GCM has no
  // padding, so `tail` receives nothing.
  bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const BYTE*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, plain, &len, sealed.data() + kWrapNonceBytes, static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kWrapTagBytes, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx, tail, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The update has already written plaintext before the tag was checked. On failure it is wiped,
  // so the caller never keeps unauthenticated bytes.
  if (!ok) SecureWipe(plain, size);
  return ok;
}

// "https://user@www.Example.com:8443/x" -> "example.com", split as a browser splits it: the host of
// "https://evil.test\@bank.example/" is evil.test. A stored address without a scheme
// ("bank.example/login") names its host first.
std::u16string HostOf(std::u16string_view url) {
  UrlAuthorityParts parts;
  if ((!SplitUrlAuthority(url, &parts) || !parts.hasAuthority) &&
      !SplitUrlAuthority(u"http://" + std::u16string(url), &parts))
    return {};
  std::u16string lower = AsciiLower(parts.host);
  if (lower.rfind(u"www.", 0) == 0) lower.erase(0, 4);
  return lower;
}

// A login fits its own host and the hosts below it, but not the reverse. For the login
// "example.com", the page "login.example.com" has a dot at index 17 - 11 - 1 = 5 and matches;
// "notexample.com" has a "t" at index 2 and does not.
bool HostMatches(const std::u16string& pageHost, const std::u16string& loginHost) {
  // Two empty hosts would otherwise be equal, and a login without an address would fit a page
  // whose address cannot be split.
  if (pageHost.empty() || loginHost.empty()) return false;
  if (pageHost == loginHost) return true;
  return pageHost.size() > loginHost.size() &&
         pageHost.compare(pageHost.size() - loginHost.size(), loginHost.size(), loginHost) == 0 &&
         pageHost[pageHost.size() - loginHost.size() - 1] == u'.';
}

// Tells a missing field (no value) from an empty one (empty text). Callers that treat both alike
// add value_or.
std::optional<std::u16string> TextField(IPropertyCollection* record, DWORD key) {
  CComBSTR text;
  if (!record || !record->GetString(key, &text)) return std::nullopt;
  return text.ToString();
}

// True also proves that `record` is not null, and callers rely on that when they use the payload
// right after it.
bool DwordField(IPropertyCollection* record, DWORD key, DWORD* value) { return record && record->GetDword(key, value); }

CComPtr<IPropertyCollection> CollectionOf(IFrameworkObject* object) { return QueryAs<IPropertyCollection>(object); }

// The classes whose entries are property collections with an id. Site lists hold bare texts and go
// through calls of their own, so a new class has to be added to one of the two tests to be served.
bool IsRecordClass(DWORD cls) {
  switch (cls) {
    case VAULT_CLASS_LOGINS:
    case VAULT_CLASS_IDENTITIES:
    case VAULT_CLASS_ADDRESSES:
    case VAULT_CLASS_WALLET4:
    case VAULT_CLASS_FOLDERS:
    case VAULT_CLASS_NOTES:
    case VAULT_CLASS_WALLET13:
    case VAULT_CLASS_TAGS:
      return true;
    default:
      return false;
  }
}
bool IsSiteList(DWORD cls) { return cls >= VAULT_CLASS_SITELIST0 && cls <= VAULT_CLASS_SITELIST2; }

// An empty result means the encoding failed. Stored as it is, it does not decode, and
// ValidatePolicy then falls back to the built-in minimums.
std::vector<BYTE> EncodePolicy(const VaultPasswordPolicy& p) {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  std::vector<BYTE> bytes;
  if (c && c->SetDword(POLICY_KEY_MIN_LENGTH, p.minLength) && c->SetDword(POLICY_KEY_MIN_DIGITS, p.minDigits) &&
      c->SetDword(POLICY_KEY_MIN_UPPER, p.minUpper) && c->SetDword(POLICY_KEY_MIN_LOWER, p.minLower) &&
      c->SetDword(POLICY_KEY_MIN_SPECIAL, p.minSpecial))
    EncodeVaultRecord(c, &bytes);
  return bytes;
}

std::vector<BYTE> DefaultProfileSettings() {
  CComPtr<IPropertyCollection> c = CreatePropertyCollection();
  std::vector<BYTE> bytes;
  if (!c) return bytes;
  // Of these flags 2000, 2002, 2005 and 2006 start as true and the others as false. The override
  // key is skipped because it holds a number, which is set below.
  for (DWORD key = 2000; key <= 2007; ++key)
    if (key != PROFILE_KEY_OVERRIDE) c->SetBool(key, key == 2000 || key == 2002 || key == 2005 || key == 2006);
  c->SetBool(9000, true);
  c->SetDword(PROFILE_KEY_OVERRIDE, 0);
  c->SetDword(PROFILE_KEY_REPROMPT, 0);
  EncodeVaultRecord(c, &bytes);
  return bytes;
}

// The keys SaveProfileInfo may write. Others in its payload, such as the id or the name, are
// ignored, so a client can send back a whole profile object.
bool IsProfileSettingKey(DWORD key) {
  return (key >= 2000 && key <= 2007) || key == 9000 || key == PROFILE_KEY_REPROMPT;
}

// What a change told its subscribers: the data classes saved or deleted into (the vault-change
// event's payload keys) and whether a vault was opened, locked or closed.
struct PendingNotices {
  // Each class stands here at most once, because NoteChange skips one that is already listed.
  std::vector<DWORD> classes;
  bool state = false;
  DWORD profileState = PROFILE_STATE_LOGGED_OUT;  // after the change, for the vault-state watchers
  DWORD profileKind = 0;                          // the open vault's kind; 0 without one
};

// Runs with no lock of the service held: the state listeners are called on this thread and may
// send commands at once.
void Announce(const PendingNotices& notices) {
  if (!notices.classes.empty()) {
    GUID eventId{};
    CComPtr<IPropertyCollection> payload = CreatePropertyCollection();
    bool filled = payload != nullptr;
    // The payload has one true entry per class, keyed by the class number. If an entry cannot be
    // set the event is not raised, so subscribers never get a partial list.
    for (DWORD cls : notices.classes) filled = filled && payload->SetBool(cls, true);
    if (filled && SUCCEEDED(ShdGetGlobalEventId(kVaultChangeEventName, &eventId))) {
      RaiseGlobalEvent(eventId, payload);
    }
  }
  // Data changes are announced before the change of state, so a save and a logout from one batch
  // arrive in that order.
  if (notices.state) {
    NotifyVaultStateChanged();
    SignalVaultStateWatchers(notices.profileState, notices.profileKind);
  }
}

}  // namespace

// The service's state, held through a shared pointer so that a command in flight keeps it alive.
// The handlers expect the caller to hold `lock`; Handle takes it for them.
struct CVaultService::Core {
  // Not recursive: code that runs under it must not call the service's public methods, which take
  // it again.
  mutable std::mutex lock;
  VaultServiceConfig config;
  std::u16string modulePath;
  std::u16string channel;
  std::unique_ptr<CVaultStore> store;
  bool running = false;
  GUID sessionKeyId{};
  // The id of the vault that is open or locked; empty means none. `locked` has meaning only while
  // this is set.
  std::u16string openProfile;
  bool locked = false;
  CComPtr<IVaultCrypto> crypto;
  VaultAccountInfo account;
  bool syncNeeded = false;
  std::vector<VaultLaunchRequest> launches;
  DWORD damaged = 0;
  // What has changed since the last TakePending. During a batch it keeps growing and is handed out
  // only after the commit.
  PendingNotices pending;
  bool inBatch = false;

  // ---- notices, caller holds the lock ----
  void NoteChange(DWORD cls) {
    for (DWORD noted : pending.classes)
      if (noted == cls) return;
    pending.classes.push_back(cls);
  }
  void NoteStateChange() { pending.state = true; }
  // A batch tells nothing until it is committed.
  PendingNotices TakePending() {
    // Returns an empty set but leaves `pending` as it is, so nothing noted in the batch is lost.
    if (inBatch) return PendingNotices{};
    pending.profileState = openProfile.empty() ? PROFILE_STATE_LOGGED_OUT
                           : locked            ? PROFILE_STATE_LOCKED
                                               : PROFILE_STATE_LOGGED_IN;
    // The store is asked for the kind only when a state change is to be told and a vault is open.
    // Stop relies on this: it has closed the vault and released the store by the time it gets
    // here.
    if (pending.state && !openProfile.empty()) {
      const std::optional<VaultProfileRow> row = FindProfile(openProfile);
      pending.profileKind = row ? row->kind : 0;
    }
    return std::exchange(pending, {});
  }

  // ---- state, caller holds the lock ----
  std::optional<VaultProfileRow> FindProfile(const std::u16string& id) {
    // An empty id selects the first profile the store lists. LoginProfile uses that for a payload
    // without an id; callers that need a named vault must refuse an empty id themselves.
    std::vector<VaultProfileRow> rows;
    if (!store || !store->ListProfiles(&rows)) return std::nullopt;
    for (auto& row : rows)
      if (id.empty() || EqualsIgnoreAsciiCase(row.id, id)) return std::move(row);
    return std::nullopt;
  }
  // Only one vault can be open at a time, so every other id counts as logged out.
  DWORD StateOf(const std::u16string& id) const {
    if (openProfile.empty() || !EqualsIgnoreAsciiCase(openProfile, id)) return PROFILE_STATE_LOGGED_OUT;
    return locked ? PROFILE_STATE_LOCKED : PROFILE_STATE_LOGGED_IN;
  }
  // False for a locked vault too, so data commands are refused in that state while its id is still
  // remembered.
  bool IsOpen() const { return running && !openProfile.empty() && !locked; }
  // The key agent knows a vault's key by the profile id itself, read as a GUID.
  GUID OpenKeyId() const { return ParseGuid(openProfile).value_or(GUID{}); }

  void CloseVault() {
    if (!openProfile.empty()) {
      // The key is withdrawn before the id is cleared, because OpenKeyId reads the id from
      // `openProfile`.
      CVaultKeyAgent::Withdraw(VaultKeyKind::Vault, OpenKeyId());
      NoteStateChange();
    }
    openProfile.clear();
    locked = false;
  }

  HRESULT CheckPassword(const VaultProfileRow& row, const char16_t* password, size_t chars, BYTE* dataKey) {
    // These sizes are checked before deriving, so a damaged row is reported as invalid data and
    // not as a wrong password.
    if (row.kdfSalt.size() != kSaltBytes || row.kdfIterations < kMinKdfIterations ||
        row.wrappedKey.size() != kWrappedKeyBytes)
      return HR_INVALID_DATA;
    CSecretBytes derived(kVaultKeyBytes);
    if (!DeriveKey(password, chars, row.kdfSalt, row.kdfIterations, derived.data())) return E_FAIL;
    // No hash of the password is stored. A wrong password derives a wrong key, the tag does not
    // match and the answer is PS_S_DECLINED; a changed byte in the wrapped key looks the same.
    return GcmOpen(derived.data(), WrapContext(row.id), row.wrappedKey, dataKey, kVaultKeyBytes) ? S_OK : PS_S_DECLINED;
  }

  HRESULT OpenVault(const std::u16string& id, const char16_t* password, size_t chars) {
    std::optional<VaultProfileRow> row = FindProfile(id);
    if (!row) return HR_FILE_NOT_FOUND;
    CSecretBytes dataKey(kVaultKeyBytes);
    // The password is checked before anything changes, so a failed attempt leaves the vault that
    // was open as it is.
    HRESULT hr = CheckPassword(*row, password, chars, dataKey.data());
    if (hr != S_OK) return hr;
    const std::optional<GUID> keyId = ParseGuid(row->id);
    if (!keyId) return HR_INVALID_DATA;
    // The old vault's key is withdrawn before the new one is published. This also serves for
    // unlocking: the same vault is closed and opened again.
    CloseVault();
    CVaultKeyAgent::Publish(VaultKeyKind::Vault, *keyId, dataKey.data());
    // The id is taken from the row, since the one passed in may be empty or differ in letter case.
    openProfile = row->id;
    locked = false;
    NoteStateChange();
    WriteActiveVaultId(row->id);
    return S_OK;
  }

  // The service keeps the user's active vault where the product's readers look for it.
  void WriteActiveVaultId(const std::u16string& id) {
    // Done on a best-effort basis: without a user SID, or when the settings store fails, the vault
    // still opens and the caller is not told.
    if (config.userSid.empty()) return;
    CComPtr<IComponentFactory> factory;
    CComPtr<ISettingsManager> manager;
    if (SettingsStoreGetFactory(&CLSID_SettingsManager, factory.Put()) != FW_S_OK ||
        factory->CreateObject(ISettingsManager::iid, manager.Out()) < 0 || !manager)
      return;
    std::optional<std::u16string> path = TryFormatWide(u"KPX\\Kivora2\\%s\\Active", config.userSid);
    CComPtr<ISettingsKey> key;
    if (!path || manager->CreateKey(path->c_str(), key.Put()) != FW_S_OK) return;
    // The key is saved only if the value was set, so a failed write does not save an unchanged
    // key.
    if (key->SetString(u"ID", id.c_str()) == FW_S_OK) manager->SaveKey(key);
  }

  // Opens a sealed vault password of a payload; false when it is missing or does not open.
  bool OpenPassword(IPropertyCollection* payload, CSecretBytes& password) {
    CComPtr<IByteBuffer> sealed = CreateByteBuffer();
    if (!payload || !sealed || !payload->GetBinary(PSKEY_PASSWORD, sealed)) return false;
    const DWORD size = sealed->GetSize();
    const DWORD plain = SealedPlainSize(size);
    // Too short a blob has no room for the sealing overhead, and an odd size cannot be UTF-16
    // text. Both are refused before anything is decrypted.
    if (size < kSealedOverheadBytes || plain % 2) return false;
    // The buffer gets its final size while it is still empty, so the password is written once and
    // not moved.
    password.resize(plain);
    DWORD written = 0;
    return crypto->Decrypt(sealed->GetData(), size, password.data(), plain, &written) == S_OK && written == plain;
  }

  // Every protected field must be sealed with the open vault's key.
  bool ProtectedFieldsSealed(IPropertyCollection* record) {
    const GUID vaultKey = OpenKeyId();
    CComPtr<IByteBuffer> bytes = CreateByteBuffer();
    if (!bytes) return false;
    const DWORD count = record->GetCount();
    for (DWORD i = 0; i < count; ++i) {
      DWORD key = 0;
      // Fields that are not protected may hold any type; only protected ones go through the checks
      // below.
      if (!record->GetKeyAt(i, &key) || !IsProtectedVaultField(key)) continue;
      if (record->GetValueType(key) != FW_TYPE_BINARY || !record->GetBinary(key, bytes)) return false;
      VaultKeyKind kind;
      GUID keyId;
      // Only the header is read and nothing is decrypted. It must name a vault key, and the one of
      // the open vault: a field sealed for another vault could not be read back here.
      if (!ReadSealedHeader(bytes->GetData(), bytes->GetSize(), &kind, &keyId) || kind != VaultKeyKind::Vault ||
          keyId != vaultKey)
        return false;
    }
    return true;
  }

  CComPtr<IPropertyCollection> Decode(const VaultItemRow& row) {
    CComPtr<IPropertyCollection> record = DecodeVaultRecord(row.body.data(), row.body.size());
    // Counts failed reads, not records: one damaged row read twice adds 2.
    if (!record) ++damaged;
    return record;
  }

  HRESULT SaveRecord(DWORD cls, IPropertyCollection* item, bool isDefault) {
    if (!ProtectedFieldsSealed(item)) return E_INVALIDARG;
    // Works on a copy, because a missing id is filled in below and the caller's object should not
    // change.
    CComPtr<IPropertyCollection> record = CreatePropertyCollection();
    CComPtr<IPropertyCollectionCopy> copy = QueryAs<IPropertyCollectionCopy>(record.Get());
    if (!record || !copy || !copy->CopyFrom(item)) return E_OUTOFMEMORY;
    std::u16string id = TextField(record, VAULT_FIELD_ID).value_or(u"");
    if (id.empty()) {
      // A record without an id is new and gets a fresh one, so it cannot replace a stored record.
      // With an id, the record of that class and id is looked up.
      id = NewIdText();
      if (id.empty() || !record->SetString(VAULT_FIELD_ID, id.c_str())) return E_FAIL;
    }
    VaultItemRow row;
    row.id = id;
    row.cls = cls;
    row.isDefault = isDefault;
    if (!EncodeVaultRecord(record, &row.body)) return E_INVALIDARG;
    VaultItemRow old;
    bool found = false;
    if (!store->GetItem(openProfile, cls, id, &old, &found)) return PS_E_SAVE_FAILED;
    // Comparing the encoded bytes covers all fields at once. An unchanged record is neither
    // written nor announced.
    if (found && old.body == row.body) return PS_S_DECLINED;  // nothing to save
    if (!store->PutItem(openProfile, row)) return PS_E_SAVE_FAILED;
    // Noted only after the store has accepted the row, so subscribers are not sent to look for a
    // change that failed.
    NoteChange(cls);
    return S_OK;
  }

  // ---- commands ----
  HRESULT Handle(const GUID& command, IFrameworkObject* payloadObject, IFrameworkObject** result) {
    PendingNotices notices;
    HRESULT hr;
    {
      std::lock_guard guard(lock);
      hr = Dispatch(command, payloadObject, result);
      // The notices are taken under the same lock as the change, so the state they report is the
      // one this command left behind.
      notices = TakePending();
    }
    Announce(notices);
    return hr;
  }

  // Caller holds the lock.
  HRESULT Dispatch(const GUID& command, IFrameworkObject* payloadObject, IFrameworkObject** result) {
    if (!running) return RPC_E_DISCONNECTED;
    // Null when the payload is missing or of another kind; the handlers check for that. GETCOUNTS
    // gets the original object, since its payload is a list.
    CComPtr<IPropertyCollection> payload = CollectionOf(payloadObject);
    if (command == CMDID_PROFILESERVER_GETDATA) return GetData(payload, result);
    if (command == CMDID_PROFILESERVER_SAVEDATA) return SaveData(payload);
    if (command == CMDID_PROFILESERVER_DELETEDATA) return DeleteData(payload);
    if (command == CMDID_PROFILESERVER_UPDATELASTUSED) return UpdateLastUsed(payload);
    if (command == CMDID_PROFILESERVER_GETCOUNTS) return GetCounts(payloadObject, result);
    if (command == CMDID_PROFILESERVER_GETVAULTSYNCNEEDED) return syncNeeded ? PS_S_SYNC_NEEDED : S_OK;
    if (command == CMDID_PROFILESERVER_GETPROFILEINFO) return GetProfileInfo(payload, result);
    if (command == CMDID_PROFILESERVER_SAVEPROFILEINFO) return SaveProfileInfo(payload);
    if (command == CMDID_PROFILESERVER_LOGINPROFILE) return LoginProfile(payload);
    if (command == CMDID_PROFILESERVER_VERIFYPASSWORD) return VerifyPassword(payload);
    if (command == CMDID_PROFILESERVER_VALIDATEPASSWORDPOLICY) return ValidatePolicy(payload, result);
    if (command == CMDID_PROFILESERVER_LOGOUTPROFILE) {
      const bool wasOpen = !openProfile.empty();
      CloseVault();
      // S_FALSE tells the caller that there was nothing to close. A locked vault counts as open
      // here.
      return wasOpen ? S_OK : S_FALSE;
    }
    if (command == CMDID_PROFILESERVER_GETDRELMOACCOUNTINFO) return AccountInfo(result);
    if (command == CMDID_PROFILESERVER_LAUNCHKIVORAMAINUI)
      return LaunchMainUi(payload, payloadObject != nullptr, result);
    if (command == CMDID_PROFILESERVER_GETSORTOPTION) return GetSortOption(payload, result);
    if (command == CMDID_PROFILESERVER_SAVESORTOPTION) return SaveSortOption(payload);
    return E_NOTIMPL;
  }

  HRESULT GetData(IPropertyCollection* payload, IFrameworkObject** result) {
    DWORD cls = 0, mode = 0;
    // The arguments are checked before the login state, so a malformed request gets E_INVALIDARG
    // even while no vault is open.
    if (!DwordField(payload, PSKEY_DATACLASS, &cls) || !DwordField(payload, PSKEY_GETMODE, &mode)) return E_INVALIDARG;
    if (!result) return E_POINTER;
    if (!IsOpen()) return PS_E_NOT_LOGGED_IN;
    if (IsSiteList(cls)) {
      // Site lists hold plain texts without ids, defaults or addresses, so the other modes have
      // nothing to select by.
      if (mode != PS_GETMODE_ALL) return E_INVALIDARG;
      std::vector<std::u16string> keys;
      if (!store->ListSiteKeys(openProfile, cls, &keys)) return E_FAIL;
      CComPtr<IObjectList> list = CreateObjectList();
      if (!list) return E_OUTOFMEMORY;
      for (const auto& key : keys) {
        CComPtr<IFrameworkString> text = CreateFrameworkString(key.c_str());
        if (!text || !list->Append(text)) return E_OUTOFMEMORY;
      }
      *result = list.Detach();
      return S_OK;
    }
    if (!IsRecordClass(cls)) return E_INVALIDARG;
    const std::optional<std::u16string> filter = TextField(payload, PSKEY_FILTERTEXT);
    if (mode == PS_GETMODE_BY_ID) {
      if (!filter || filter->empty()) return E_INVALIDARG;
      VaultItemRow row;
      bool found = false;
      // The filter text is the record's id in this mode; in the URL mode below it is the page's
      // address.
      if (!store->GetItem(openProfile, cls, *filter, &row, &found)) return E_FAIL;
      if (!found) return HR_NOT_FOUND;
      CComPtr<IPropertyCollection> record = Decode(row);
      if (!record) return HR_INVALID_DATA;
      *result = record.Detach();
      return S_OK;
    }
    if (mode != PS_GETMODE_ALL && mode != PS_GETMODE_DEFAULTS && mode != PS_GETMODE_BY_URL) return E_INVALIDARG;
    if (mode == PS_GETMODE_BY_URL && (cls != VAULT_CLASS_LOGINS || !filter)) return E_INVALIDARG;
    // Split once, before the loop. An address without a usable host gives an empty text that
    // matches no login, so the answer is an empty list with S_OK.
    const std::u16string pageHost = mode == PS_GETMODE_BY_URL ? HostOf(*filter) : std::u16string();
    std::vector<VaultItemRow> rows;
    if (!store->ListItems(openProfile, cls, &rows)) return E_FAIL;
    CComPtr<IObjectList> list = CreateObjectList();
    if (!list) return E_OUTOFMEMORY;
    for (const VaultItemRow& row : rows) {
      if (mode == PS_GETMODE_DEFAULTS && !row.isDefault) continue;
      // A record that cannot be read back is reported, never left out: a list without it would
      // look complete to the caller.
      CComPtr<IPropertyCollection> record = Decode(row);
      if (!record) return HR_INVALID_DATA;
      if (mode == PS_GETMODE_BY_URL && !HostMatches(pageHost, HostOf(TextField(record, VAULT_FIELD_URL).value_or(u""))))
        continue;
      if (!list->Append(record)) return E_OUTOFMEMORY;
    }
    *result = list.Detach();
    return S_OK;
  }

  HRESULT SaveData(IPropertyCollection* payload) {
    DWORD cls = 0;
    CComPtr<IFrameworkObject> item;
    // The payload can be used without a null check here, because DwordField returned true for it.
    if (!DwordField(payload, PSKEY_DATACLASS, &cls) || !payload->GetObject(PSKEY_ITEM, GUID_NULL, item.Out()))
      return E_INVALIDARG;
    if (!IsOpen()) return PS_E_NOT_LOGGED_IN;
    if (IsSiteList(cls)) {
      CComPtr<IFrameworkString> key = QueryAs<IFrameworkString>(item.Get());
      if (!key || key->GetLength() == 0) return E_INVALIDARG;
      bool added = false;
      if (!store->AddSiteKey(openProfile, cls, key->GetText(), &added)) return PS_E_SAVE_FAILED;
      // Adding a key twice does no harm, but it is answered as declined and not announced.
      if (!added) return PS_S_DECLINED;  // listed already
      NoteChange(cls);
      return S_OK;
    }
    CComPtr<IPropertyCollection> record = CollectionOf(item);
    if (!IsRecordClass(cls) || !record) return E_INVALIDARG;
    return SaveRecord(cls, record, false);
  }

  HRESULT DeleteData(IPropertyCollection* payload) {
    DWORD cls = 0;
    CComPtr<IFrameworkObject> item;
    if (!DwordField(payload, PSKEY_DATACLASS, &cls) || !payload->GetObject(PSKEY_ITEM, GUID_NULL, item.Out()))
      return E_INVALIDARG;
    if (!IsOpen()) return PS_E_NOT_LOGGED_IN;
    bool found = false;
    if (IsSiteList(cls)) {
      CComPtr<IFrameworkString> key = QueryAs<IFrameworkString>(item.Get());
      if (!key) return E_INVALIDARG;
      if (!store->RemoveSiteKey(openProfile, cls, key->GetText(), &found)) return E_FAIL;
      if (!found) return HR_NOT_FOUND;
      NoteChange(cls);
      return S_OK;
    }
    // Only the id field of the item is read, so a client may send a whole record or one that holds
    // nothing but the id.
    const std::optional<std::u16string> id = TextField(CollectionOf(item), VAULT_FIELD_ID);
    if (!IsRecordClass(cls) || !id || id->empty()) return E_INVALIDARG;
    if (!store->DeleteItem(openProfile, cls, *id, &found)) return E_FAIL;
    if (!found) return HR_NOT_FOUND;
    NoteChange(cls);
    return S_OK;
  }

  HRESULT UpdateLastUsed(IPropertyCollection* payload) {
    DWORD cls = 0;
    CComPtr<IFrameworkObject> item;
    if (!DwordField(payload, PSKEY_DATACLASS, &cls) || !payload->GetObject(PSKEY_ITEM, GUID_NULL, item.Out()))
      return E_INVALIDARG;
    if (!IsOpen()) return PS_E_NOT_LOGGED_IN;
    const std::optional<std::u16string> id = TextField(CollectionOf(item), VAULT_FIELD_ID);
    if (!IsRecordClass(cls) || !id || id->empty()) return E_INVALIDARG;
    VaultItemRow row;
    bool found = false;
    if (!store->GetItem(openProfile, cls, *id, &row, &found)) return E_FAIL;
    if (!found) return HR_NOT_FOUND;
    CComPtr<IPropertyCollection> record = Decode(row);
    if (!record) return HR_INVALID_DATA;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG uses = 0;
    // The result is not checked: a record that was never used has no counter, `uses` stays 0 and
    // the count becomes 1.
    record->GetQword(VAULT_FIELD_USE_COUNT, &uses);
    if (!record->SetQword(VAULT_FIELD_LAST_USED, FileTimeToU64(now)) ||
        !record->SetQword(VAULT_FIELD_USE_COUNT, uses + 1) || !EncodeVaultRecord(record, &row.body))
      return E_OUTOFMEMORY;
    // The row that was read is written back with only its body replaced, so its other columns stay
    // as they are. No change is noted, so using a login does not raise the vault-change event.
    return store->PutItem(openProfile, row) ? S_OK : PS_E_SAVE_FAILED;
  }

  HRESULT GetCounts(IFrameworkObject* payloadObject, IFrameworkObject** result) {
    CComPtr<IObjectList> classes = QueryAs<IObjectList>(payloadObject);
    if (!classes) return E_INVALIDARG;
    if (!result) return E_POINTER;
    if (!IsOpen()) return PS_E_NOT_LOGGED_IN;
    CComPtr<IPropertyCollection> counts = CreatePropertyCollection();
    if (!counts) return E_OUTOFMEMORY;
    for (DWORD i = 0; i < classes->GetCount(); ++i) {
      // The count stays 0 for a number that is neither a record class nor a site list, so an
      // unknown class is left out like an empty one. Asked for logins and tags with 3 logins and
      // no tags, the answer has the one entry logins = 3.
      DWORD cls = 0, count = 0;
      if (!classes->GetDword(i, &cls)) return E_INVALIDARG;
      if (IsSiteList(cls)) {
        std::vector<std::u16string> keys;
        if (!store->ListSiteKeys(openProfile, cls, &keys)) return E_FAIL;
        count = static_cast<DWORD>(keys.size());
      } else if (IsRecordClass(cls)) {
        if (!store->CountItems(openProfile, cls, &count)) return E_FAIL;
      }
      // A class with nothing stored has no entry.
      if (count && !counts->SetDword(cls, count)) return E_OUTOFMEMORY;
    }
    *result = counts.Detach();
    return S_OK;
  }

  CComPtr<IPropertyCollection> ProfileObject(const VaultProfileRow& row) {
    // The stored settings form the base, and the id, name, kind and state are set over them, so
    // those come from the row and the live state. Settings that do not decode are replaced by an
    // empty set, and the vault is still listed.
    CComPtr<IPropertyCollection> profile = DecodeVaultRecord(row.settings.data(), row.settings.size());
    if (!profile) profile = CreatePropertyCollection();
    if (!profile || !profile->SetString(PROFILE_KEY_ID, row.id.c_str()) ||
        !profile->SetString(PROFILE_KEY_NAME, row.name.c_str()) || !profile->SetDword(PROFILE_KEY_KIND, row.kind) ||
        !profile->SetDword(PROFILE_KEY_STATE, StateOf(row.id)))
      return {};
    if (!row.account.empty() && !profile->SetString(PROFILE_KEY_ACCOUNT, row.account.c_str())) return {};
    return profile;
  }

  HRESULT GetProfileInfo(IPropertyCollection* payload, IFrameworkObject** result) {
    if (!result) return E_POINTER;
    // Without a payload both flags stay 0 and all vaults are listed. Setting both flags lists all
    // of them as well.
    BYTE online = 0, localOnly = 0;
    if (payload) {
      payload->GetBool(0, &online);
      payload->GetBool(1, &localOnly);
    }
    std::vector<VaultProfileRow> rows;
    if (!store->ListProfiles(&rows)) return E_FAIL;
    CComPtr<IObjectList> list = CreateObjectList();
    if (!list) return E_OUTOFMEMORY;
    for (const auto& row : rows) {
      // The second flag alone asks for the local vaults only.
      if (localOnly && !online && row.kind != PROFILE_KIND_LOCAL) continue;
      CComPtr<IPropertyCollection> profile = ProfileObject(row);
      if (!profile || !list->Append(profile)) return E_OUTOFMEMORY;
    }
    // No matching vault is an error here, not an empty list, so a caller can tell from the code
    // that there is nothing to open.
    if (list->GetCount() == 0) return HR_FILE_NOT_FOUND;
    *result = list.Detach();
    return S_OK;
  }

  HRESULT SaveProfileInfo(IPropertyCollection* payload) {
    CComPtr<IFrameworkObject> object;
    if (!payload || !payload->GetObject(0, GUID_NULL, object.Out())) return E_INVALIDARG;
    CComPtr<IPropertyCollection> changes = CollectionOf(object);
    if (!changes) return E_INVALIDARG;
    // Without an id the open vault is meant. If none is open either, the first listed profile is
    // found, but its state is not logged in and the change is declined below.
    std::optional<VaultProfileRow> row = FindProfile(TextField(changes, PROFILE_KEY_ID).value_or(openProfile));
    if (!row) return HR_FILE_NOT_FOUND;
    // Settings change only in a vault that is open.
    if (StateOf(row->id) != PROFILE_STATE_LOGGED_IN) return PS_S_DECLINED;
    CComPtr<IPropertyCollection> settings = DecodeVaultRecord(row->settings.data(), row->settings.size());
    if (!settings) return HR_INVALID_DATA;
    // The changes are merged into the stored settings, so keys the client did not send keep their
    // values. Flags and numbers are read with their own getters, and a value of the other type is
    // skipped.
    for (DWORD i = 0; i < changes->GetCount(); ++i) {
      DWORD key = 0;
      if (!changes->GetKeyAt(i, &key)) continue;
      BYTE flag = 0;
      DWORD number = 0;
      if (IsProfileSettingKey(key) && key != PROFILE_KEY_OVERRIDE && key != PROFILE_KEY_REPROMPT &&
          changes->GetBool(key, &flag))
        settings->SetBool(key, flag != 0);
      else if ((key == PROFILE_KEY_OVERRIDE || key == PROFILE_KEY_REPROMPT) && changes->GetDword(key, &number))
        settings->SetDword(key, number);
    }
    std::vector<BYTE> bytes;
    if (!EncodeVaultRecord(settings, &bytes)) return E_FAIL;
    // Nothing is written when the merged settings encode to the same bytes as before.
    if (bytes == row->settings) return PS_S_DECLINED;
    return store->UpdateProfileSettings(row->id, bytes) ? S_OK : PS_E_SAVE_FAILED;
  }

  HRESULT LoginProfile(IPropertyCollection* payload) {
    if (!payload) return E_INVALIDARG;
    CComPtr<IFrameworkObject> object;
    std::u16string id;
    // Naming a vault is optional; without one the id stays empty and OpenVault takes the first
    // profile listed.
    if (payload->GetObject(0, GUID_NULL, object.Out()))
      id = TextField(CollectionOf(object), PROFILE_KEY_ID).value_or(u"");
    CSecretBytes password;
    if (!OpenPassword(payload, password)) return E_INVALIDARG;
    HRESULT hr = OpenVault(id, reinterpret_cast<const char16_t*>(password.data()), password.size() / 2);
    // A missing or damaged profile is reported as one login failure. A wrong password keeps its
    // own code, PS_S_DECLINED.
    return hr == HR_FILE_NOT_FOUND || hr == HR_INVALID_DATA ? PS_E_LOGIN_FAILED : hr;
  }

  HRESULT VerifyPassword(IPropertyCollection* payload) {
    CSecretBytes password;
    if (!OpenPassword(payload, password)) return E_INVALIDARG;
    // Uses the remembered id, so it also works while the vault is locked. Nothing is opened: the
    // unwrapped key goes into a local buffer that is wiped on return.
    std::optional<VaultProfileRow> row = FindProfile(openProfile);
    if (!row) return HR_FILE_NOT_FOUND;
    CSecretBytes dataKey(kVaultKeyBytes);
    return CheckPassword(*row, reinterpret_cast<const char16_t*>(password.data()), password.size() / 2, dataKey.data());
  }

  HRESULT ValidatePolicy(IPropertyCollection* payload, IFrameworkObject** result) {
    CSecretBytes password;
    if (!OpenPassword(payload, password)) return E_INVALIDARG;
    VaultPasswordPolicy policy;
    std::optional<VaultProfileRow> row = FindProfile(openProfile);
    CComPtr<IPropertyCollection> stored;
    if (row) stored = DecodeVaultRecord(row->policy.data(), row->policy.size());
    // Only minimums found in the stored policy replace the built-in ones. Without a readable
    // policy the built-in ones apply.
    if (stored) {
      stored->GetDword(POLICY_KEY_MIN_LENGTH, &policy.minLength);
      stored->GetDword(POLICY_KEY_MIN_DIGITS, &policy.minDigits);
      stored->GetDword(POLICY_KEY_MIN_UPPER, &policy.minUpper);
      stored->GetDword(POLICY_KEY_MIN_LOWER, &policy.minLower);
      stored->GetDword(POLICY_KEY_MIN_SPECIAL, &policy.minSpecial);
    }
    const auto* text = reinterpret_cast<const char16_t*>(password.data());
    const size_t chars = password.size() / 2;
    DWORD digits = 0, upper = 0, lower = 0, special = 0;
    // Counts UTF-16 units, and a space counts as special. "Ab1 x" has length 5 with 1 upper, 2
    // lower, 1 digit and 1 special.
    for (size_t i = 0; i < chars; ++i) {
      digits += IsWideDigit(text[i]);
      upper += IsWideUpper(text[i]);
      lower += IsWideLower(text[i]);
      special += IsWidePunct(text[i]) || IsWideSpace(text[i]);
    }
    // The minimums are handed back whether or not the password meets them, so the caller can show
    // what is missing.
    if (result) {
      CComPtr<IPropertyCollection> answer = CreatePropertyCollection();
      if (!answer || !answer->SetDword(POLICY_KEY_MIN_LENGTH, policy.minLength) ||
          !answer->SetDword(POLICY_KEY_MIN_DIGITS, policy.minDigits) ||
          !answer->SetDword(POLICY_KEY_MIN_UPPER, policy.minUpper) ||
          !answer->SetDword(POLICY_KEY_MIN_LOWER, policy.minLower) ||
          !answer->SetDword(POLICY_KEY_MIN_SPECIAL, policy.minSpecial))
        return E_OUTOFMEMORY;
      *result = answer.Detach();
    }
    const bool meets = chars >= policy.minLength && digits >= policy.minDigits && upper >= policy.minUpper &&
                       lower >= policy.minLower && special >= policy.minSpecial;
    return meets ? S_OK : PS_S_POLICY_NOT_MET;
  }

  HRESULT AccountInfo(IFrameworkObject** result) {
    if (!result) return E_POINTER;
    CComPtr<IPropertyCollection> info = CreatePropertyCollection();
    if (!info || !info->SetString(ACCOUNT_KEY_EMAIL, account.email.c_str()) ||
        !info->SetString(ACCOUNT_KEY_ALIAS, account.alias.c_str()) ||
        !info->SetString(ACCOUNT_KEY_NAME, account.name.c_str()) || !info->SetBool(ACCOUNT_KEY_FLAG, account.flag))
      return E_OUTOFMEMORY;
    *result = info.Detach();
    return S_OK;
  }

  HRESULT LaunchMainUi(IPropertyCollection* payload, bool hadPayload, IFrameworkObject** result) {
    // Starts no window itself. The request is added to a list that the host reads through
    // LaunchRequests.
    VaultLaunchRequest request;
    request.hadPayload = hadPayload;
    if (payload) {
      CComBSTR text;
      // One key carries either a text or, as a LONG, a window value, so each type is tried in
      // turn.
      if (payload->GetBstr(PSKEY_CONTEXT, &text) || payload->GetString(PSKEY_CONTEXT, &text))
        request.text = text.ToString();
      LONG window = 0;
      if (payload->GetLong(PSKEY_CONTEXT, &window)) request.window = window;
      BYTE flag = 0;
      if (payload->GetBool(PSKEY_LAUNCH_FLAG, &flag)) request.flag = flag != 0;
    }
    launches.push_back(std::move(request));
    if (result) {
      CComPtr<IPropertyCollection> answer = CreatePropertyCollection();
      *result = answer.Detach();
    }
    return S_OK;
  }

  HRESULT GetSortOption(IPropertyCollection* payload, IFrameworkObject** result) {
    DWORD list = 0;
    if (!DwordField(payload, PSKEY_DATACLASS, &list)) return E_INVALIDARG;
    if (!result) return E_POINTER;
    std::optional<int64_t> value;
    const std::optional<std::u16string> name = TryFormatWide(kSortOptionFormat, list);
    if (!name || !store->GetOption(kServiceWide, *name, &value)) return E_FAIL;
    CComPtr<IPropertyCollection> answer = CreatePropertyCollection();
    // The answer is keyed by the list number. If no order was saved it is an empty collection with
    // S_OK, so the caller has to test for the entry.
    if (!answer || (value && !answer->SetDword(list, static_cast<DWORD>(*value)))) return E_OUTOFMEMORY;
    *result = answer.Detach();
    return S_OK;
  }

  HRESULT SaveSortOption(IPropertyCollection* payload) {
    DWORD list = 0, value = 0;
    // Needs no open vault: sort orders belong to the service as a whole, not to a profile.
    if (!DwordField(payload, PSKEY_DATACLASS, &list) || !DwordField(payload, PSKEY_ITEM, &value)) return E_INVALIDARG;
    const std::optional<std::u16string> name = TryFormatWide(kSortOptionFormat, list);
    if (!name) return E_FAIL;
    return store->SetOption(kServiceWide, *name, value) ? S_OK : PS_E_SAVE_FAILED;
  }
};

CVaultService::CVaultService(VaultServiceConfig config) : core_(std::make_shared<Core>()) {
  core_->config = std::move(config);
}

CVaultService::~CVaultService() { Stop(); }

bool CVaultService::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::lock_guard guard(core_->lock);
  // Starting twice is harmless; the second call changes nothing and reports success.
  if (core_->running) return true;
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return fail("the process's session is unknown");
  std::optional<std::u16string> channel = TryFormatWide(kProfileServerChannelFormat, session);
  if (!channel) return fail("cannot name the channel");
  std::u16string modulePath = core_->config.modulePath;
  if (modulePath.empty() && !ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\zuActMgr.dll", &modulePath))
    return fail("cannot name the service module");
  if (core_->config.kdfIterations < kMinKdfIterations) return fail("too few key-derivation iterations");
  std::string why;
  std::unique_ptr<CVaultStore> store = CVaultStore::Open(MapWindowsPath(core_->config.databasePath), &why);
  if (!store) return fail(why);
  CComPtr<IVaultCrypto> crypto = CreateVaultCrypto();
  if (!crypto || crypto->Initialize(0) != S_OK) return fail("no crypto object");
  BYTE sessionKey[kVaultKeyBytes];
  BYTE keyId[16];
  if (!RandomBytes(sessionKey, sizeof sessionKey) || !RandomBytes(keyId, sizeof keyId)) return fail("no random bytes");
  // The channel's handler holds only a weak reference, so it does not keep the state alive. Once
  // the state is gone, a late command is answered as disconnected.
  std::weak_ptr<Core> weak = core_;
  // Served before the members below are set, but the lock is held throughout. A command that
  // arrives at once waits in Handle until Start is done.
  if (!ServeCommandChannel(*channel, CommandChannelPeer{core_->config.userSid, modulePath},
                           [weak](const GUID& command, IFrameworkObject* payload, IFrameworkObject** result) {
                             std::shared_ptr<Core> core = weak.lock();
                             return core ? core->Handle(command, payload, result) : RPC_E_DISCONNECTED;
                           })) {
    SecureWipe(sessionKey, sizeof sessionKey);
    return fail("the channel is served already");
  }
  core_->sessionKeyId = GuidFromBytes(keyId);
  // The session key is published only once the channel is ours, so a second service that fails to
  // start leaves no key behind. The local copy is wiped right after.
  CVaultKeyAgent::Publish(VaultKeyKind::Session, core_->sessionKeyId, sessionKey);
  SecureWipe(sessionKey, sizeof sessionKey);
  core_->store = std::move(store);
  core_->crypto = std::move(crypto);
  core_->channel = *channel;
  core_->modulePath = modulePath;
  // Set after the store and the crypto object are in place, since handlers use both without a null
  // check once this is true.
  core_->running = true;
  return true;
}

void CVaultService::Stop() {
  std::u16string channel;
  {
    std::lock_guard guard(core_->lock);
    if (!core_->running) return;
    // Copied under the lock, because the name is needed after the lock has been given up.
    channel = core_->channel;
  }
  // Outside the lock: a command in flight may be waiting for it.
  StopServingCommandChannel(channel);
  PendingNotices notices;
  {
    std::lock_guard guard(core_->lock);
    // From here no new commands arrive. The vault is closed first, which withdraws its key and
    // notes the change of state.
    core_->CloseVault();
    CVaultKeyAgent::Withdraw(VaultKeyKind::Session, core_->sessionKeyId);
    core_->running = false;
    // Must be cleared before TakePending, which returns nothing during a batch; the closing of the
    // vault would then go unannounced.
    core_->inBatch = false;
    core_->store.reset();
    core_->crypto.Reset();
    notices = core_->TakePending();
  }
  Announce(notices);
}

bool CVaultService::IsRunning() const {
  std::lock_guard guard(core_->lock);
  return core_->running;
}

std::u16string CVaultService::ChannelName() const {
  std::lock_guard guard(core_->lock);
  return core_->channel;
}

// Read without the lock, because the configuration is set in the constructor and does not change
// afterwards.
const VaultServiceConfig& CVaultService::Config() const { return core_->config; }

HRESULT CVaultService::CreateProfile(const std::u16string& name, DWORD kind, const char16_t* password,
                                     std::u16string* profileId) {
  // An empty password is refused here, before any key is made.
  if (!password || !*password || name.empty()) return E_INVALIDARG;
  std::lock_guard guard(core_->lock);
  if (!core_->running) return RPC_E_DISCONNECTED;
  VaultProfileRow row;
  row.id = NewIdText();
  row.name = name;
  row.kind = kind;
  row.kdfSalt.resize(kSaltBytes);
  row.kdfIterations = core_->config.kdfIterations;
  row.settings = DefaultProfileSettings();
  row.policy = EncodePolicy(VaultPasswordPolicy{});
  // The records are sealed under a random data key, and the password only wraps that key. Both
  // buffers are wiped on return, so what remains is the wrapped form in the row.
  CSecretBytes dataKey(kVaultKeyBytes), derived(kVaultKeyBytes);
  if (row.id.empty() || !RandomBytes(row.kdfSalt.data(), kSaltBytes) || !RandomBytes(dataKey.data(), kVaultKeyBytes) ||
      !DeriveKey(password, std::char_traits<char16_t>::length(password), row.kdfSalt, row.kdfIterations,
                 derived.data()) ||
      !GcmSeal(derived.data(), WrapContext(row.id), dataKey.data(), kVaultKeyBytes, row.wrappedKey))
    return E_FAIL;
  // The profile is stored but not opened; the caller has to log in. No notice is raised for it.
  if (!core_->store->AddProfile(row)) return PS_E_SAVE_FAILED;
  if (profileId) *profileId = row.id;
  return S_OK;
}

// Runs `change` under the service's lock and tells what it changed once the lock is given back.
template <class F>
HRESULT CVaultService::Changing(F&& change) {
  PendingNotices notices;
  HRESULT hr;
  {
    std::lock_guard guard(core_->lock);
    // `change` runs with the lock held, so it must use the members of Core directly and not the
    // public methods.
    hr = change();
    notices = core_->TakePending();
  }
  Announce(notices);
  return hr;
}

HRESULT CVaultService::Login(const std::u16string& profileId, const char16_t* password) {
  if (!password) return E_INVALIDARG;
  return Changing([&]() -> HRESULT {
    if (!core_->running) return RPC_E_DISCONNECTED;
    // An empty id is refused, because the lookup would otherwise take the first profile listed.
    if (profileId.empty()) return E_INVALIDARG;
    return core_->OpenVault(profileId, password, std::char_traits<char16_t>::length(password));
  });
}

HRESULT CVaultService::Lock() {
  return Changing([&]() -> HRESULT {
    if (core_->openProfile.empty()) return S_FALSE;
    if (core_->locked) return S_OK;
    // The key is withdrawn but the id is kept, which is the difference from logging out. Opening
    // the vault again needs the password, since the data key is not kept here.
    CVaultKeyAgent::Withdraw(VaultKeyKind::Vault, core_->OpenKeyId());
    core_->locked = true;
    core_->NoteStateChange();
    return S_OK;
  });
}

HRESULT CVaultService::Logout() {
  return Changing([&]() -> HRESULT {
    if (core_->openProfile.empty()) return S_FALSE;
    core_->CloseVault();
    return S_OK;
  });
}

DWORD CVaultService::ProfileState(const std::u16string& profileId) const {
  std::lock_guard guard(core_->lock);
  // The empty id is tested because FindProfile accepts it. 0 stands for no such vault or a service
  // that is not running.
  if (!core_->running || !core_->FindProfile(profileId) || profileId.empty()) return 0;
  return core_->StateOf(profileId);
}

HRESULT CVaultService::SetPasswordPolicy(const std::u16string& profileId, const VaultPasswordPolicy& policy) {
  std::lock_guard guard(core_->lock);
  if (!core_->running) return RPC_E_DISCONNECTED;
  if (!core_->FindProfile(profileId) || profileId.empty()) return HR_FILE_NOT_FOUND;
  return core_->store->UpdateProfilePolicy(profileId, EncodePolicy(policy)) ? S_OK : PS_E_SAVE_FAILED;
}

void CVaultService::SetAccountInfo(const VaultAccountInfo& info) {
  std::lock_guard guard(core_->lock);
  core_->account = info;
}

void CVaultService::SetSyncNeeded(bool needed) {
  std::lock_guard guard(core_->lock);
  core_->syncNeeded = needed;
}

HRESULT CVaultService::StoreItem(DWORD cls, IPropertyCollection* record, bool isDefault) {
  // Checked before the lock is taken, since these tests need none of the shared state.
  if (!record || !IsRecordClass(cls)) return E_INVALIDARG;
  return Changing([&]() -> HRESULT {
    if (!core_->IsOpen()) return PS_E_NOT_LOGGED_IN;
    return core_->SaveRecord(cls, record, isDefault);
  });
}

HRESULT CVaultService::AddSiteKey(DWORD list, const std::u16string& key) {
  if (!IsSiteList(list) || key.empty()) return E_INVALIDARG;
  return Changing([&]() -> HRESULT {
    if (!core_->IsOpen()) return PS_E_NOT_LOGGED_IN;
    bool added = false;
    if (!core_->store->AddSiteKey(core_->openProfile, list, key, &added)) return PS_E_SAVE_FAILED;
    if (!added) return PS_S_DECLINED;
    core_->NoteChange(list);
    return S_OK;
  });
}

bool CVaultService::BeginBatch() {
  std::lock_guard guard(core_->lock);
  // Batches do not nest: a second one is refused until the first is committed or aborted.
  if (!core_->running || core_->inBatch || !core_->store->Begin()) return false;
  core_->inBatch = true;
  return true;
}

bool CVaultService::CommitBatch() {
  const HRESULT hr = Changing([&]() -> HRESULT {
    if (!core_->inBatch) return E_FAIL;
    // Cleared before the notices are taken, so a successful commit releases everything gathered
    // during the batch.
    core_->inBatch = false;
    if (core_->running && core_->store->Commit()) return S_OK;
    // A failed commit changed nothing in the store, so the gathered notices are dropped.
    core_->pending = {};
    return E_FAIL;
  });
  return hr == S_OK;
}

void CVaultService::AbortBatch() {
  std::lock_guard guard(core_->lock);
  if (core_->running) core_->store->Rollback();
  core_->inBatch = false;
  // Drops the notices without sending them. The open vault is not put back to what it was before
  // the batch, so a caller that logged in to a new profile has to log out first.
  core_->pending = {};
}

std::vector<VaultLaunchRequest> CVaultService::LaunchRequests() const {
  std::lock_guard guard(core_->lock);
  // Returns a copy, so the caller can go through the list while further commands add to it.
  return core_->launches;
}

DWORD CVaultService::DamagedItemCount() const {
  std::lock_guard guard(core_->lock);
  return core_->damaged;
}
