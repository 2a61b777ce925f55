#include "platform/services/PrivateDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;

sqlite3* OpenExisting(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) == SQLITE_OK) return db;
  if (error) *error = "cannot open " + path + ": " + DatabaseErrorText(db);
  sqlite3_close(db);
  return nullptr;
}

// Lays the new database out in a private temporary file beside `path`; its name, or empty.
std::string LayOutAside(const std::string& path, const std::function<bool(sqlite3*)>& layOut, std::string* error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".new-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminator
  const int fd = mkstemp(name.data());  // 0600
  if (fd < 0) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return {};
  }
  close(fd);
  const std::string temp(name.data());
  sqlite3* db = OpenExisting(temp, error);
  bool laidOut = db && layOut(db);
  if (db && !laidOut && error) *error = "cannot lay out " + path + ": " + DatabaseErrorText(db);
  // Closed before it takes the name: all of it is on disk, no journal is left.
  if (db && sqlite3_close(db) != SQLITE_OK) laidOut = false;
  if (!laidOut) {
    unlink(temp.c_str());
    return {};
  }
  return temp;
}

}  // namespace

sqlite3* OpenPrivateDatabase(const std::string& path, const std::function<bool(sqlite3*)>& layOut,
                             std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    std::error_code ec;
    const std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    const std::string temp = LayOutAside(path, layOut, error);
    if (temp.empty()) return nullptr;
    // link() never replaces: a file another process made meanwhile wins and is opened as it is.
    const bool linked = link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temp.c_str());
    if (!linked && linkError != EEXIST) {
      if (error) *error = "cannot create " + path + ": " + std::strerror(linkError);
      return nullptr;
    }
  }
  return OpenExisting(path, error);
}

std::string DatabaseErrorText(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }
