#include "platform/win32/MessageOnlyWindow.h"

#include <map>
#include <mutex>

#include "platform/win32/LastError.h"

namespace {

constexpr DWORD kErrorInvalidParameter = 87;

struct Window {
  std::u16string className;
  DWORD processId = 0;
};

struct WindowState {
  std::mutex lock;
  std::map<uintptr_t, Window> windows;  // by handle value, in creation order
  uintptr_t nextHandle = 0x5000;
  DWORD allowed = 0;
  bool refuse = false;
};

WindowState& State() {
  static WindowState s;
  return s;
}

}  // namespace

HWND CreateMessageOnlyWindow(const std::u16string& className, DWORD processId) {
  if (className.empty()) return nullptr;
  WindowState& s = State();
  std::lock_guard guard(s.lock);
  const uintptr_t handle = s.nextHandle += 4;
  s.windows[handle] = Window{className, processId};
  return reinterpret_cast<HWND>(handle);
}

void DestroyMessageOnlyWindow(HWND window) {
  std::lock_guard guard(State().lock);
  State().windows.erase(reinterpret_cast<uintptr_t>(window));
}

HWND FindMessageOnlyWindow(const char16_t* className) {
  if (!className) return nullptr;
  WindowState& s = State();
  std::lock_guard guard(s.lock);
  for (const auto& [handle, window] : s.windows)
    if (window.className == className) return reinterpret_cast<HWND>(handle);
  return nullptr;
}

DWORD MessageOnlyWindowProcessId(HWND window) {
  WindowState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(window));
  return it == s.windows.end() ? 0 : it->second.processId;
}

BOOL AllowSetForegroundWindow(DWORD processId) {
  WindowState& s = State();
  std::lock_guard guard(s.lock);
  if (processId == 0 || s.refuse) {
    SetLastError(processId == 0 ? kErrorInvalidParameter : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  s.allowed = processId;
  return TRUE;
}

DWORD ForegroundAllowedProcess() {
  std::lock_guard guard(State().lock);
  return State().allowed;
}

void RefuseSetForegroundWindow(bool refuse) {
  std::lock_guard guard(State().lock);
  State().refuse = refuse;
}

void ResetMessageOnlyWindows() {
  WindowState& s = State();
  std::lock_guard guard(s.lock);
  s.windows.clear();
  s.allowed = 0;
  s.refuse = false;
}
