// The start-up step that stands for the load-forcing static objects: once per process it resolves
// the delayed imports of kxLib.dll and then zuShdObj.dll through the module's delay-load hooks, and
// hands the isolation settings it found to the core library.
#pragma once

#include "platform/win32/WinTypes.h"

struct FrameworkLibraryLoad {
  HRESULT frameworkLibrary = E_UNEXPECTED;  // the result of loading all of kxLib.dll's imports
  HRESULT shdObj = E_UNEXPECTED;            // the same for zuShdObj.dll
};

// The first call does the work; later calls answer what it did. A failed load is only traced.
FrameworkLibraryLoad ForceLoadFrameworkLibraries();
// Lets the next call do the work again (tests); the libraries resolved are forgotten.
void ResetFrameworkLibraryLoadForcing();
