// Named pipes, as far as clients of framework services need them: a service that runs claims its
// pipe name; a client can open a claimed name. No data flows through these pipes.
#pragma once

#include <string_view>

#include "platform/win32/WinTypes.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;

// False when the name is empty or already claimed (names compare without regard to ASCII case).
bool ClaimPipeName(std::u16string_view name);
void ReleasePipeName(std::u16string_view name);

// Opens an existing pipe (OPEN_EXISTING only). INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when no
// running service claims the name.
HANDLE OpenPipe(const char16_t* name, DWORD access, DWORD share, DWORD disposition);
BOOL ClosePipe(HANDLE pipe);
// Pipe handles open now (tests check that clients close what they open).
size_t OpenPipeCount();
