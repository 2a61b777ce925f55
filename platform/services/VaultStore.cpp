#include "platform/services/VaultStore.h"

#include <sqlite3.h>

#include "platform/services/PrivateDatabase.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr int kApplicationId = 0x4B564C54;  // 'KVLT'
constexpr int kUserVersion = 1;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS vault_profiles(id TEXT PRIMARY KEY, name TEXT NOT NULL, kind INTEGER NOT NULL,"
    " kdf_salt BLOB NOT NULL, kdf_iterations INTEGER NOT NULL, wrapped_key BLOB NOT NULL,"
    " settings BLOB NOT NULL, account TEXT NOT NULL, policy BLOB NOT NULL, seq INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vault_items(profile_id TEXT NOT NULL, class INTEGER NOT NULL, id TEXT NOT NULL,"
    " body BLOB NOT NULL, is_default INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " PRIMARY KEY(profile_id, class, id));"
    "CREATE TABLE IF NOT EXISTS vault_site_keys(profile_id TEXT NOT NULL, list_class INTEGER NOT NULL,"
    " site_key TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(profile_id, list_class, site_key));"
    "CREATE TABLE IF NOT EXISTS vault_options(profile_id TEXT NOT NULL, name TEXT NOT NULL,"
    " value INTEGER NOT NULL, PRIMARY KEY(profile_id, name));";

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  bool Text(int i, const std::u16string& text) {
    const std::string utf8 = Utf16ToUtf8(text);
    return stmt_ &&
           sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Int(int i, int64_t v) { return stmt_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; }
  bool Blob(int i, const std::vector<BYTE>& bytes) {
    static const BYTE kEmpty = 0;
    return stmt_ && sqlite3_bind_blob(stmt_, i, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                                      SQLITE_TRANSIENT) == SQLITE_OK;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  bool Done() { return Step() == SQLITE_DONE; }

  std::u16string ColumnText(int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return text ? Utf8ToUtf16(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))))
                : std::u16string();
  }
  std::vector<BYTE> ColumnBlob(int col) {
    const auto* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    return data && size > 0 ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
  }
  int64_t ColumnInt(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool PragmaInt(sqlite3* db, const char* sql, int64_t* value) {
  Statement s(db, sql);
  if (!s.Ok() || s.Step() != SQLITE_ROW) return false;
  *value = s.ColumnInt(0);
  return true;
}

int64_t NextSeq(sqlite3* db, const char* sql, const std::u16string& profile) {
  Statement s(db, sql);
  if (!s.Text(1, profile) || s.Step() != SQLITE_ROW) return -1;
  return s.ColumnInt(0);
}

}  // namespace

std::unique_ptr<CVaultStore> CVaultStore::Open(const std::string& path, std::string* error) {
  auto fail = [&](sqlite3* db, const std::string& why) -> std::unique_ptr<CVaultStore> {
    if (error) *error = why;
    sqlite3_close(db);
    return nullptr;
  };
  std::string why;
  sqlite3* db = OpenPrivateDatabase(
      path,
      [](sqlite3* fresh) {
        const std::string setup = std::string("BEGIN;") + kSchema + "PRAGMA application_id=" +
                                  std::to_string(kApplicationId) + ";PRAGMA user_version=" +
                                  std::to_string(kUserVersion) + ";COMMIT;";
        return sqlite3_exec(fresh, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
      },
      &why);
  if (!db) return fail(nullptr, "cannot open the vault database: " + why);
  sqlite3_busy_timeout(db, 2000);
  int64_t appId = 0, version = 0, tables = 0;
  if (!PragmaInt(db, "PRAGMA application_id", &appId) || !PragmaInt(db, "PRAGMA user_version", &version) ||
      !PragmaInt(db, "SELECT count(*) FROM sqlite_master", &tables))
    return fail(db, "not a vault database (unreadable): " + path + ": " + DatabaseErrorText(db));
  // A new file is whole before it has its name: one that holds nothing was cut short, and is
  // never started over.
  if (tables == 0 && appId == 0)
    return fail(db, "the vault database " + path + " is damaged: it is empty");
  if (appId != kApplicationId) return fail(db, "not a vault database (application id): " + path);
  if (version != kUserVersion)
    return fail(db, "vault database " + path + " of another version " + std::to_string(version));
  std::string verdict;
  {
    // The first few findings say enough.
    Statement check(db, "PRAGMA quick_check(3)");
    int rc = check.Ok() ? check.Step() : SQLITE_ERROR;
    for (; rc == SQLITE_ROW; rc = check.Step())
      verdict += (verdict.empty() ? "" : "; ") + Utf16ToUtf8(check.ColumnText(0));
    if (rc != SQLITE_DONE) verdict += (verdict.empty() ? "" : "; ") + DatabaseErrorText(db);
  }  // finalised here, before a failure closes the connection
  if (verdict != "ok") return fail(db, "the vault database " + path + " is damaged: " + verdict);
  return std::unique_ptr<CVaultStore>(new CVaultStore(db));
}

CVaultStore::~CVaultStore() { sqlite3_close(db_); }

bool CVaultStore::Fail(const char* what) {
  lastError_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  return false;
}

bool CVaultStore::Begin() {
  return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK || Fail("begin");
}
bool CVaultStore::Commit() {
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK || Fail("commit");
}
void CVaultStore::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

bool CVaultStore::ListProfiles(std::vector<VaultProfileRow>* out) {
  Statement s(db_,
              "SELECT id, name, kind, kdf_salt, kdf_iterations, wrapped_key, settings, account, policy"
              " FROM vault_profiles ORDER BY seq");
  if (!s.Ok()) return Fail("list profiles");
  out->clear();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    VaultProfileRow row;
    row.id = s.ColumnText(0);
    row.name = s.ColumnText(1);
    row.kind = static_cast<DWORD>(s.ColumnInt(2));
    row.kdfSalt = s.ColumnBlob(3);
    row.kdfIterations = static_cast<uint32_t>(s.ColumnInt(4));
    row.wrappedKey = s.ColumnBlob(5);
    row.settings = s.ColumnBlob(6);
    row.account = s.ColumnText(7);
    row.policy = s.ColumnBlob(8);
    out->push_back(std::move(row));
  }
  return rc == SQLITE_DONE || Fail("list profiles");
}

