// The delay-load hooks that load the framework core library (kxLib.dll) and the shared-objects
// library (zuShdObj.dll) from the folders that the isolation settings name. A null answer lets the
// platform load the library by its plain name.
#pragma once

#include "platform/win32/DelayLoad.h"
#include "framework/FrameworkLocator.h"

// Pre-load notification for "kxLib": loads "<KXRootX64>\kxLib.dll"; null on any other notification
// or library, or when the located road fails.
HMODULE PreLoadFrameworkLibraryHook(unsigned notification, DelayLoadInfo* info);
// The same for "zuShdObj" from the "INSTALLDIR64" folder, with its own copy of the settings.
HMODULE ShdObjPreLoadHook(unsigned notification, DelayLoadInfo* info);
// The module's delay-load notification hook: the two hooks in that order, the first module wins.
HMODULE DelayLoadHookChain(unsigned notification, DelayLoadInfo* info) noexcept;

// The settings each hook read (for the hand-over to the core library, and for tests).
IsolationSettings FrameworkLibraryIsolation();
IsolationSettings ShdObjIsolation();
// Empties both copies (tests).
void ResetDelayLoadHooks();
