// The module's entry points: the library entry and the two exports the framework calls.
#pragma once

#include "platform/corelib/ComponentModule.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

BOOL DllMain(HMODULE module, DWORD reason, void* reserved);

extern "C" {
HRESULT GetFactory(const GUID* objectId, IComponentFactory** factory);
int32_t GetObjectCount();
}