bool CVaultStore::AddProfile(const VaultProfileRow& row) {
  int64_t seq = -1;
  {
    Statement next(db_, "SELECT coalesce(max(seq), 0) + 1 FROM vault_profiles");
    if (next.Step() == SQLITE_ROW) seq = next.ColumnInt(0);
  }
  Statement s(db_,
              "INSERT INTO vault_profiles(id, name, kind, kdf_salt, kdf_iterations, wrapped_key, settings, account,"
              " policy, seq) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  return (seq > 0 && s.Text(1, row.id) && s.Text(2, row.name) && s.Int(3, row.kind) && s.Blob(4, row.kdfSalt) &&
          s.Int(5, row.kdfIterations) && s.Blob(6, row.wrappedKey) && s.Blob(7, row.settings) &&
          s.Text(8, row.account) && s.Blob(9, row.policy) && s.Int(10, seq) && s.Done()) ||
         Fail("add profile");
}

bool CVaultStore::UpdateProfileSettings(const std::u16string& id, const std::vector<BYTE>& settings) {
  Statement s(db_, "UPDATE vault_profiles SET settings = ?2 WHERE id = ?1");
  return (s.Text(1, id) && s.Blob(2, settings) && s.Done()) || Fail("save profile settings");
}

bool CVaultStore::UpdateProfileAccount(const std::u16string& id, const std::u16string& account) {
  Statement s(db_, "UPDATE vault_profiles SET account = ?2 WHERE id = ?1");
  return (s.Text(1, id) && s.Text(2, account) && s.Done()) || Fail("save profile account");
}

bool CVaultStore::UpdateProfilePolicy(const std::u16string& id, const std::vector<BYTE>& policy) {
  Statement s(db_, "UPDATE vault_profiles SET policy = ?2 WHERE id = ?1");
  return (s.Text(1, id) && s.Blob(2, policy) && s.Done()) || Fail("save profile policy");
}

bool CVaultStore::ListItems(const std::u16string& profile, DWORD cls, std::vector<VaultItemRow>* out) {
  Statement s(db_, "SELECT id, body, is_default FROM vault_items WHERE profile_id = ?1 AND class = ?2 ORDER BY seq");
  if (!s.Text(1, profile) || !s.Int(2, cls)) return Fail("list items");
  out->clear();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    VaultItemRow row;
    row.id = s.ColumnText(0);
    row.cls = cls;
    row.body = s.ColumnBlob(1);
    row.isDefault = s.ColumnInt(2) != 0;
    out->push_back(std::move(row));
  }
  return rc == SQLITE_DONE || Fail("list items");
}

bool CVaultStore::GetItem(const std::u16string& profile, DWORD cls, const std::u16string& id, VaultItemRow* out,
                          bool* found) {
  Statement s(db_, "SELECT body, is_default FROM vault_items WHERE profile_id = ?1 AND class = ?2 AND id = ?3");
  if (!s.Text(1, profile) || !s.Int(2, cls) || !s.Text(3, id)) return Fail("read item");
  const int rc = s.Step();
  *found = rc == SQLITE_ROW;
  if (*found) {
    out->id = id;
    out->cls = cls;
    out->body = s.ColumnBlob(0);
    out->isDefault = s.ColumnInt(1) != 0;
    return true;
  }
  return rc == SQLITE_DONE || Fail("read item");
}

