/*
 * Loads a whole settings database into memory when it is opened and afterwards only writes to it,
 * one transaction per call. Opening runs LayOut if the file does not exist yet, then CheckAndRead
 * verifies identity, version and integrity before it copies out the rows. ColumnValue and
 * BindValue are the two directions of one conversion, between a typed column and the little-endian
 * bytes held in memory. Writers bind through Statement and leave it to Transaction to undo a
 * partial change.
 */
#include "platform/services/SettingsFile.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>

#include "platform/services/PrivateDatabase.h"
#include "platform/services/SettingsStore.h"
#include "platform/win32/TextConvert.h"

namespace {

constexpr int32_t kApplicationId = 0x4B585354;  // 'KXST'
constexpr int32_t kFormatVersion = 1;

constexpr const char* kSchema =
    "CREATE TABLE settings_keys(path TEXT NOT NULL PRIMARY KEY);"
    "CREATE TABLE settings_values(key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
    " data NOT NULL, PRIMARY KEY(key, name));";

std::string Describe(sqlite3* db, const char* what) { return std::string(what) + ": " + DatabaseErrorText(db); }

// One prepared statement; values are bound, never spliced into the text.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // A failed prepare is kept as a null statement, so callers ask Ok() before they bind or step.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* Get() const { return stmt_; }
  bool BindText(int i, std::u16string_view text) {
    std::string utf8 = Utf16ToUtf8(text);
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because utf8 is gone when this
    // returns.
    return sqlite3_bind_text(stmt_, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(int i, int64_t v) { return sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK; }
  bool BindBlob(int i, const std::vector<BYTE>& bytes) {
    // A zero-length blob stays a blob (not NULL) with a non-null pointer.
    static const BYTE kEmpty = 0;
    return sqlite3_bind_blob(stmt_, i, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  // Runs a statement that returns no rows, ready to be bound again.
  bool Run() {
    int rc = sqlite3_step(stmt_);
    // A stepped statement refuses new bindings until it is reset. Clearing them as well means a
    // parameter left unbound next time is NULL, not the previous row's value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed, so a failure or an exception half-way leaves the file as it was.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once, so a competing writer is met here and not half-way
  // through the changes.
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
  ~Transaction() {
    if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool Begun() const { return begun_; }
  bool Commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // Cleared only after a successful COMMIT; after a failed one the destructor still rolls back.
    begun_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
};

bool ReadPragma(sqlite3* db, const char* sql, int64_t* value, std::string* error) {
  Statement s(db, sql);
  if (!s.Ok() || sqlite3_step(s.Get()) != SQLITE_ROW) {
    *error = Describe(db, "cannot read the file");
    return false;
  }
  *value = sqlite3_column_int64(s.Get(), 0);
  return true;
}

// Text of a column, which must be well-formed UTF-8.
bool ColumnText(sqlite3_stmt* stmt, int col, std::u16string* out) {
  // Asked before the text is fetched, because SQLite would otherwise convert a number to text and
  // hide the wrong storage class.
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return false;
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  int bytes = sqlite3_column_bytes(stmt, col);
  std::string_view utf8(text ? text : "", static_cast<size_t>(bytes));
  *out = Utf8ToUtf16(utf8);
  // Malformed input cannot survive the round trip: a stray byte 0xFF, for one, is never produced
  // by encoding UTF-16, so the comparison fails.
  return Utf16ToUtf8(*out) == utf8;
}

// Low byte first, cut to n bytes: 0x0102 with n = 4 gives 02 01 00 00.
std::vector<BYTE> LittleEndian(uint64_t v, size_t n) {
  std::vector<BYTE> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(v >> (8 * i));
  return b;
}

// Starts at the last, highest byte: 02 01 00 00 gives 0x0102 again, and no bytes give 0.
uint64_t FromLittleEndian(const std::vector<BYTE>& b) {
  uint64_t v = 0;
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

// The data column of a row, checked against its type.
bool ColumnValue(sqlite3_stmt* stmt, int col, DWORD type, SettingsValueData* out) {
  out->type = type;
  int storage = sqlite3_column_type(stmt, col);
  switch (type) {
    case SETTINGS_TYPE_BOOL:
    case SETTINGS_TYPE_DWORD:
    case SETTINGS_TYPE_QWORD: {
      if (storage != SQLITE_INTEGER) return false;
      int64_t v = sqlite3_column_int64(stmt, col);
      if (type == SETTINGS_TYPE_BOOL && (v < 0 || v > 0xFF)) return false;
      // Without the range check the cut to four bytes would quietly turn a stored -1 into FF FF FF
      // FF. A QWORD has no such check, since there -1 is the proper reading of eight FF bytes.
      if (type == SETTINGS_TYPE_DWORD && (v < 0 || v > 0xFFFFFFFFll)) return false;
      out->bytes = LittleEndian(static_cast<uint64_t>(v), type == SETTINGS_TYPE_BOOL ? 1 : type == SETTINGS_TYPE_DWORD ? 4 : 8);
      return true;
    }
    case SETTINGS_TYPE_STRING: {
      std::u16string text;
      if (!ColumnText(stmt, col, &text)) return false;
      out->bytes.resize(text.size() * sizeof(char16_t));
      if (!text.empty()) std::memcpy(out->bytes.data(), text.data(), out->bytes.size());
      return true;
    }
    case SETTINGS_TYPE_BINARY: {
      if (storage != SQLITE_BLOB) return false;
      const BYTE* data = static_cast<const BYTE*>(sqlite3_column_blob(stmt, col));
      int size = sqlite3_column_bytes(stmt, col);
      // SQLite returns a null pointer for a zero-length blob; the size then counts as 0 and the
      // result is empty.
      out->bytes.assign(data, data + (data ? size : 0));
      return true;
    }
    default:
      return false;
  }
}

bool BindValue(Statement& s, int i, const SettingsValueData& v) {
  switch (v.type) {
    case SETTINGS_TYPE_BOOL:
    case SETTINGS_TYPE_DWORD:
    case SETTINGS_TYPE_QWORD:
      // A DWORD of FF FF FF FF goes out as 4294967295, inside the range ColumnValue accepts,
      // because the missing high bytes count as zero.
      return s.BindInt(i, static_cast<int64_t>(FromLittleEndian(v.bytes)));
    case SETTINGS_TYPE_STRING: {
      std::u16string text(v.bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), v.bytes.data(), text.size() * sizeof(char16_t));
      return s.BindText(i, text);
    }
    default:
      return s.BindBlob(i, v.bytes);
  }
}

bool LayOut(sqlite3* db) {
  Transaction t(db);
  const std::string setIds = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kFormatVersion) + ";";
  return t.Begun() && sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, setIds.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && t.Commit();
}

// Appends to content as it reads, so a failure can leave part of the rows there; Open empties it
// in that case.
bool CheckAndRead(sqlite3* db, SettingsFileContent* content, std::string* error) {
  int64_t appId = 0, version = 0, tables = 0;
  if (!ReadPragma(db, "PRAGMA application_id", &appId, error) || !ReadPragma(db, "PRAGMA user_version", &version, error) ||
      !ReadPragma(db, "SELECT count(*) FROM sqlite_master", &tables, error))
    return false;
  // Tested before the id so that an empty file is reported as damaged. A foreign database with id
  // 0 but with tables falls through to the next test.
  if (appId == 0 && tables == 0) {
    // A new file is whole before it has its name: one that holds nothing was cut short.
    *error = "the file is damaged: it is empty";
    return false;
  }
  if (appId != kApplicationId) {
    *error = "not a settings store file (application id " + std::to_string(appId) + ")";
    return false;
  }
  // Older and newer versions are both refused, before any table is read.
  if (version != kFormatVersion) {
    *error = "settings store format version " + std::to_string(version) + " is not supported";
    return false;
  }
  {
    Statement check(db, "PRAGMA quick_check");
    if (!check.Ok() || sqlite3_step(check.Get()) != SQLITE_ROW) {
      *error = Describe(db, "cannot check the file");
      return false;
    }
    const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.Get(), 0));
    // A sound file gives the single row "ok"; otherwise the first row describes the first problem,
    // which is all that is reported.
    if (!verdict || std::strcmp(verdict, "ok") != 0) {
      *error = std::string("the file is damaged: ") + (verdict ? verdict : "no answer");
      return false;
    }
  }
  Statement keys(db, "SELECT path FROM settings_keys ORDER BY rowid");
  if (!keys.Ok()) {
    *error = Describe(db, "cannot read the keys");
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(keys.Get())) == SQLITE_ROW) {
    std::u16string path;
    if (!ColumnText(keys.Get(), 0, &path)) {
      *error = "a key path is not UTF-8 text";
      return false;
    }
    content->keys.push_back(std::move(path));
  }
  // The loop ends on an error as well as at the last row; only SQLITE_DONE shows that every key
  // was read.
  if (rc != SQLITE_DONE) {
    *error = Describe(db, "cannot read the keys");
    return false;
  }
  // Rowid order is the order of writing. INSERT OR REPLACE gives a row a new rowid, so an
  // overwritten value moves to the end.
  Statement values(db, "SELECT key, name, type, data FROM settings_values ORDER BY rowid");
  if (!values.Ok()) {
    *error = Describe(db, "cannot read the values");
    return false;
  }
  while ((rc = sqlite3_step(values.Get())) == SQLITE_ROW) {
    SettingsFileValue v;
    if (!ColumnText(values.Get(), 0, &v.key) || !ColumnText(values.Get(), 1, &v.name)) {
      *error = "a value's key or name is not UTF-8 text";
      return false;
    }
    int64_t type = sqlite3_column_int64(values.Get(), 2);
    // The range is checked before the cast, which would otherwise turn type 4294967297 into 1. One
    // unfit value fails the whole load.
    if (sqlite3_column_type(values.Get(), 2) != SQLITE_INTEGER || type < 0 || type > 0xFFFFFFFFll ||
        !ColumnValue(values.Get(), 3, static_cast<DWORD>(type), &v.value)) {
      *error = "value \"" + Utf16ToUtf8(v.name) + "\" of key \"" + Utf16ToUtf8(v.key) +
               "\" has data that does not fit its type " + std::to_string(type);
      return false;
    }
    content->values.push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) {
    *error = Describe(db, "cannot read the values");
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CSettingsFile> CSettingsFile::Open(const std::string& path, SettingsFileContent* content,
                                                   std::string* error) {
  // Lets the helpers write *error without testing it. The write methods have no such substitute:
  // they need a non-null error.
  std::string ignored;
  if (!error) error = &ignored;
  *content = {};
  sqlite3* db = OpenPrivateDatabase(path, &LayOut, error);
  if (!db) return nullptr;
  // In milliseconds: how long SQLite retries a locked database before a call fails.
  sqlite3_busy_timeout(db, 2000);  // another browser process writing the same file
  if (!CheckAndRead(db, content, error)) {
    *error = path + ": " + *error;
    *content = {};
    sqlite3_close(db);
    return nullptr;
  }
  // From here the object owns the connection; if the allocation fails nobody does, so it is closed
  // by hand.
  auto opened = std::unique_ptr<CSettingsFile>(new (std::nothrow) CSettingsFile(db, path));
  if (!opened) {
    sqlite3_close(db);
    *error = "out of memory";
  }
  return opened;
}

// sqlite3_close refuses while statements are open; each method keeps its own as locals, so none is
// left by now.
CSettingsFile::~CSettingsFile() { sqlite3_close(db_); }

bool CSettingsFile::AddKeys(const std::vector<std::u16string>& paths, std::string* error) {
  // Declared before the statements, so it is destroyed after them: they are finalized before any
  // rollback.
  Transaction t(db_);
  // A path already stored is skipped without an error, so callers may pass keys that exist.
  Statement insert(db_, "INSERT OR IGNORE INTO settings_keys(path) VALUES(?1)");
  bool ok = t.Begun() && insert.Ok();
  // Stops at the first failure. An empty list commits an empty transaction and succeeds.
  for (size_t i = 0; ok && i < paths.size(); ++i) ok = insert.BindText(1, paths[i]) && insert.Run();
  if (ok && t.Commit()) return true;
  *error = Describe(db_, "cannot write the keys");
  return false;
}

// Matches exact paths only, so subkeys must be listed too. A path that is not stored deletes
// nothing and still succeeds.
bool CSettingsFile::RemoveKeys(const std::vector<std::u16string>& paths, std::string* error) {
  Transaction t(db_);
  Statement values(db_, "DELETE FROM settings_values WHERE key = ?1");
  Statement keys(db_, "DELETE FROM settings_keys WHERE path = ?1");
  bool ok = t.Begun() && values.Ok() && keys.Ok();
  for (size_t i = 0; ok && i < paths.size(); ++i)
    ok = values.BindText(1, paths[i]) && values.Run() && keys.BindText(1, paths[i]) && keys.Run();
  if (ok && t.Commit()) return true;
  *error = Describe(db_, "cannot delete the keys");
  return false;
}

// Rows are stored under the key argument; the key inside each element of sets is not used. Nothing
// ties the tables together, so a value can be written under a path settings_keys lacks.
bool CSettingsFile::WriteValues(const std::u16string& key, const std::vector<SettingsFileValue>& sets,
                                const std::vector<std::u16string>& deletedNames, std::string* error) {
  Transaction t(db_);
  Statement remove(db_, "DELETE FROM settings_values WHERE key = ?1 AND name = ?2");
  Statement upsert(db_, "INSERT OR REPLACE INTO settings_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4)");
  bool ok = t.Begun() && remove.Ok() && upsert.Ok();
  // Deletions come first, so a name in both lists ends up set. If sets repeats a name, the last
  // one stays.
  for (size_t i = 0; ok && i < deletedNames.size(); ++i)
    ok = remove.BindText(1, key) && remove.BindText(2, deletedNames[i]) && remove.Run();
  for (size_t i = 0; ok && i < sets.size(); ++i)
    ok = upsert.BindText(1, key) && upsert.BindText(2, sets[i].name) && upsert.BindInt(3, sets[i].value.type) &&
         BindValue(upsert, 4, sets[i].value) && upsert.Run();
  if (ok && t.Commit()) return true;
  *error = Describe(db_, "cannot write the values");
  return false;
}
