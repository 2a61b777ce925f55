// The process's resource modules: the localised "zuKivora.loc" and "zuActMgr.loc" loaded as data,
// searched before the plug-in module itself, and freed last-loaded-first at detach.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/corelib/FrameworkCodes.h"

// "zuKivora.loc", read by the infobar, toolbar and popups for their pages; null until loaded.
extern HMODULE g_kivoraResourceModule;

// String resource `id` from the loaded resource modules in search order ("zuKivora.loc" first);
// nullopt when none holds it.
std::optional<std::u16string> FindResourceString(UINT id);

struct LoadedModule {
  std::u16string path;
  HMODULE handle = nullptr;
};

class CQvrResourceModule {
 public:
  static CQvrResourceModule& Instance();

  // Once per process: both resource modules, then the plug-in module as the last instance.
  void LoadPluginResourceModules();
  LoadedModule LoadResourceModuleByName(std::u16string_view fileName);
  LoadedModule AddResourceModule(std::u16string_view fileName);
  static LoadedModule LoadLocModule(std::u16string_view fileName);

  // The termination step run at process detach.
  void FreeResourceModules();
  void Terminate() { FreeResourceModules(); }

  // A resource from the first instance that holds it, in search order.
  std::optional<std::vector<uint8_t>> FindResource(std::u16string_view name);
  std::vector<HMODULE> ResourceInstances();
  bool ResourceModulesLoaded() const { return resourceModulesLoaded_; }

  // Tests start each case from an unloaded process.
  void ResetForTests();

 private:
  CQvrResourceModule() = default;

  std::recursive_mutex resourceLock_;
  std::deque<LoadedModule> loaded_;
  std::vector<HMODULE> resourceInstances_;
  bool resourceModulesLoaded_ = false;
};
