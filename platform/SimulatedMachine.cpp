/*
 * Puts the simulated framework in place and takes it down again. Installing makes the
 * registrations and then writes a small file for each component, because LoadLibraryExW wants both
 * a registered module and a file at the path.
 */
#include "SimulatedMachine.h"

#include "ComponentModule.h"
#include "CoreLibrary.h"
#include "FileApi.h"
#include "FrameworkPathMacros.h"
#include "RulesBodyTransform.h"
#include "SettingsStore.h"
#include "SettingsStoreComponent.h"
#include "TrustVerifier.h"
#include "TrustedObjectLoader.h"

namespace {
constexpr const char16_t* kComponentFiles[] = {u"kxSet.dll", u"kxVrTrst.dll", u"kxLib.dll", u"zuShdObj.dll"};
}

bool InstallSimulatedFramework() {
  InstallFrameworkPathMacros();
  RegisterFrameworkLibraryModules();
  RegisterTrustVerifierModule();
  RegisterSettingsStoreComponent();
  RegisterRulesBodyTransform();
  bool ok = true;
  // The write stands left of `&& ok`, so after one failure the remaining files are still written.
  for (const char16_t* file : kComponentFiles)
    ok = WriteWindowsFile(FrameworkFolder() + u"\\" + file, "MZ") && ok;  // present, so loads find them
  return ok;
}

void UninstallSimulatedFramework() {
  for (const char16_t* file : kComponentFiles) UnregisterComponentModule(file);
  UnregisterRulesBodyTransform();
  ResetTrustedObjectLoader();
  ResetTrustVerifier();
  ResetCoreLibrary();
  CSettingsStore::Reset();
}
