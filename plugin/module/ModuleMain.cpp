// The shared library's load and unload: the platform's process attach and detach of the module.
#include "platform/corelib/FrameworkPathMacros.h"
#include "framework/LibraryLoadForcing.h"
#include "plugin/ModuleEntry.h"
#include "platform/win32/ModuleFileName.h"
#include "platform/win32/PathMap.h"

#include <dlfcn.h>

namespace {

// The module's instance handle: an address inside this library, unique to it.
char g_moduleHandle;

// Where the platform sees the module: its own file when that lies under the platform root, else
// its place in the installation folder (a build tree is outside the simulated machine).
std::u16string ModuleWindowsPath() {
  Dl_info info{};
  if (dladdr(&g_moduleHandle, &info) && info.dli_fname) {
    std::u16string path = LinuxPathToWindows(info.dli_fname);
    if (!path.empty()) return path;
  }
  std::u16string installed;
  if (ExpandFrameworkPathMacros(u"%INSTALLDIR64%\\zuKivoraPlugin.dll", &installed)) return installed;
  return u"C:\\Program Files\\Kivora\\zuKivoraPlugin.dll";
}

[[gnu::constructor]] void OnLoad() {
  SetModuleFileName(&g_moduleHandle, ModuleWindowsPath());
  ForceLoadFrameworkLibraries();  // the load-forcing objects run before the library entry
  DllMain(&g_moduleHandle, DLL_PROCESS_ATTACH, nullptr);
}

[[gnu::destructor]] void OnUnload() { DllMain(&g_moduleHandle, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
