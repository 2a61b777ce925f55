// Read-only access to the rules file by its Windows path: open existing, read at an offset, last
// write time. Reading shares the file with writers, as the platform's shared-read open does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win32/Clock.h"
#include "platform/win32/WinTypes.h"

class CRulesFileHandle {
 public:
  CRulesFileHandle() = default;
  ~CRulesFileHandle();
  CRulesFileHandle(const CRulesFileHandle&) = delete;
  CRulesFileHandle& operator=(const CRulesFileHandle&) = delete;

  // The platform error of the failed open (0x80070002 for a missing file, E_ACCESSDENIED ...).
  HRESULT Open(std::u16string_view windowsPath);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to `size` bytes at `offset`; *read is what was read (short at the end of the file).
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t size, size_t* read);
  HRESULT GetLastWriteTime(FILETIME* time);
  HRESULT GetSize(uint64_t* size);

  // S_OK when a regular file is there; otherwise the platform error a read-only open would give.
  static HRESULT CheckExists(std::u16string_view windowsPath);

 private:
  int fd_ = -1;
};
