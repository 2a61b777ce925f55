// Files named by Windows paths: attributes, whole-file reads and writes. Every path goes through
// MapWindowsPath; failures set the last error as the platform's calls do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/WinTypes.h"

constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// INVALID_FILE_ATTRIBUTES (last error ERROR_FILE_NOT_FOUND) when nothing is there.
DWORD GetFileAttributesW(const char16_t* windowsPath);
// True for an existing file that is not a folder.
bool WindowsFileExists(std::u16string_view windowsPath);

// The whole content; nullopt (with the last error) when it cannot be opened or read.
std::optional<std::string> ReadWindowsFile(std::u16string_view windowsPath);
// Creates the missing folders and replaces the file's content.
bool WriteWindowsFile(std::u16string_view windowsPath, std::string_view bytes);
