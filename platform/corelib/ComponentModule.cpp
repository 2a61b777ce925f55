/*
 * Acts as the library loader for in-process modules. A table keyed by lower-cased file name holds
 * each module's exports, handle and load count, and one lock guards it. LoadLibraryExW raises the
 * count and FreeLibrary lowers it; GetProcAddress and GetModuleHandleExW answer only while it is
 * above zero. The folder matters only for the file check, so the same file name in two folders is
 * one module.
 */
#include "platform/corelib/ComponentModule.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

#include <mutex>

#include "platform/win32/FileApi.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Registry.h"

namespace {

struct Module {
  std::u16string fileName;  // as first registered
  std::map<std::string, void*> exports;
  // 0 marks an entry that has just been created and has no handle yet.
  uintptr_t handle = 0;
  uint32_t loads = 0;
};

struct ModuleState {
  std::mutex lock;
  std::map<std::u16string, Module> byName;  // by lower-cased file name
  // Handles are plain numbers that are compared and never dereferenced: the first is 0x7E000000,
  // the second 0x7E010000. A number is not given out twice.
  uintptr_t nextHandle = 0x7E000000;
};

ModuleState& State() { return ProcessWide<ModuleState>(); }


std::u16string_view FileNameOf(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Caller holds the lock.
Module* FindByHandle(ModuleState& s, HMODULE module) {
  const auto handle = reinterpret_cast<uintptr_t>(module);
  if (handle == 0) return nullptr;
  for (auto& [name, m] : s.byName)
    if (m.handle == handle) return &m;
  return nullptr;
}

}  // namespace

void RegisterComponentModule(std::u16string_view fileName, std::map<std::string, void*> exports) {
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  // Creates an empty entry for a new name. A known one keeps its handle, first spelling and load
  // count, and only its exports change.
  Module& m = s.byName[AsciiLower(FileNameOf(fileName))];
  if (m.handle == 0) {
    m.fileName = std::u16string(FileNameOf(fileName));
    m.handle = s.nextHandle;
    s.nextHandle += 0x10000;
  }
  m.exports = std::move(exports);
}

void UnregisterComponentModule(std::u16string_view fileName) {
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  // The load count goes with the entry, so handles still held become invalid, and registering the
  // name again gives a new handle.
  s.byName.erase(AsciiLower(FileNameOf(fileName)));
}

uint32_t GetComponentModuleLoadCount(std::u16string_view fileName) {
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.byName.find(AsciiLower(FileNameOf(fileName)));
  return it == s.byName.end() ? 0 : it->second.loads;
}

HMODULE LoadLibraryExW(const char16_t* path, void* reserved, DWORD /*flags*/) {
  if (!path || !*path || reserved) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view text(path);
  // Tested before the table, so a missing file gives ERROR_MOD_NOT_FOUND even when its name is
  // registered.
  if (!WindowsFileExists(text)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.byName.find(AsciiLower(FileNameOf(text)));
  if (it == s.byName.end()) {
    // A file is there, but nothing that could run.
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  ++it->second.loads;
  return reinterpret_cast<HMODULE>(it->second.handle);
}

void* GetProcAddress(HMODULE module, const char* name) {
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  Module* m = FindByHandle(s, module);
  if (!m || m->loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null name is treated like an unknown one, and so is an export registered with a null
  // address.
  auto it = name ? m->exports.find(name) : m->exports.end();
  if (it == m->exports.end() || !it->second) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

BOOL FreeLibrary(HMODULE module) {
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  Module* m = FindByHandle(s, module);
  if (!m || m->loads == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the count falls. The entry stays, so a later load returns the same handle.
  --m->loads;
  return TRUE;
}

BOOL GetModuleHandleExW(DWORD flags, const char16_t* name, HMODULE* module) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  ModuleState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.byName.find(AsciiLower(FileNameOf(name)));
  if (it == s.byName.end() || it->second.loads == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Any other flags value takes no load, so the caller must not free that handle.
  if (flags == 0) ++it->second.loads;
  *module = reinterpret_cast<HMODULE>(it->second.handle);
  return TRUE;
}
