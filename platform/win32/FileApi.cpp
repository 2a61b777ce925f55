/*
 * Serves file calls that name Windows paths by mapping the path first and then using stat and C++
 * streams on the result. WindowsFileExists asks GetFileAttributesW, while reading and writing open
 * the file themselves. Each failure is turned into a last error at the place where it is noticed.
 */
#include "platform/win32/FileApi.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win32/LastError.h"
#include "platform/win32/PathMap.h"

namespace {

// Needs errno straight from the failed call, before another library call can overwrite it. Codes
// without a case become ERROR_INVALID_FUNCTION.
void SetErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: SetLastError(ERROR_FILE_NOT_FOUND); break;
    case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
    case EACCES:
    case EPERM: SetLastError(ERROR_ACCESS_DENIED); break;
    default: SetLastError(ERROR_INVALID_FUNCTION); break;
  }
}

}  // namespace

DWORD GetFileAttributesW(const char16_t* windowsPath) {
  if (!windowsPath || !*windowsPath) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (stat(MapWindowsPath(windowsPath).c_str(), &st) != 0) {
    SetErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // The owner's write bit alone decides: mode 0444 gives READONLY, 0644 gives NORMAL.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

bool WindowsFileExists(std::u16string_view windowsPath) {
  // A view need not end in a null, so the copy supplies the terminator GetFileAttributesW relies
  // on.
  std::u16string path(windowsPath);
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> ReadWindowsFile(std::u16string_view windowsPath) {
  const std::string path = MapWindowsPath(windowsPath);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    SetErrorFromErrno(errno);
    return std::nullopt;
  }
  // Opening a folder as a stream can succeed on POSIX systems, so folders are turned away before
  // the open.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetErrorFromErrno(errno);
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return std::nullopt;
  }
  return bytes;
}

bool WriteWindowsFile(std::u16string_view windowsPath, std::string_view bytes) {
  namespace fs = std::filesystem;
  const fs::path path = MapWindowsPath(windowsPath);
  std::error_code ec;
  // The error code is not examined, because a folder that could not be made shows up as a failed
  // open below.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    SetErrorFromErrno(errno);
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late write error is caught by the next check and not lost in
  // the destructor.
  out.close();
  if (!out) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  return true;
}