bool CVaultStore::PutItem(const std::u16string& profile, const VaultItemRow& row) {
  Statement update(db_, "UPDATE vault_items SET body = ?4 WHERE profile_id = ?1 AND class = ?2 AND id = ?3");
  if (!update.Text(1, profile) || !update.Int(2, row.cls) || !update.Text(3, row.id) || !update.Blob(4, row.body) ||
      !update.Done())
    return Fail("save item");
  if (sqlite3_changes(db_) > 0) return true;
  const int64_t seq = NextSeq(db_, "SELECT coalesce(max(seq), 0) + 1 FROM vault_items WHERE profile_id = ?1", profile);
  Statement insert(db_,
                   "INSERT INTO vault_items(profile_id, class, id, body, is_default, seq)"
                   " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  return (seq > 0 && insert.Text(1, profile) && insert.Int(2, row.cls) && insert.Text(3, row.id) &&
          insert.Blob(4, row.body) && insert.Int(5, row.isDefault ? 1 : 0) && insert.Int(6, seq) && insert.Done()) ||
         Fail("save item");
}

bool CVaultStore::DeleteItem(const std::u16string& profile, DWORD cls, const std::u16string& id, bool* found) {
  Statement s(db_, "DELETE FROM vault_items WHERE profile_id = ?1 AND class = ?2 AND id = ?3");
  if (!s.Text(1, profile) || !s.Int(2, cls) || !s.Text(3, id) || !s.Done()) return Fail("delete item");
  *found = sqlite3_changes(db_) > 0;
  return true;
}

bool CVaultStore::CountItems(const std::u16string& profile, DWORD cls, DWORD* count) {
  Statement s(db_, "SELECT count(*) FROM vault_items WHERE profile_id = ?1 AND class = ?2");
  if (!s.Text(1, profile) || !s.Int(2, cls) || s.Step() != SQLITE_ROW) return Fail("count items");
  *count = static_cast<DWORD>(s.ColumnInt(0));
  return true;
}

bool CVaultStore::ListSiteKeys(const std::u16string& profile, DWORD list, std::vector<std::u16string>* out) {
  Statement s(db_, "SELECT site_key FROM vault_site_keys WHERE profile_id = ?1 AND list_class = ?2 ORDER BY seq");
  if (!s.Text(1, profile) || !s.Int(2, list)) return Fail("list site keys");
  out->clear();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) out->push_back(s.ColumnText(0));
  return rc == SQLITE_DONE || Fail("list site keys");
}

bool CVaultStore::AddSiteKey(const std::u16string& profile, DWORD list, const std::u16string& key, bool* added) {
  const int64_t seq =
      NextSeq(db_, "SELECT coalesce(max(seq), 0) + 1 FROM vault_site_keys WHERE profile_id = ?1", profile);
  Statement s(db_,
              "INSERT OR IGNORE INTO vault_site_keys(profile_id, list_class, site_key, seq) VALUES(?1, ?2, ?3, ?4)");
  if (seq <= 0 || !s.Text(1, profile) || !s.Int(2, list) || !s.Text(3, key) || !s.Int(4, seq) || !s.Done())
    return Fail("add site key");
  *added = sqlite3_changes(db_) > 0;
  return true;
}

bool CVaultStore::RemoveSiteKey(const std::u16string& profile, DWORD list, const std::u16string& key, bool* removed) {
  Statement s(db_, "DELETE FROM vault_site_keys WHERE profile_id = ?1 AND list_class = ?2 AND site_key = ?3");
  if (!s.Text(1, profile) || !s.Int(2, list) || !s.Text(3, key) || !s.Done()) return Fail("remove site key");
  *removed = sqlite3_changes(db_) > 0;
  return true;
}

bool CVaultStore::GetOption(const std::u16string& profile, const std::u16string& name, std::optional<int64_t>* value) {
  Statement s(db_, "SELECT value FROM vault_options WHERE profile_id = ?1 AND name = ?2");
  if (!s.Text(1, profile) || !s.Text(2, name)) return Fail("read option");
  const int rc = s.Step();
  if (rc == SQLITE_ROW) {
    *value = s.ColumnInt(0);
    return true;
  }
  value->reset();
  return rc == SQLITE_DONE || Fail("read option");
}

bool CVaultStore::SetOption(const std::u16string& profile, const std::u16string& name, int64_t value) {
  Statement s(db_, "INSERT OR REPLACE INTO vault_options(profile_id, name, value) VALUES(?1, ?2, ?3)");
  return (s.Text(1, profile) && s.Text(2, name) && s.Int(3, value) && s.Done()) || Fail("save option");
}
