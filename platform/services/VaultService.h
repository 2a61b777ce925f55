// The product's vault service (zuActMgr) as an in-process peer: its profile server serves the
// sixteen profile-server commands on the session's channel "ZU_PS_{55DBA8A2-...}_<session>" over
// an SQLite database (VaultStore.h).
//
// A vault (profile) has a random 256-bit data key, kept only sealed (AES-256-GCM) with a key
// derived from the vault password (PBKDF2-HMAC-SHA256, random 16-byte salt); the password itself
// is never kept. While a vault is logged in its data key is lent to the session's crypto objects
// (VaultKeyAgent.h); locking or logging out withdraws and wipes it. Protected record fields arrive
// sealed with that key and are stored as they came; a record with a protected field that is not
// sealed with the open vault's key is refused, so no secret is stored in the clear.
//
// A save or delete of records or site keys raises the vault-change event of the global-event
// library (GlobalEvents.h) with the changed data classes as payload keys; opening, locking or
// closing a vault tells the vault-state notifier (VaultStateNotifier.h). Both are told after the
// service's lock is given back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/ProfileServerProtocol.h"
#include "platform/corelib/PropertyCollection.h"

struct VaultServiceConfig {
  std::u16string databasePath;      // Windows path of the database file
  std::u16string userSid;           // the user the service runs for (the channel's peer identity)
  std::u16string modulePath;        // empty: "%INSTALLDIR64%\zuActMgr.dll" expanded
  uint32_t kdfIterations = 600000;  // for the vaults it creates
};

struct VaultPasswordPolicy {
  DWORD minLength = 8;
  DWORD minDigits = 1;
  DWORD minUpper = 1;
  DWORD minLower = 1;
  DWORD minSpecial = 1;
};

struct VaultAccountInfo {
  std::u16string email;  // key 12
  std::u16string alias;  // key 7
  std::u16string name;   // key 13
  bool flag = false;     // key 11
};

struct VaultLaunchRequest {
  bool hadPayload = false;
  std::optional<std::u16string> text;
  std::optional<LONG> window;  // the window form's key 4
  bool flag = false;
};

class CVaultService {
 public:
  explicit CVaultService(VaultServiceConfig config);
  // Stops serving.
  ~CVaultService();
  CVaultService(const CVaultService&) = delete;
  CVaultService& operator=(const CVaultService&) = delete;

  // Opens the database and serves the channel of the process's session. False, with the reason,
  // when the database cannot be opened, the session is unknown or the channel is served already.
  bool Start(std::string* error);
  // Stops serving, logs out (the data key is withdrawn) and closes the database.
  void Stop();
  bool IsRunning() const;
  std::u16string ChannelName() const;
  const VaultServiceConfig& Config() const;

  // The product's own administration of its vaults (its main window; tests and the seeder).
  HRESULT CreateProfile(const std::u16string& name, DWORD kind, const char16_t* password, std::u16string* profileId);
  // S_OK, or PS_S_DECLINED when the password does not open the vault; 0x80070002 without it.
  HRESULT Login(const std::u16string& profileId, const char16_t* password);
  // The open vault stays listed as locked; its data key is withdrawn.
  HRESULT Lock();
  HRESULT Logout();
  // PROFILE_STATE_*; 0 for an unknown profile.
  DWORD ProfileState(const std::u16string& profileId) const;
  HRESULT SetPasswordPolicy(const std::u16string& profileId, const VaultPasswordPolicy& policy);
  void SetAccountInfo(const VaultAccountInfo& info);
  void SetSyncNeeded(bool needed);
  // Stores a record of the open vault as a client's save would (its protected fields sealed).
  HRESULT StoreItem(DWORD cls, IPropertyCollection* record, bool isDefault);
  HRESULT AddSiteKey(DWORD list, const std::u16string& key);
  // A batch of administration calls is written whole or not at all.
  bool BeginBatch();
  bool CommitBatch();
  void AbortBatch();

  std::vector<VaultLaunchRequest> LaunchRequests() const;
  // Reads of stored records that could not be read back (damaged bytes) so far; each such read
  // fails with 0x8007000D (ERROR_INVALID_DATA), a list as well as a single record.
  DWORD DamagedItemCount() const;

  struct Core;

 private:
  template <class F>
  HRESULT Changing(F&& change);

  std::shared_ptr<Core> core_;
};
