// Loading of the framework's components from the framework folder that the core library names:
// path building, the settings and command-channel modules, trusted object creation, the settings
// manager and the settings service check. Framework result codes.
#pragma once

#include <string>

#include "framework/ComponentModuleLoader.h"
#include "platform/services/SettingsStore.h"
#include "platform/corelib/TrustedObjectLoader.h"

constexpr char16_t kSettingsComponentFileName[] = u"kxSet.dll";
constexpr char16_t kIpcComponentFileName[] = u"kxIPC.dll";
constexpr char16_t kTrustVerifierFileName[] = u"kxVrTrst.dll";
constexpr char16_t kServiceManagerFileName[] = u"kxSvc.dll";
constexpr char16_t kGlobalEventsFileName[] = u"kxGEvt.dll";

// "<framework folder>\<file name>", the folder asked for with 522 bytes and, when the core library
// reports a larger size, once more with that size. FW_E_PATH_NOT_FOUND when the query fails with a
// size below 523 bytes; FW_E_FAIL when the second query fails; FW_E_OUTOFMEMORY; FW_E_INVALIDARG.
HRESULT BuildFrameworkComponentPath(const char16_t* fileName, std::u16string* path);
// The same in a fixed buffer of 260 characters: FW_E_PATH_NOT_FOUND when the folder query fails,
// FW_E_BAD_FORMAT when the path does not fit.
HRESULT BuildFixedFrameworkComponentPath(const char16_t* fileName, std::u16string* path);

// Loads the framework folder's `fileName` through `loader`.
HRESULT LoadFrameworkComponent(CComponentModuleLoader& loader, const char16_t* fileName);
HRESULT LoadSettingsModule(CComponentModuleLoader& loader);
HRESULT LoadIpcModule(CComponentModuleLoader& loader);

// Asks the core library's loader for the object, with flags 3 (verify, keep loaded). An object
// already in *object (a framework interface pointer) is released first. FW_E_INVALIDARG without a
// loader, a path or an out pointer.
HRESULT CreateTrustedObject(const char16_t* path, REFCLSID objectId, REFIID iid, ITrustedObjectLoader* loader,
                            void** object);
// The settings store's manager ({4F3E0BE1-...} as ISettingsManager) from the framework folder's
// kxSet.dll. FW_E_PATH_NOT_FOUND without a folder, FW_E_BAD_FORMAT when the path is too long.
HRESULT CreateSettingsManager(ITrustedObjectLoader* loader, ISettingsManager** manager);

// True when the settings service's pipe "\\.\kxSet_<instance name>" opens for reading and writing.
bool IsSettingsServiceRunning();
