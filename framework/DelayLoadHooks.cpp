/*
 * Answers the delay-load pre-load notification for two libraries by loading each from a folder
 * found through the isolation settings. LocatedLoad does the work for both hooks: it matches the
 * library name, reads the settings, stores them in the shared HookState, looks up the folder and
 * loads the DLL by its full path. The hooks differ in the name, the HookState member, the folder
 * reader and the trace numbers they pass. The getters return copies taken under the same mutex,
 * and give default settings until a hook has matched its library.
 */
#include "framework/DelayLoadHooks.h"

#include <mutex>

#include "framework/CatchConvention.h"
#include "platform/corelib/ComponentModule.h"
#include "platform/win32/TextConvert.h"
#include "framework/Trace.h"

namespace {

constexpr GUID kTraceId = MakeGuid("7F1D3656-9F23-44CA-B0AD-8C2239C4B295");

struct HookState {
  std::mutex lock;
  IsolationSettings frameworkLibrary;
  IsolationSettings shdObj;
};

HookState& State() {
  // Built on first use, so a hook that runs during static initialisation still finds a constructed
  // mutex.
  static HookState s;
  return s;
}

using FolderReader = bool (*)(const IsolationSettings&, std::u16string*);

// "C:\x\kxLib.DLL" -> "kxLib".
std::u16string BaseName(const char* dll) {
  std::u16string name = Utf8ToUtf16(dll);
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}


// Uses the trace numbers from traceNumber to traceNumber + 3, so the callers' values 10 and 20
// must stay at least 4 apart.
HMODULE LocatedLoad(unsigned notification, const DelayLoadInfo* info, std::u16string_view library,
                    IsolationSettings HookState::*settings, FolderReader readFolder, uint16_t traceNumber) {
  if (notification != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  return RunGuarded<HMODULE>(nullptr, kTraceId, traceNumber, [&]() -> HMODULE {
    if (!EqualsIgnoreAsciiCase(BaseName(info->szDll), library)) return nullptr;
    IsolationSettings read;
    // All three are read even if the first fails, so that the warning below can carry each error.
    const DWORD siloError = ReadIsolationSilo(&read.silo);
    const DWORD hiveError = ReadIsolationRegistryHive(&read.hive);
    const DWORD viewError = ReadIsolationRegistryView(&read.view);
    {
      HookState& s = State();
      // Stored before the errors are checked, so the getters show what was read even if the load
      // is then given up. The lock covers only this assignment; the registry lookup and the load
      // run without it.
      std::lock_guard guard(s.lock);
      s.*settings = read;
    }
    std::u16string folder;
    if (siloError || hiveError || viewError || !readFolder(read, &folder)) {
      KV_TRACE_WARNING(kTraceId, static_cast<uint16_t>(traceNumber + 1), siloError, hiveError, viewError);
      return nullptr;
    }
    constexpr std::u16string_view kExtension = u".dll";
    // The 2 counts a separator and the terminating null. For kxLib the additions are 2 + 5 + 4 =
    // 11, so a folder of 249 characters passes and one of 250 is refused.
    if (folder.size() + 2 + library.size() + kExtension.size() > MAX_PATH) {
      KV_TRACE_WARNING(kTraceId, static_cast<uint16_t>(traceNumber + 2), static_cast<uint32_t>(folder.size()));
      return nullptr;
    }
    if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
    folder.append(library).append(kExtension);
    // With a full path, this flag makes the loader search the DLL's own folder for its
    // dependencies, in place of the executable's folder.
    HMODULE module = LoadLibraryExW(folder.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) KV_TRACE_WARNING(kTraceId, static_cast<uint16_t>(traceNumber + 3), folder);
    return module;
  });
}

}  // namespace

HMODULE PreLoadFrameworkLibraryHook(unsigned notification, DelayLoadInfo* info) {
  return LocatedLoad(notification, info, u"kxLib", &HookState::frameworkLibrary, &ReadFrameworkRootFolder, 10);
}

HMODULE ShdObjPreLoadHook(unsigned notification, DelayLoadInfo* info) {
  return LocatedLoad(notification, info, u"zuShdObj", &HookState::shdObj, &ReadSharedObjectsFolder, 20);
}

HMODULE DelayLoadHookChain(unsigned notification, DelayLoadInfo* info) noexcept {
  if (HMODULE module = PreLoadFrameworkLibraryHook(notification, info)) return module;
  return ShdObjPreLoadHook(notification, info);
}

IsolationSettings FrameworkLibraryIsolation() {
  HookState& s = State();
  std::lock_guard guard(s.lock);
  return s.frameworkLibrary;
}

IsolationSettings ShdObjIsolation() {
  HookState& s = State();
  std::lock_guard guard(s.lock);
  return s.shdObj;
}

void ResetDelayLoadHooks() {
  HookState& s = State();
  std::lock_guard guard(s.lock);
  s.frameworkLibrary = {};
  s.shdObj = {};
}
