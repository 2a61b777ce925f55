#include "platform/win32/ModuleFileName.h"

#include <map>
#include <mutex>

#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"
#include "platform/win32/Registry.h"

namespace {

struct NameState {
  std::mutex lock;
  std::map<HMODULE, std::u16string> names{{nullptr, u"C:\\Program Files\\Kivora Browser\\kivora-host.exe"}};
};

NameState& State() { return ProcessWide<NameState>(); }

}  // namespace

void SetModuleFileName(HMODULE module, std::u16string_view windowsPath) {
  NameState& s = State();
  std::lock_guard guard(s.lock);
  s.names[module] = std::u16string(windowsPath);
}

void ClearModuleFileName(HMODULE module) {
  NameState& s = State();
  std::lock_guard guard(s.lock);
  s.names.erase(module);
}

DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::u16string name;
  {
    NameState& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.names.find(module);
    if (it == s.names.end()) {
      buffer[0] = 0;
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = it->second;
  }
  if (name.size() >= size) {
    name.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = 0;
  SetLastError(0);
  return static_cast<DWORD>(name.size());
}
