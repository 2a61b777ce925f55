// The file names of loaded modules and of the process executable, as GetModuleFileNameW gives them.
// The stand-in knows only what it was told: the module's own path is set at start-up (or by a test).
#pragma once

#include <string>
#include <string_view>

#include "platform/corelib/FrameworkCodes.h"

// A null module names the process executable.
void SetModuleFileName(HMODULE module, std::u16string_view windowsPath);
void ClearModuleFileName(HMODULE module);

// Characters copied without the terminator. A buffer too small gets size - 1 characters and the
// terminator, the result is `size` and the last error ERROR_INSUFFICIENT_BUFFER. An unknown module
// gives 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);
