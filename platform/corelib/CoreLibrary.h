// The framework core library's (kxLib.dll) process-wide queries and settings: the framework folder,
// the settings service's instance name, the isolation settings that the module hands over at
// start-up, and the in-process registration of the two delay-loaded libraries.
#pragma once

#include <string>
#include <string_view>

#include "platform/corelib/FrameworkCodes.h"

// The framework folder into `buffer`; `sizeBytes` is in the buffer's size in bytes and out the
// bytes the folder needs with its terminator. A buffer too small (or none) gives false with the
// needed size written back and nothing copied. Without a folder: false with size 0.
bool GetFrameworkFolder(char16_t* buffer, DWORD* sizeBytes);
// The stand-in's configuration (a Windows path; default "C:\Program Files\Quorvane\Framework";
// empty: the library knows no folder).
void SetFrameworkFolder(std::u16string_view windowsFolder);
std::u16string FrameworkFolder();
// Folder queries answered so far (tests see whether a caller had to ask twice).
uint32_t FrameworkFolderQueryCount();

// The running settings service's instance name; false when it has none.
bool GetSettingsServiceInstanceName(std::u16string* name);
void SetSettingsServiceInstanceName(std::u16string_view name);  // empty: none

// The settings service stand-in claims (and gives back) its pipe "\\.\kxSet_<instance name>"; false
// without an instance name or when the pipe is claimed already.
bool StartSettingsServicePipe();
void StopSettingsServicePipe();

// The set-silo, set-hive and set-registry-view operations; the module relies on no result.
void SetIsolationSilo(const char16_t* silo);
void SetIsolationRegistryHive(const char16_t* hive);
void SetIsolationRegistryView(DWORD view);

struct CoreLibraryIsolation {
  bool siloSet = false, hiveSet = false, viewSet = false;
  std::u16string silo, hive;
  DWORD view = 0;
};
CoreLibraryIsolation GetCoreLibraryIsolation();

// Registers "kxLib.dll" and "zuShdObj.dll" as in-process modules. They are imported by ordinal, so
// they export nothing by name; loading them from the located folder is what the hooks decide.
void RegisterFrameworkLibraryModules();

// The product's key under HKEY_LOCAL_MACHINE ("PRODUCTID", "PRODUCTNAME", sub-key "KVSS") and
// the registry view flag to add to a read access mask.
std::u16string GetProductRegistryKeyPath();
void SetProductRegistryKeyPath(std::u16string_view path);
DWORD GetFrameworkRegistryView();

// The process-context test that picks whose security identifier the vault statistics are written
// for: true when the browser's user is to be looked up rather than the process token's (the
// stand-in answers what it was told; false by default).
bool IsBrowserUserContextNeeded();
void SetBrowserUserContextNeeded(bool needed);

// The library's version object. Its yes/no platform query with question 0 is true on the older
// platforms, whose menus take no item bitmaps; the stand-in answers what it was told (false by
// default) and false for any other question.
class CFrameworkVersion {
 public:
  bool QueryPlatform(DWORD question) const;
};
void SetOlderPlatform(bool older);

// Back to the defaults above: folder, instance name, no isolation settings, pipe released, a
// current platform.
void ResetCoreLibrary();
