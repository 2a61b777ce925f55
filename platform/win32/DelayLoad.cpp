/*
 * Resolves a library name to a module once and keeps it under the lower-cased name, so a repeated
 * load request returns S_OK without notifying the hook again. The hook may supply the module
 * before the default load, or after that load fails. Loading, lookup, hook changes and reset all
 * work on one shared state under its lock.
 */
#include "platform/win32/DelayLoad.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/corelib/ComponentModule.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/TextConvert.h"

namespace {

struct DelayState {
  // Recursive, so a hook can call back into these functions on the same thread without
  // deadlocking.
  std::recursive_mutex lock;  // the loader lock: hooks run under it, as at process attach
  DelayLoadHook hook = nullptr;
  std::map<std::string, HMODULE> resolved;  // by lower-cased name
};

DelayState& State() { return ProcessWide<DelayState>(); }

std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

void SetDelayLoadNotifyHook(DelayLoadHook hook) {
  DelayState& s = State();
  std::lock_guard guard(s.lock);
  s.hook = hook;
}

HRESULT LoadAllImportsForDll(const char* dllName) {
  if (!dllName || !*dllName) return E_INVALIDARG;
  DelayState& s = State();
  std::lock_guard guard(s.lock);
  const std::string key = Lower(dllName);
  if (s.resolved.count(key)) return S_OK;

  DelayLoadInfo info;
  info.szDll = dllName;
  if (s.hook) s.hook(dliStartProcessing, &info);
  HMODULE module = s.hook ? s.hook(dliNotePreLoadLibrary, &info) : nullptr;
  if (!module) {
    std::u16string plain = Utf8ToUtf16(dllName);
    module = LoadLibraryExW(plain.c_str(), nullptr, 0);
  }
  if (!module) {
    // Stored before the hook runs, so the hook can see the cause; the caller gets
    // ERROR_MOD_NOT_FOUND whatever the cause was.
    info.dwLastError = GetLastError();
    if (s.hook) module = s.hook(dliFailLoadLib, &info);
  }
  if (!module) return HResultFromWin32(ERROR_MOD_NOT_FOUND);
  info.hmodCur = module;
  s.resolved[key] = module;
  // Sent only after success, so a start notification may have no matching end.
  if (s.hook) s.hook(dliNoteEndProcessing, &info);
  return S_OK;
}

HMODULE GetDelayLoadedModule(const char* dllName) {
  if (!dllName) return nullptr;
  DelayState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.resolved.find(Lower(dllName));
  return it == s.resolved.end() ? nullptr : it->second;
}

void ResetDelayLoad() {
  DelayState& s = State();
  std::lock_guard guard(s.lock);
  for (auto& [name, module] : s.resolved) FreeLibrary(module);
  s.resolved.clear();
  s.hook = nullptr;
}
