// Resource modules loaded as data files, and the core library's language-file lookup.
// A resource module ("zuKivora.LOC") is a folder of named resources: each resource is a file of
// that name inside it, so pages and images can be edited as they are.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_LIBRARY_AS_IMAGE_RESOURCE = 0x20;

// Opens the module at a Windows path as data; null when nothing is there.
HMODULE LoadDataFileModule(std::u16string_view windowsPath);
bool IsDataFileModule(HMODULE module);
bool FreeDataFileModule(HMODULE module);
std::u16string DataFileModulePath(HMODULE module);
// The bytes of a named resource (names compare without regard to case); nullopt when absent.
std::optional<std::vector<uint8_t>> LoadModuleResource(HMODULE module, std::u16string_view name);
size_t OpenDataFileModuleCount();
// Puts a resource module together as a setup does: every file of the folder `sourceDir` becomes a
// resource of the module at the Windows path. False when a file cannot be read or written.
bool InstallResourceModuleFiles(const std::string& sourceDir, std::u16string_view windowsPath);

// String resource `id`: the line "<id>=<text>" of the module's "STRINGTABLE" resource (UTF-8).
std::optional<std::u16string> LoadModuleString(HMODULE module, UINT id);
// Icon resource `id`: the module's resource "ICON<id>.ico"; the handle stands for its bytes and is
// destroyed with DestroyIcon.
using HICON = struct IconHandle*;
HICON LoadModuleIcon(HMODULE module, UINT id);
HICON CopyIcon(HICON icon);
bool DestroyIcon(HICON icon);
size_t LiveIconCount();

// The user-interface languages the lookup tries, best first ("en-US", then "en" is implied).
void SetUiLanguages(std::vector<std::u16string> languages);
// Looks for <folder>\<language>\<fileName> in the UI languages; gives the path and the language's
// LCID-like value (0 when the language has none known).
bool FindLanguageFile(std::u16string_view folder, std::u16string_view fileName, std::u16string* foundPath,
                      DWORD* language);
