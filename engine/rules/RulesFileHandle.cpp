/*
 * Wraps one POSIX descriptor for a file named by its Windows path and turns errno values into
 * platform result codes. Open has to succeed before the reading and query calls, which answer
 * E_HANDLE otherwise. The descriptor is owned here and closed by Close, by the next Open or by the
 * destructor.
 */
#include "engine/rules/RulesFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/win32/PathMap.h"

namespace {

HRESULT ErrnoToHResult(int err) {
  switch (err) {
    case ENOENT: return HResultFromWin32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
    case ENAMETOOLONG: return HResultFromWin32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

}  // namespace

CRulesFileHandle::~CRulesFileHandle() { Close(); }

HRESULT CRulesFileHandle::Open(std::u16string_view windowsPath) {
  // Closing first means a failed open leaves the handle closed, not still on the earlier file.
  Close();
  if (windowsPath.empty()) return HResultFromWin32(ERROR_PATH_NOT_FOUND);
  const std::string path = MapWindowsPath(windowsPath);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoToHResult(errno);
  struct stat st {};
  // Asked of the descriptor, not the path, so the answer is about the very file that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return E_ACCESSDENIED;  // a folder or device is not a rules file
  }
  fd_ = fd;
  return S_OK;
}

void CRulesFileHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HRESULT CRulesFileHandle::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read) {
  if (read) *read = 0;
  if (fd_ < 0) return E_HANDLE;
  if (!buffer || !read) return E_INVALIDARG;
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < size) {
    // pread takes its own offset and may return fewer bytes than asked, so the loop goes on from
    // done; *read stays 0 if a later round fails.
    ssize_t n = ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToHResult(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *read = done;
  return S_OK;
}

HRESULT CRulesFileHandle::GetLastWriteTime(FILETIME* time) {
  if (!time) return E_POINTER;
  if (fd_ < 0) return E_HANDLE;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ErrnoToHResult(errno);
  *time = FileTimeFromUnixTime(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  return S_OK;
}

HRESULT CRulesFileHandle::GetSize(uint64_t* size) {
  if (!size) return E_POINTER;
  if (fd_ < 0) return E_HANDLE;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ErrnoToHResult(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return S_OK;
}

HRESULT CRulesFileHandle::CheckExists(std::u16string_view windowsPath) {
  CRulesFileHandle file;
  return file.Open(windowsPath);
}
