/*
 * Tests the settings store while it is attached to an SQLite file: what a save puts in the file,
 * what a reload brings back, and what a failed write or a refused open leaves alone. The tests
 * write through manager and key objects, then check through newly opened keys or by querying the
 * database directly. The store is shared state behind static functions, so the fixture resets it
 * and removes a temporary folder after a test. Opening a file replaces the store's content, and
 * closing it leaves that content in memory.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/SettingsStoreFixture.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged, so two results can be compared to show that a file was
// not touched. A file that cannot be opened gives an empty string rather than an error.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole content and creates the file if it is missing. The stream is flushed and
// closed on return, so SQLite can open the file straight afterwards.
void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs SQL on a file directly, as a person with the sqlite3 shell would.
void RunSql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // SQLite creates a missing file here, which is how the test for another program's database gets
  // its file. A failed ASSERT leaves this function but not the test that called it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// Each row as "column|column|...", with the storage class of the data column.
std::vector<std::string> Rows(const fs::path& file, const std::string& sql) {
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  // A statement that failed to prepare stays null, so the loop is skipped and the result is empty.
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) row += "|";
      // SQLite converts the column to text, so an integer 7 arrives as "7". The pointer lasts only
      // until the next step, hence the copy into the row.
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  // The statement goes first, because sqlite3_close refuses a connection that still has
  // unfinalized statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class SettingsStoreFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kxset-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X characters in place, so pattern holds the
    // real name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The "store" folder is not created here, so opening the file has to make it.
    file = dir / "store" / "settings.db";
  }
  void TearDown() override {
    // Reset comes before the removal so that the store is not still attached to a file whose
    // folder is being deleted.
    CSettingsStore::Reset();
    fs::remove_all(dir);
  }

  bool OpenFile(const fs::path& path) {
    std::string error;
    bool ok = CSettingsStore::Open(path.string(), &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // Everything the process had is gone, then the file is read again.
  void Reload() {
    // The reset has to come before the open: only then do the values read afterwards come from the
    // file and not from what was in memory.
    CSettingsStore::Reset();
    OpenFile(file);
    manager = NewSettingsManager();
  }
  CComPtr<ISettingsKey> Open(const char16_t* path) {
    CComPtr<ISettingsKey> key;
    // The result code is dropped on purpose. A missing key leaves the pointer null, and the tests
    // check that.
    manager->OpenKey(path, key.Put());
    return key;
  }

  // Declared before manager, so it is constructed before the manager is made and destroyed after
  // the manager is released.
  CSettingsStoreScope store;
  fs::path dir, file;
  CComPtr<ISettingsManager> manager = NewSettingsManager();
};

TEST_F(SettingsStoreFileTest, EverythingSavedComesBackFromTheFile) {
  ASSERT_TRUE(OpenFile(file));  // a new file, in a folder made for it
  EXPECT_EQ(CSettingsStore::AttachedFile(), file.string());
  const BYTE blob[] = {0, 1, 0xFE};
  SaveSettingsValue(manager, u"Dynamic\\KPX\\Settings\\InterBrowserSessionCommunication\\1234",
                    [&](ISettingsKey* k) {
                      // The top bit is set, so this number is negative as a signed 64-bit integer,
                      // the only integer kind SQLite has. It must still come back as the same
                      // unsigned value.
                      k->SetQword(u"expired", 0x8000000000000001ull);
                      // The last character is a surrogate pair in UTF-16, so the text checks that
                      // conversion keeps characters beyond 16 bits.
                      k->SetString(u"url", u"https://example.com/\u00fc\U0001F600");
                      k->SetString(u"type", u"AutoSubmit");
                      k->SetBinary(u"blob", blob, 3);
                      // A value without bytes is still a value: after the reload it must be found
                      // with size 0, not reported as missing.
                      k->SetBinary(u"none", nullptr, 0);
                      k->SetDword(u"Count", 0xFFFFFFFF);
                      return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"KivoraOnOff", 1);
                    });
  CreateSettingsKey(manager, u"KPX\\Product");  // an empty key

  Reload();
  CComPtr<ISettingsKey> key = Open(u"Dynamic\\KPX\\Settings\\InterBrowserSessionCommunication\\1234");
  ASSERT_TRUE(key);
  ULONGLONG q = 0;
  ASSERT_EQ(key->GetQword(u"expired", &q), FW_S_OK);
  EXPECT_EQ(q, 0x8000000000000001ull);
  EXPECT_EQ(ReadSettingsString(key, u"url"), u"https://example.com/\u00fc\U0001F600");
  EXPECT_EQ(ReadSettingsString(key, u"type"), u"AutoSubmit");
  EXPECT_EQ(ReadSettingsDword(key, u"count"), 0xFFFFFFFFu);
  BYTE bytes[8];
  DWORD size = 8;
  ASSERT_EQ(key->GetBinary(u"blob", bytes, &size), FW_S_OK);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + size), std::vector<BYTE>(blob, blob + 3));
  // size is the capacity on the way in and the byte count on the way out, so it has to be set
  // again after the read of three bytes.
  size = 8;
  EXPECT_EQ(key->GetBinary(u"none", bytes, &size), FW_S_OK);
  EXPECT_EQ(size, 0u);
  CComPtr<ISettingsValue> value;
  ASSERT_EQ(QueryAs<ISettingsTypedValues>(key.Get())->GetValue(u"KivoraOnOff", value.Put()), FW_S_OK);
  EXPECT_EQ(value->GetType(), SETTINGS_TYPE_BOOL);
  EXPECT_EQ(value->GetData()[0], 1);
  EXPECT_TRUE(Open(u"KPX\\Product"));
}

TEST_F(SettingsStoreFileTest, UnsavedWritesAreLostOnReload) {
  ASSERT_TRUE(OpenFile(file));
  CComPtr<ISettingsKey> key = CreateSettingsKey(manager, u"KPX\\Kivora2\\Global\\S-1-5-21-1");
  ASSERT_EQ(key->SetDword(u"BrowserPasswordManager", 0), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(key), FW_S_OK);
  // This write and the next wait in the key object with no SaveKey after them. Releasing the key
  // drops them, so the reload finds the saved 0 and no "Unsaved".
  ASSERT_EQ(key->SetDword(u"BrowserPasswordManager", 1), FW_S_OK);
  ASSERT_EQ(key->SetString(u"Unsaved", u"x"), FW_S_OK);
  key.Reset();

  Reload();
  CComPtr<ISettingsKey> reread = Open(u"KPX\\Kivora2\\Global\\S-1-5-21-1");
  ASSERT_TRUE(reread);
  EXPECT_EQ(ReadSettingsDword(reread, u"BrowserPasswordManager"), 0u);
  EXPECT_EQ(ReadSettingsString(reread, u"Unsaved"), std::nullopt);
}

TEST_F(SettingsStoreFileTest, DeletionsReachTheFile) {
  ASSERT_TRUE(OpenFile(file));
  SaveSettingsValue(manager, u"A\\B", [](ISettingsKey* k) { return k->SetDword(u"x", 1); });
  SaveSettingsValue(manager, u"A", [](ISettingsKey* k) {
    k->SetDword(u"keep", 1);
    return k->SetDword(u"drop", 2);
  });
  CComPtr<ISettingsKey> a = Open(u"A");
  ASSERT_EQ(a->DeleteValue(u"drop"), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(a), FW_S_OK);
  // Deleting a value waits for SaveKey, as above, but deleting a key takes effect at once and
  // needs no save.
  ASSERT_EQ(manager->DeleteKey(u"A\\B"), FW_S_OK);

  Reload();
  EXPECT_FALSE(Open(u"A\\B"));
  EXPECT_EQ(ReadSettingsDword(Open(u"A"), u"keep"), 1u);
  EXPECT_EQ(ReadSettingsDword(Open(u"A"), u"drop"), std::nullopt);
  // Looks for leftover rows in the file itself. LIKE has no default escape character, so the
  // backslash matches itself and the pattern covers A\B and whatever lies below it.
  EXPECT_TRUE(Rows(file, "SELECT * FROM settings_values WHERE key LIKE 'A\\B%'").empty());
}

TEST_F(SettingsStoreFileTest, TheFileReadsPlainlyInTheSqliteShell) {
  ASSERT_TRUE(OpenFile(file));
  SaveSettingsValue(manager, u"Dynamic\\KPX\\Settings\\InstOps", [](ISettingsKey* k) {
    k->SetDword(u"EnableKVD", 1);
    k->SetString(u"KivoraRedirectUrl", u"https://r.example/");
    return QueryAs<ISettingsTypedValues>(k)->SetBoolValue(u"Flag", 0);
  });
  // Fixes the stored form: a dword has type 7, a bool type 1 and a string type 14, with numbers
  // kept as integers and strings as text. Sorting by name makes the result independent of
  // insertion order.
  EXPECT_EQ(Rows(file, "SELECT key, name, type, typeof(data), data FROM settings_values ORDER BY name"),
            (std::vector<std::string>{"Dynamic\\KPX\\Settings\\InstOps|EnableKVD|7|integer|1",
                                      "Dynamic\\KPX\\Settings\\InstOps|Flag|1|integer|0",
                                      "Dynamic\\KPX\\Settings\\InstOps|KivoraRedirectUrl|14|text|https://r.example/"}));
  // Parents get rows of their own, so saving under one path of four segments lists four keys.
  EXPECT_EQ(Rows(file, "SELECT path FROM settings_keys ORDER BY path"),
            (std::vector<std::string>{"Dynamic", "Dynamic\\KPX", "Dynamic\\KPX\\Settings", "Dynamic\\KPX\\Settings\\InstOps"}));
}

TEST_F(SettingsStoreFileTest, NamesAndTextsThatLookLikeSqlAreKeptAsTheyAre) {
  ASSERT_TRUE(OpenFile(file));
  // The quotes would end an SQL literal if the path were pasted into a statement. The one
  // backslash still separates two key segments.
  const char16_t* path = u"it's\\x'); DROP TABLE settings_values; --";
  const char16_t* name = u"name\" OR 1=1 --";
  const char16_t* text = u"'; DELETE FROM settings_keys; --";
  SaveSettingsValue(manager, path, [&](ISettingsKey* k) { return k->SetString(name, text); });
  // An ordinary key beside the odd one shows that both tables survived with their other rows.
  SaveSettingsValue(manager, u"Other", [](ISettingsKey* k) { return k->SetDword(u"v", 1); });

  Reload();
  EXPECT_EQ(ReadSettingsString(Open(path), name), text);
  EXPECT_EQ(ReadSettingsDword(Open(u"Other"), u"v"), 1u);
}

TEST_F(SettingsStoreFileTest, AFailedWriteLeavesTheStoreAsItWas) {
  ASSERT_TRUE(OpenFile(file));
  SaveSettingsValue(manager, u"K", [](ISettingsKey* k) { return k->SetDword(u"v", 1); });
  // The folder goes away under the open file: nothing more can be written (no journal).
  fs::remove_all(file.parent_path());

  // Opening and reading still work with the file gone, because they are answered from memory. Only
  // changes need the file.
  CComPtr<ISettingsKey> key = Open(u"K");
  ASSERT_EQ(key->SetDword(u"v", 2), FW_S_OK);
  EXPECT_EQ(manager->SaveKey(key), FW_E_FAIL);
  EXPECT_EQ(ReadSettingsDword(Open(u"K"), u"v"), 1u);  // not committed
  EXPECT_EQ(ReadSettingsDword(key, u"v"), 2u);         // still waiting in the key

  CComPtr<ISettingsKey> created;
  // A creation that cannot be written must not leave the key in memory either, or memory and file
  // would disagree.
  EXPECT_EQ(manager->CreateKey(u"K\\New", created.Put()), FW_E_FAIL);
  EXPECT_FALSE(Open(u"K\\New"));
  EXPECT_EQ(manager->DeleteKey(u"K"), FW_E_FAIL);
  EXPECT_TRUE(Open(u"K"));

  // Without the file the store goes on in memory.
  CSettingsStore::Close();
  // The failed save kept the pending 2 in the key object, so the same object can be saved again
  // without setting the value anew.
  EXPECT_EQ(manager->SaveKey(key), FW_S_OK);
  EXPECT_EQ(ReadSettingsDword(Open(u"K"), u"v"), 2u);
}

// One way to spoil a file. make receives a path that does not exist yet and has to create the file
// there.
struct DamagedFile {
  const char* label;
  std::function<void(const fs::path&)> make;
  const char* reason;  // part of the error
};

TEST_F(SettingsStoreFileTest, ADamagedFileIsRefusedAndChangesNothing) {
  // A good store to damage, and the store in memory to keep.
  fs::path good = dir / "good.db";
  ASSERT_TRUE(OpenFile(good));
  SaveSettingsValue(manager, u"Saved\\Key", [](ISettingsKey* k) { return k->SetString(u"name", u"a rather long text"); });
  // Detaches good.db before its bytes are copied, so later saves go elsewhere. Opening the second
  // file then replaces the content, which is why Saved\Key is absent from memory from here on.
  CSettingsStore::Close();
  ASSERT_TRUE(OpenFile(file));
  SaveSettingsValue(manager, u"InMemory", [](ISettingsKey* k) { return k->SetDword(u"v", 5); });

  const std::string goodBytes = ReadBytes(good);
  const std::vector<DamagedFile> cases = {
      {"garbage", [](const fs::path& f) { WriteBytes(f, std::string(4096, 'x')); }, "not a database"},
      {"an empty file (cut short, not new)", [](const fs::path& f) { WriteBytes(f, ""); }, "damaged"},
      {"cut short", [&](const fs::path& f) { WriteBytes(f, goodBytes.substr(0, goodBytes.size() / 2 + 100)); }, ""},
      {"another program's database",
       [](const fs::path& f) { RunSql(f, "CREATE TABLE t(x); INSERT INTO t VALUES(1);"); }, "not a settings store"},
      {"a later format",
       [&](const fs::path& f) {
         WriteBytes(f, goodBytes);
         RunSql(f, "PRAGMA user_version = 2;");
       },
       "version 2"},
      {"data that does not fit its type",
       [&](const fs::path& f) {
         WriteBytes(f, goodBytes);
         // The only value is a string, so giving it type 7, the dword code, leaves text under a
         // number's type.
         RunSql(f, "UPDATE settings_values SET type = 7;");
       },
       "does not fit"},
      {"a value without its key",
       [&](const fs::path& f) {
         WriteBytes(f, goodBytes);
         RunSql(f, "DELETE FROM settings_keys WHERE path = 'Saved\\Key';");
       },
       "unlisted key"},
      {"a malformed key path",
       [&](const fs::path& f) {
         WriteBytes(f, goodBytes);
         // After C++ escaping the path is a\\b, with an empty segment between two backslashes.
         RunSql(f, "INSERT INTO settings_keys VALUES('a\\\\b');");
       },
       "invalid key path"},
      {"one key twice in two cases",
       [&](const fs::path& f) {
         WriteBytes(f, goodBytes);
         // SQLite accepts this row beside Saved\Key, so the clash shows only when the store
         // compares paths ignoring case.
         RunSql(f, "INSERT INTO settings_keys VALUES('SAVED\\KEY');");
       },
       "listed twice"},
  };
  for (const DamagedFile& c : cases) {
    SCOPED_TRACE(c.label);
    // The index comes from pointer subtraction, so c must stay a reference into cases. The names
    // run from damaged-0.db to damaged-8.db.
    fs::path damaged = dir / (std::string("damaged-") + std::to_string(&c - cases.data()) + ".db");
    c.make(damaged);
    const std::string before = ReadBytes(damaged);

    std::string error;
    EXPECT_FALSE(CSettingsStore::Open(damaged.string(), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(damaged.string()), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(damaged), before);  // not repaired, not written
    // A refused open must leave the earlier file attached and the content in memory as it was,
    // with nothing taken over from the refused file.
    EXPECT_EQ(CSettingsStore::AttachedFile(), file.string());
    EXPECT_EQ(ReadSettingsDword(Open(u"InMemory"), u"v"), 5u);
    EXPECT_FALSE(Open(u"Saved\\Key"));
  }
  // The store still writes to its file.
  SaveSettingsValue(manager, u"InMemory", [](ISettingsKey* k) { return k->SetDword(u"v", 6); });
  Reload();
  EXPECT_EQ(ReadSettingsDword(Open(u"InMemory"), u"v"), 6u);
}

TEST_F(SettingsStoreFileTest, TheFileIsItsOwnersAloneAndAnExistingModeIsKept) {
  auto mode = [](const fs::path& f) { return fs::status(f).permissions() & fs::perms::all; };
  ASSERT_TRUE(OpenFile(file));
  EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
  SaveSettingsValue(manager, u"K", [](ISettingsKey* k) { return k->SetDword(u"v", 1); });
  // Checked again after a save, since writing must not change the mode either.
  EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write);
  // Nothing but the file is left in its folder.
  std::vector<std::string> names;
  // A journal left behind by SQLite, such as settings.db-journal, would appear here as a second
  // name.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.db"});
  // A mode the owner chose stays as it is.
  const fs::perms chosen = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, chosen);
  Reload();
  SaveSettingsValue(manager, u"K", [](ISettingsKey* k) { return k->SetDword(u"v", 2); });
  EXPECT_EQ(mode(file), chosen);
}

TEST_F(SettingsStoreFileTest, OpeningAFileReplacesTheStoreAndOldKeysSeeThemselvesDeleted) {
  CComPtr<ISettingsKey> old = CreateSettingsKey(manager, u"Old");
  ASSERT_EQ(old->SetDword(u"v", 1), FW_S_OK);
  ASSERT_EQ(manager->SaveKey(old), FW_S_OK);
  ASSERT_TRUE(OpenFile(file));
  EXPECT_FALSE(Open(u"Old"));
  DWORD v = 0;
  EXPECT_EQ(old->GetDword(u"v", &v), FW_E_NOT_FOUND);
  // Not found from a read could also mean a missing value. The same answer from SaveKey shows that
  // the key itself is gone.
  EXPECT_EQ(manager->SaveKey(old), FW_E_NOT_FOUND);
}

TEST_F(SettingsStoreFileTest, CloseKeepsTheStoreButWritesNoMore) {
  ASSERT_TRUE(OpenFile(file));
  SaveSettingsValue(manager, u"K", [](ISettingsKey* k) { return k->SetDword(u"v", 1); });
  CSettingsStore::Close();
  EXPECT_EQ(CSettingsStore::AttachedFile(), "");
  SaveSettingsValue(manager, u"K", [](ISettingsKey* k) { return k->SetDword(u"v", 2); });
  EXPECT_EQ(ReadSettingsDword(Open(u"K"), u"v"), 2u);
  // Memory held 2 and the file still holds 1, so reading 1 shows that nothing was written after
  // Close.
  Reload();
  EXPECT_EQ(ReadSettingsDword(Open(u"K"), u"v"), 1u);
}

}  // namespace
