// The platform's delay-load support, as far as the module uses it: a notification hook that may
// supply the module of a delayed import, and "load all imports" of one library. The stand-in
// libraries are linked in; what is resolved here is which file of them was loaded.
#pragma once

#include "platform/corelib/FrameworkCodes.h"

enum : unsigned {
  dliStartProcessing = 0,
  dliNotePreLoadLibrary = 1,
  dliNotePreGetProcAddress = 2,
  dliFailLoadLib = 3,
  dliFailGetProc = 4,
  dliNoteEndProcessing = 5,
};

struct DelayLoadInfo {
  DWORD cb = sizeof(DelayLoadInfo);
  const char* szDll = nullptr;  // the library's plain file name, "kxLib.dll"
  HMODULE hmodCur = nullptr;    // the module once loaded
  DWORD dwLastError = 0;        // set before dliFailLoadLib
};

// The hook answers a module (pre-load, failed load) or null to let the default proceed.
using DelayLoadHook = HMODULE (*)(unsigned notification, DelayLoadInfo* info);

void SetDelayLoadNotifyHook(DelayLoadHook hook);

// Resolves the library once: the hook's pre-load answer, else the library by its plain name, else
// the hook's failed-load answer. S_OK when loaded (also when loaded before), otherwise the
// HRESULT of ERROR_MOD_NOT_FOUND.
HRESULT LoadAllImportsForDll(const char* dllName);
// The module a library was resolved to; null before.
HMODULE GetDelayLoadedModule(const char* dllName);
// Forgets what was resolved (the modules are freed) and the hook.
void ResetDelayLoad();
