/*
 * Sets up and tears down the environment the module expects: path macros, registered components,
 * placeholder component files and an empty desktop. Installation comes first and reports whether
 * the files could be written; uninstallation unregisters the components and resets the state they
 * share. Separately, RegisterSimulatedInstallation writes the registry values that make the
 * product look installed a given number of days ago.
 */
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
#include "platform/win32/Clock.h"
#include "platform/win32/Display.h"
#include "platform/win32/Format.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Menu.h"
#include "platform/corelib/FrameworkLauncher.h"
#include "platform/services/ElevatedProxy.h"
#include "platform/services/FeatureSource.h"
#include "platform/services/MainUserInterface.h"
#include "platform/services/StatisticsComponent.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Window.h"
#include "platform/host/HtmlValueEngine.h"

namespace {
// Used by both install and uninstall: each name gets a placeholder file and is later unregistered
// as a component module.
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
  // Has to precede the expansion of %INSTALLDIR64% further down, which depends on the macros being
  // set.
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
  // The elevated proxy service runs on every machine the product is installed on.
  StartElevatedProxy();
  // The HTML library, in the install folder the module looks in.
  RegisterHtmlLibraryModule();
  bool ok = true;
  std::u16string htmlLibrary;
  ok = ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\RAZOZEV.DLL", &htmlLibrary) && WriteWindowsFile(htmlLibrary, "MZ");
  // The write stands before "&& ok", so the remaining files are still attempted after one has
  // failed, while the failure is kept in the result.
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
  ResetElevatedProxy();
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

// The result is relative to a root key; RegisterSimulatedInstallation uses it under
// HKEY_LOCAL_MACHINE.
std::u16string UninstallKeyPath(std::u16string_view productId) {
  return u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::u16string(productId);
}

bool RegisterSimulatedInstallation(int daysAgo) {
  // Calendar arithmetic on the local date itself, so no time zone moves the day.
  SYSTEMTIME day{};
  GetLocalTime(&day);
  // Midnight is used so that the subtraction below works on whole days and the time of day plays
  // no part.
  day.wHour = day.wMinute = day.wSecond = day.wMilliseconds = 0;
  FILETIME stamp{};
  if (!SystemTimeToFileTime(day, &stamp)) return false;
  // FILETIME counts 100-nanosecond units, so a day is 24 * 3600 * 10,000,000 = 864000000000. On 1
  // March of a leap year, daysAgo 1 gives 29 February. A negative daysAgo gives a date in the
  // future.
  const int64_t shifted = static_cast<int64_t>(FileTimeToU64(stamp)) - static_cast<int64_t>(daysAgo) * 864000000000LL;
  // The signed type lets a date before the FILETIME epoch show up as negative and be refused,
  // instead of wrapping to a huge unsigned value.
  if (shifted < 0 || !FileTimeToSystemTime(U64ToFileTime(static_cast<ULONGLONG>(shifted)), &day)) return false;
  // Zero padding keeps the text at eight digits: month 3 and day 7 become "0307" after the year.
  const std::u16string date = FormatWide(u"%04d%02d%02d", static_cast<int32_t>(day.wYear),
                                         static_cast<int32_t>(day.wMonth), static_cast<int32_t>(day.wDay));
  // The product id is written first. If that fails, the install date is not attempted; if only the
  // second write fails, the id stays behind.
  return RegWriteString(HKEY_LOCAL_MACHINE, GetProductRegistryKeyPath(), u"PRODUCTID", kSimulatedProductId) &&
         RegWriteString(HKEY_LOCAL_MACHINE, UninstallKeyPath(kSimulatedProductId), u"InstallDate", date);
}
