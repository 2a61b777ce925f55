// The vault service's database: an SQLite file that `sqlite3` opens as it is.
//
//   vault_profiles(id TEXT PRIMARY KEY, name, kind, kdf_salt BLOB, kdf_iterations, wrapped_key BLOB,
//                  settings BLOB, account TEXT, policy BLOB)
//   vault_items(profile_id, class, id, body BLOB, is_default, seq, PRIMARY KEY(profile_id, class, id))
//   vault_site_keys(profile_id, list_class, site_key, PRIMARY KEY(profile_id, list_class, site_key))
//   vault_options(profile_id, name, value INTEGER, PRIMARY KEY(profile_id, name))
//
// No password is kept: a profile keeps the salt and iteration count of its key derivation and its
// data key sealed with the derived key. Item bodies are VaultRecordCodec bytes with protected
// fields as the sealed bytes the client sent. Application id 'KVLT', user version 1. Every
// statement binds its values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

struct sqlite3;

struct VaultProfileRow {
  std::u16string id;
  std::u16string name;
  DWORD kind = 1;
  std::vector<BYTE> kdfSalt;
  uint32_t kdfIterations = 0;
  std::vector<BYTE> wrappedKey;
  std::vector<BYTE> settings;  // VaultRecordCodec bytes of the profile's settings keys
  std::u16string account;
  std::vector<BYTE> policy;  // VaultRecordCodec bytes of the password policy keys
};

struct VaultItemRow {
  std::u16string id;
  DWORD cls = 0;
  std::vector<BYTE> body;
  bool isDefault = false;
};

class CVaultStore {
 public:
  // Opens (creating when missing, with its folder, readable by its owner only) the file at a Linux
  // path. A file that is not a vault database, of another version, damaged or empty gives null and
  // the reason; it is not written to.
  static std::unique_ptr<CVaultStore> Open(const std::string& path, std::string* error);
  ~CVaultStore();
  CVaultStore(const CVaultStore&) = delete;
  CVaultStore& operator=(const CVaultStore&) = delete;

  // All of a batch is written, or none of it.
  bool Begin();
  bool Commit();
  void Rollback();

  bool ListProfiles(std::vector<VaultProfileRow>* out);
  bool AddProfile(const VaultProfileRow& row);
  bool UpdateProfileSettings(const std::u16string& id, const std::vector<BYTE>& settings);
  bool UpdateProfileAccount(const std::u16string& id, const std::u16string& account);
  bool UpdateProfilePolicy(const std::u16string& id, const std::vector<BYTE>& policy);

  // In the order first saved.
  bool ListItems(const std::u16string& profile, DWORD cls, std::vector<VaultItemRow>* out);
  // nullopt-free: *found tells whether the item exists.
  bool GetItem(const std::u16string& profile, DWORD cls, const std::u16string& id, VaultItemRow* out, bool* found);
  // Inserts, or replaces the body of the item with that id keeping its place and default mark.
  bool PutItem(const std::u16string& profile, const VaultItemRow& row);
  bool DeleteItem(const std::u16string& profile, DWORD cls, const std::u16string& id, bool* found);
  bool CountItems(const std::u16string& profile, DWORD cls, DWORD* count);

  bool ListSiteKeys(const std::u16string& profile, DWORD list, std::vector<std::u16string>* out);
  bool AddSiteKey(const std::u16string& profile, DWORD list, const std::u16string& key, bool* added);
  bool RemoveSiteKey(const std::u16string& profile, DWORD list, const std::u16string& key, bool* removed);

  bool GetOption(const std::u16string& profile, const std::u16string& name, std::optional<int64_t>* value);
  bool SetOption(const std::u16string& profile, const std::u16string& name, int64_t value);

  const std::string& LastError() const { return lastError_; }

 private:
  explicit CVaultStore(sqlite3* db) : db_(db) {}
  bool Fail(const char* what);

  sqlite3* db_;
  std::string lastError_;
};
