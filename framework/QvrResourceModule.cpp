/*
 * Loads localised resource files as data modules and looks up strings and raw resources in them. A
 * file name passes from LoadResourceModuleByName through AddResourceModule to LoadLocModule, which
 * finds and loads the file; the handle then joins the search list. FindResource and
 * FindResourceString walk that list from the front and stop at the first hit, so the order of
 * loading decides which text is used. One recursive lock guards both the search list and the list
 * of modules to be freed.
 */
#include "framework/QvrResourceModule.h"

#include <algorithm>

#include "framework/CatchConvention.h"
#include "framework/FrameworkObject.h"
#include "platform/corelib/ResourceFiles.h"
#include "framework/ResourceModuleLocation.h"
#include "framework/Trace.h"
#include "framework/kxMUIResourceLoader.h"

HMODULE g_kivoraResourceModule = nullptr;

namespace {

constexpr GUID kTraceId = MakeGuid("47B0E2D8-5C19-4A63-8E7F-B2D01C9A6E34");

// Folds only the ASCII letters A to Z; other characters must match exactly.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// "zuKivora.loc" (or any other extension) becomes "zuKivora.LOC".
std::u16string LocFileName(std::u16string_view fileName) {
  // A dot counts as the start of an extension only when it follows the last separator. In "a.b\zu"
  // the dot is at 1 and the slash at 3, so the whole text is kept and becomes "a.b\zu.LOC".
  const size_t dot = fileName.find_last_of(u'.');
  const size_t slash = fileName.find_last_of(u"\\/");
  std::u16string base(dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)
                          ? fileName
                          : fileName.substr(0, dot));
  return base + u".LOC";
}

}  // namespace

CQvrResourceModule& CQvrResourceModule::Instance() {
  static CQvrResourceModule instance;
  return instance;
}

// Asks the MUI loader for the file first and falls back to the plug-in's own folder only when that
// gives no path. An empty handle in the result means that no path was found or that the module did
// not load.
LoadedModule CQvrResourceModule::LoadLocModule(std::u16string_view fileName) {
  return RunGuarded(LoadedModule{}, kTraceId, 10, [&]() -> LoadedModule {
    const std::u16string moduleName = LocFileName(fileName);
    kxMUIResourceLoader loader(moduleName);
    std::u16string path;
    {
      std::lock_guard<std::mutex> guard(loader.Lock());
      if (loader.Load()) path = loader.FoundPath();
    }
    if (path.empty()) {
      char16_t folder[260];
      // The size is in bytes: 520 for these 260 characters. A folder that does not fit leaves the
      // path empty.
      DWORD size = sizeof(folder);
      if (GetModuleFolder(folder, &size)) path = std::u16string(folder) + u"\\" + moduleName;
    }
    if (path.empty()) return {};
    // Loaded as data with the altered search path (0x0A), 0x2A where image resources load.
    HMODULE module = LoadDataFileModule(path);
    if (!module) return {};
    return {path, module};
  });
}

LoadedModule CQvrResourceModule::AddResourceModule(std::u16string_view fileName) {
  LoadedModule loaded = LoadLocModule(fileName);
  if (!loaded.handle) {
    KV_TRACE_ERROR(kTraceId, 11, std::u16string(fileName));
    return loaded;
  }
  std::lock_guard<std::recursive_mutex> guard(resourceLock_);
  // The handle goes into both lists: this one is searched, while loaded_ marks the modules that
  // FreeResourceModules must free.
  resourceInstances_.push_back(loaded.handle);
  loaded_.push_back(loaded);
  return loaded;
}

LoadedModule CQvrResourceModule::LoadResourceModuleByName(std::u16string_view fileName) {
  LoadedModule loaded = AddResourceModule(fileName);
  // The first successful load sets the global handle; loading the same name again does not replace
  // it.
  if (!g_kivoraResourceModule && loaded.handle && EqualsIgnoreCase(fileName, u"zuKivora.loc"))
    g_kivoraResourceModule = loaded.handle;
  return loaded;
}

void CQvrResourceModule::LoadPluginResourceModules() {
  if (resourceModulesLoaded_) return;
  // A module that fails to load is only traced: the other one is still tried and the plug-in
  // module is still appended.
  for (const char16_t* name : {u"zuKivora.loc", u"zuActMgr.loc"})
    if (!LoadResourceModuleByName(name).handle) KV_TRACE_ERROR(kTraceId, 12, u"module name:", name);
  {
    std::lock_guard<std::recursive_mutex> guard(resourceLock_);
    resourceInstances_.push_back(GetModuleInstance());  // searched last
  }
  resourceModulesLoaded_ = true;  // never retried, even after a failed load
}

void CQvrResourceModule::FreeResourceModules() {
  std::lock_guard<std::recursive_mutex> guard(resourceLock_);
  // The plug-in's own handle is in the search list but not in loaded_, so it is skipped and not
  // freed. A handle added twice is in the list twice and is freed twice, once for each load.
  for (auto it = resourceInstances_.rbegin(); it != resourceInstances_.rend(); ++it) {
    const bool ours = std::any_of(loaded_.begin(), loaded_.end(), [&](const LoadedModule& m) { return m.handle == *it; });
    if (ours && !FreeDataFileModule(*it)) KV_TRACE_ERROR(kTraceId, 13);
  }
  resourceInstances_.clear();
  loaded_.clear();
  g_kivoraResourceModule = nullptr;
}

// The lock is held for the whole search, so FreeResourceModules cannot free a module while it is
// being read.
std::optional<std::vector<uint8_t>> CQvrResourceModule::FindResource(std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(resourceLock_);
  for (HMODULE module : resourceInstances_)
    if (auto data = LoadModuleResource(module, name)) return data;
  return std::nullopt;
}

std::optional<std::u16string> FindResourceString(UINT id) {
  std::vector<HMODULE> modules = CQvrResourceModule::Instance().ResourceInstances();
  // The localised module first, also when it was handed in without the search list.
  if (g_kivoraResourceModule && std::find(modules.begin(), modules.end(), g_kivoraResourceModule) == modules.end())
    modules.insert(modules.begin(), g_kivoraResourceModule);
  // Modules that IsDataFileModule rejects are passed over here, while FindResource asks every
  // instance.
  for (HMODULE module : modules)
    if (module && IsDataFileModule(module))
      if (auto text = LoadModuleString(module, id)) return text;
  return std::nullopt;
}

std::vector<HMODULE> CQvrResourceModule::ResourceInstances() {
  std::lock_guard<std::recursive_mutex> guard(resourceLock_);
  return resourceInstances_;
}

// FreeResourceModules leaves the loaded flag set, so after it LoadPluginResourceModules returns at
// once; clearing the flag here lets the modules load again.
void CQvrResourceModule::ResetForTests() {
  FreeResourceModules();
  resourceModulesLoaded_ = false;
}
