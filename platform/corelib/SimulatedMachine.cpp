#include "platform/corelib/SimulatedMachine.h"

#include "platform/corelib/ComponentModule.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/FileApi.h"
#include "platform/corelib/FrameworkPathMacros.h"
#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/RulesBodyTransform.h"
#include "platform/services/SettingsStore.h"
#include "platform/services/SettingsStoreComponent.h"
#include "platform/corelib/TrustVerifier.h"
#include "platform/corelib/TrustedObjectLoader.h"
#include "platform/win32/Display.h"
#include "platform/win32/Menu.h"
#include "platform/corelib/FrameworkLauncher.h"
#include "platform/services/FeatureSource.h"
#include "platform/services/MainUserInterface.h"
#include "platform/services/StatisticsComponent.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Window.h"
#include "platform/host/HtmlValueEngine.h"

namespace {
constexpr const char16_t* kComponentFiles[] = {u"kxSet.dll", u"kxVrTrst.dll", u"kxLib.dll", u"zuShdObj.dll"};

// An empty desktop: no windows or menus, one monitor, the default colours and metrics.
void ClearDesktop() {
  ResetMenus();
  ResetWindows();
  ResetGdi();
  ResetDisplay();
}
}  // namespace

bool InstallSimulatedFramework() {
  InstallFrameworkPathMacros();
  RegisterFrameworkLibraryModules();
  RegisterTrustVerifierModule();
  RegisterSettingsStoreComponent();
  RegisterRulesBodyTransform();
  RegisterMessageBoxDialog();
  ClearDesktop();
  // The statistics component, the account features and the main user interface (launchable).
  RegisterStatisticsComponent();
  RegisterFeatureSourceComponent();
  InstallMainUserInterface();
  // The HTML library, in the install folder the module looks in.
  RegisterHtmlLibraryModule();
  bool ok = true;
  std::u16string htmlLibrary;
  ok = ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\RAZOZEV.DLL", &htmlLibrary) && WriteWindowsFile(htmlLibrary, "MZ");
  for (const char16_t* file : kComponentFiles)
    ok = WriteWindowsFile(FrameworkFolder() + u"\\" + file, "MZ") && ok;  // present, so loads find them
  return ok;
}

void UninstallSimulatedFramework() {
  for (const char16_t* file : kComponentFiles) UnregisterComponentModule(file);
  UnregisterHtmlLibraryModule();
  UnregisterRulesBodyTransform();
  UnregisterMessageBoxDialog();
  ClearDesktop();
  ResetMainUserInterface();
  ResetFrameworkLauncher();
  ResetClockAlarms();
  ResetFeatureSource();
  UnregisterFeatureSourceComponent();
  ClearStatisticsSubmissions();
  UnregisterStatisticsComponent();
  ResetTrustedObjectLoader();
  ResetTrustVerifier();
  ResetCoreLibrary();
  CSettingsStore::Reset();
}
