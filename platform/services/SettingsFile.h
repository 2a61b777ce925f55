// The settings store's file: an SQLite database that `sqlite3` opens and reads as it is.
//
//   settings_keys(path TEXT PRIMARY KEY)                 every key, intermediate ones included
//   settings_values(key TEXT, name TEXT, type INTEGER, data, PRIMARY KEY(key, name))
//
// type is a SETTINGS_TYPE_* code and data holds the value as SQLite shows it best: INTEGER for
// booleans, DWORDs and QWORDs (a QWORD as the signed 64-bit reading of its bits), TEXT (UTF-8) for
// strings, BLOB for binary data. Names keep their case. The file carries application id 'KXST'
// and user version 1. Every statement binds its values; no SQL is ever built from a name or value.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services/SettingsTree.h"

struct sqlite3;

struct SettingsFileValue {
  std::u16string key;
  std::u16string name;
  SettingsValueData value;
};

struct SettingsFileContent {
  std::vector<std::u16string> keys;
  std::vector<SettingsFileValue> values;
};

class CSettingsFile {
 public:
  // Opens the file, creating it (and its folder; the file readable by its owner only) when it does
  // not exist, and reads it whole. A file that is not a settings store, of another version,
  // damaged, empty, or holding a value whose data does not fit its type gives null and the reason;
  // such a file is not written to.
  static std::unique_ptr<CSettingsFile> Open(const std::string& path, SettingsFileContent* content,
                                             std::string* error);
  ~CSettingsFile();
  CSettingsFile(const CSettingsFile&) = delete;
  CSettingsFile& operator=(const CSettingsFile&) = delete;

  const std::string& Path() const { return path_; }

  // Each call is one transaction: all of it is written, or nothing.
  bool AddKeys(const std::vector<std::u16string>& paths, std::string* error);
  // Removes the keys and their values.
  bool RemoveKeys(const std::vector<std::u16string>& paths, std::string* error);
  bool WriteValues(const std::u16string& key, const std::vector<SettingsFileValue>& sets,
                   const std::vector<std::u16string>& deletedNames, std::string* error);

 private:
  CSettingsFile(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

  sqlite3* db_;
  std::string path_;
};
