// Finds the framework's installation through the isolation file "isolate.ini" (beside the module
// or in a folder above it) and the registry. The readers answer Win32 error codes (0 = success).
#pragma once

#include <string>

#include "platform/win32/WinTypes.h"

constexpr DWORD MAX_PATH = 260;
constexpr DWORD KEY_VIEW_NATIVE = 0;            // the native registry view
constexpr DWORD KEY_VIEW_32 = 0x200;            // KEY_WOW64_32KEY
constexpr char16_t kDefaultIsolationHive[] = u"Software\\Quorvane\\Isolation";

// One library's isolation settings (each hook keeps its own copy).
struct IsolationSettings {
  std::u16string silo;  // "{GUID}" (38 characters) or empty
  std::u16string hive;  // path under HKEY_LOCAL_MACHINE or empty
  DWORD view = KEY_VIEW_32;
};

// The nearest "isolate.ini", starting in the module's own folder and walking up to the drive root
// (or a UNC share): 0; 87 for a null out; 2 when there is none; 1359 when a candidate path cannot be
// built; 122 when the found path is longer than 259 characters; the platform's error when the
// module's file name cannot be read.
DWORD FindIsolateIni(std::u16string* path);

// "silo" of section "isolation": 0 with a valid silo id; 122 when the value does not fit 40
// characters; 13 (silo emptied) when it is not "{8-4-4-4-12 hex digits}"; 87 for a null out; a
// FindIsolateIni error.
DWORD ReadIsolationSilo(std::u16string* silo);
// "reghive" (default "Software\Quorvane\Isolation"): 0 when the hive is kept; 13 when emptied (the
// key exists in no readable form: errors other than not found and access denied empty it); 122
// when it does not fit 100 characters; 87 for a null out; a FindIsolateIni error.
DWORD ReadIsolationRegistryHive(std::u16string* hive);
// "Native64": exactly "1" selects the native view, anything else (or nothing) the 32-bit view.
// Reads the given ini file, or finds it when `iniPath` is null (its error is returned).
DWORD ReadIsolationRegistryView(DWORD* view, const char16_t* iniPath = nullptr);

// "KXRootX64" of "<hive>\<silo>\Tavrix" (HKEY_LOCAL_MACHINE, read access with the settings' view):
// true with the folder of kxLib.dll when it was read as REG_SZ of at most 520 bytes.
bool ReadFrameworkRootFolder(const IsolationSettings& settings, std::u16string* folder);
// Its twin: "INSTALLDIR64" of "<hive>\<silo>\Tavrix\PathExpansionMap", the folder of zuShdObj.dll.
bool ReadSharedObjectsFolder(const IsolationSettings& settings, std::u16string* folder);
