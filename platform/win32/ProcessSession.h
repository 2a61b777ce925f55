// The process, its threads and its terminal-services session: ProcessIdToSessionId as the platform
// answers it for this process. The stand-in's session number is set by the simulator or a test.
#pragma once

#include "platform/win32/WinTypes.h"

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// FALSE (last error ERROR_INVALID_PARAMETER) for another process, or (ERROR_ACCESS_DENIED) while
// the session is made unavailable.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

// Default session 1, available.
void SetCurrentSessionId(DWORD sessionId);
void SetSessionIdAvailable(bool available);
void ResetProcessSession();
