// Loading of framework components (kxSet.dll, kxIPC.dll, kxVrTrst.dll ...). On this platform the
// components are in-process modules registered by file name; a load succeeds only when the file
// exists at the mapped path of the folder it is loaded from, so a missing file fails as it would.
#pragma once

#include <map>
#include <string>

#include "platform/corelib/FrameworkCodes.h"

// The factory every component's GetFactory hands out.
struct IComponentFactory : IFrameworkObject {
  static constexpr IID iid = MakeGuid("AE9A53F3-AF14-4C9D-A26E-77B5D287A9CF");
  virtual HRESULT CreateObject(REFIID iid, void** out) = 0;
  virtual HRESULT CreateInstance(REFIID iid, void** out, IObjectOwner* owner) = 0;
};

// The two exports of a component (and of the plug-in module itself).
using GetFactoryFn = HRESULT (*)(const GUID* objectId, IComponentFactory** factory);
using GetObjectCountFn = int32_t (*)();

constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

// Registers an in-process module under its file name ("kxSet.dll", case-insensitive) with its
// exported entry points by name. Registering again replaces the exports.
void RegisterComponentModule(std::u16string_view fileName, std::map<std::string, void*> exports);
void UnregisterComponentModule(std::u16string_view fileName);
// Loads not yet freed (each LoadLibraryExW counts one, each FreeLibrary takes one back); 0 when unknown.
uint32_t GetComponentModuleLoadCount(std::u16string_view fileName);

// The platform's library calls over those modules. A load fails with ERROR_MOD_NOT_FOUND when no
// file is at the path and ERROR_BAD_EXE_FORMAT when no module is registered for its file name.
// A module keeps one handle; it answers GetProcAddress while it has a load not yet freed.
HMODULE LoadLibraryExW(const char16_t* path, void* reserved, DWORD flags);
void* GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// A counted handle of a module that is loaded already (flags 0: FreeLibrary gives it back); FALSE
// with ERROR_MOD_NOT_FOUND when it is not loaded.
BOOL GetModuleHandleExW(DWORD flags, const char16_t* name, HMODULE* module);
