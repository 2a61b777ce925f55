/*
 * Keeps two sets behind one mutex: the pipe names that services have claimed and the handles that
 * clients have open. OpenPipe succeeds only for a claimed name and gives out a number as the
 * handle; ClosePipe takes that number back.
 */
#include "platform/corelib/NamedPipe.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

#include <mutex>
#include <set>
#include <string>

#include "platform/win32/LastError.h"
#include "platform/win32/Registry.h"

namespace {

struct PipeState {
  std::mutex lock;
  std::set<std::u16string> claimed;  // lower-cased
  std::set<uintptr_t> open;
  uintptr_t nextHandle = 0x5100;
};

PipeState& State() { return ProcessWide<PipeState>(); }


}  // namespace

bool ClaimPipeName(std::u16string_view name) {
  if (name.empty()) return false;
  PipeState& s = State();
  std::lock_guard guard(s.lock);
  // The lower-cased name is the key, so a claim of "Abc" fails while "abc" is held.
  return s.claimed.insert(AsciiLower(name)).second;
}

void ReleasePipeName(std::u16string_view name) {
  PipeState& s = State();
  std::lock_guard guard(s.lock);
  s.claimed.erase(AsciiLower(name));
}

HANDLE OpenPipe(const char16_t* name, DWORD access, DWORD /*share*/, DWORD disposition) {
  if (!name || !*name || access == 0 || disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  PipeState& s = State();
  std::lock_guard guard(s.lock);
  // The claim is tested only here: releasing a name later leaves its open handles valid until they
  // are closed.
  if (!s.claimed.count(AsciiLower(name))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  uintptr_t handle = s.nextHandle;
  // Numbers only go up, 0x5100 and then 0x5104, so a closed handle is not given out again.
  s.nextHandle += 4;
  s.open.insert(handle);
  SetLastError(0);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL ClosePipe(HANDLE pipe) {
  PipeState& s = State();
  std::lock_guard guard(s.lock);
  // Nothing is erased for an unknown or already closed handle, so a second close fails.
  if (!s.open.erase(reinterpret_cast<uintptr_t>(pipe))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

size_t OpenPipeCount() {
  PipeState& s = State();
  std::lock_guard guard(s.lock);
  return s.open.size();
}
