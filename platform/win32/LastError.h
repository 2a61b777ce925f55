// The platform's per-thread last error, set by the stand-in calls that fail the Windows way.
#pragma once

#include "platform/win32/WinTypes.h"

constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_PIPE_BUSY = 231;
constexpr uint32_t ERROR_INTERNAL_ERROR = 1359;

DWORD GetLastError();
void SetLastError(DWORD error);
