// Finding the branding module through "stdres.dat", and the two path routines the resource-module
// code shares: expansion of a framework path macro and the plug-in's own folder.
#pragma once

#include <string>

#include "platform/corelib/FrameworkCodes.h"

struct ResourceModuleResult {
  std::u16string path;  // empty when nothing was loaded
  HMODULE handle = nullptr;
};

// The branding module named by "branding.loc" of [MODULES] in "stdres.dat"; the caller frees it.
ResourceModuleResult LoadResourceModule();

// Both copy into `buffer` with an in/out size in bytes (terminator included); false when there is
// nothing or it does not fit, with the size needed written back.
bool ExpandPathMacro(const char16_t* macro, char16_t* buffer, DWORD* sizeBytes);
bool GetModuleFolder(char16_t* buffer, DWORD* sizeBytes);

// The core library's installation and platform checks (this platform: a 64-bit installation on a
// system that loads image resources).
bool IsFrameworkInstallation64Bit();
bool CoreLibraryPlatformCheck(DWORD question);
