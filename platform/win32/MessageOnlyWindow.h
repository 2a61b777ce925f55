// Message-only windows (children of HWND_MESSAGE) of the session, found by class name, and the
// right to take the foreground that one process may give another (AllowSetForegroundWindow).
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

// A window of `className` owned by `processId`; null for an empty class name.
HWND CreateMessageOnlyWindow(const std::u16string& className, DWORD processId);
void DestroyMessageOnlyWindow(HWND window);
// FindWindowEx(HWND_MESSAGE, null, className, null): the first such window, or null.
HWND FindMessageOnlyWindow(const char16_t* className);
// The owning process of a window (GetWindowThreadProcessId's out value); 0 for an unknown window.
DWORD MessageOnlyWindowProcessId(HWND window);

// FALSE with ERROR_INVALID_PARAMETER for process 0, or with ERROR_ACCESS_DENIED while refused.
BOOL AllowSetForegroundWindow(DWORD processId);
// The process last allowed, 0 when none.
DWORD ForegroundAllowedProcess();
void RefuseSetForegroundWindow(bool refuse);
// Destroys every window and forgets the foreground right.
void ResetMessageOnlyWindows();
