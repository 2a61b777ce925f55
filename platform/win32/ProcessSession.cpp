/*
 * Answers process and thread ids from the operating system and the session number from two
 * atomics, which the setters may change from other threads while ProcessIdToSessionId reads them.
 */
#include "platform/win32/ProcessSession.h"

#include <unistd.h>

#include <atomic>

#include "platform/win32/LastError.h"
#include "platform/win32/Registry.h"

namespace {
std::atomic<DWORD> g_sessionId{1};
std::atomic<bool> g_available{true};
}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId) {
  // Arguments are judged before availability, so another process's id gives
  // ERROR_INVALID_PARAMETER even while the session is unavailable.
  if (!sessionId || processId != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!g_available.load()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *sessionId = g_sessionId.load();
  return TRUE;
}

void SetCurrentSessionId(DWORD sessionId) { g_sessionId = sessionId; }
void SetSessionIdAvailable(bool available) { g_available = available; }

void ResetProcessSession() {
  g_sessionId = 1;
  g_available = true;
}
