/*
 * Creates windows for C++ objects and routes their messages through a process-wide map from window
 * handle to object. CreateOfClass registers the window class if needed and passes the object as
 * the creation parameter; WindowProc binds the two at WM_NCCREATE and unbinds them at
 * WM_NCDESTROY. The map holds plain pointers and owns nothing, so the destructor has to remove its
 * entry too.
 */
#include "platform/win32/WindowImpl.h"

#include <map>
#include <mutex>

#include "platform/win32/Format.h"
#include "platform/win32/ProcessWide.h"

namespace {

struct Thunks {
  std::mutex lock;
  std::map<HWND, CWindowImplRoot*> objects;
};

Thunks& State() {
  return ProcessWide<Thunks>();  // windows may outlive the modules that made them
}

std::mutex g_registerLock;

}  // namespace

void CWndProcThunk::Bind(HWND window, CWindowImplRoot* object) {
  std::lock_guard guard(State().lock);
  // Drops the entry of an earlier window, so that a thunk has at most one entry in the map.
  if (window_) State().objects.erase(window_);
  window_ = window;
  State().objects[window] = object;
}

void CWndProcThunk::Unbind() {
  std::lock_guard guard(State().lock);
  if (window_) State().objects.erase(window_);
  window_ = nullptr;
}

CWindowImplRoot* CWndProcThunk::Lookup(HWND window) {
  std::lock_guard guard(State().lock);
  auto it = State().objects.find(window);
  return it == State().objects.end() ? nullptr : it->second;
}

CWindowImplRoot::~CWindowImplRoot() {
  // A window that outlives its object no longer reaches it.
  m_thunk.Unbind();
}

WNDPROC CWindowImplRoot::GetWindowProc() { return &CWindowImplRoot::WindowProc; }

BOOL CWindowImplRoot::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

HWND CWindowImplRoot::CreateOfClass(CWndClassInfo& info, HWND parent, const RECT& rect, const char16_t* name,
                                    DWORD style, DWORD exStyle) {
  {
    // Covers naming, check and registration, so two threads cannot both register the class. The
    // lock ends before CreateWindowExW, which sends messages synchronously: a handler that makes
    // another window would otherwise block on this non-recursive mutex.
    std::lock_guard guard(g_registerLock);
    if (!info.name[0]) {
      const std::u16string className = FormatWide(u"ATL:%p", static_cast<const void*>(&info));
      className.copy(info.name, std::size(info.name) - 1);
    }
    WNDCLASSEXW existing;
    if (!GetClassInfoExW(nullptr, info.name, &existing)) {
      WNDCLASSEXW description;
      description.lpfnWndProc = &CWindowImplRoot::WindowProc;
      description.lpszClassName = info.name;
      info.atom = RegisterClassExW(&description);
      if (!info.atom) return nullptr;
    }
  }
  return CreateWindowExW(exStyle, info.name, name, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, nullptr, nullptr, this);
}

LRESULT CWindowImplRoot::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowImplRoot* object = CWndProcThunk::Lookup(window);
  if (!object && message == WM_NCCREATE && lParam) {
    object = static_cast<CWindowImplRoot*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    if (object) {
      object->m_hWnd = window;
      object->m_thunk.Bind(window, object);
      WNDPROC procedure = object->GetWindowProc();
      if (procedure != &CWindowImplRoot::WindowProc)
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    }
  }
  if (!object) return DefWindowProcW(window, message, wParam, lParam);
  LRESULT result = 0;
  if (!object->ProcessWindowMessage(window, message, wParam, lParam, result, 0))
    result = DefWindowProcW(window, message, wParam, lParam);
  // The handler may have deleted the object during this message. Its destructor then removed the
  // map entry, so the lookup fails and the stale pointer is compared but not dereferenced.
  if (message == WM_NCDESTROY && CWndProcThunk::Lookup(window) == object) {
    object->m_thunk.Unbind();
    object->m_hWnd = nullptr;
    // Comes last because an override may delete the object; afterwards just the local result is
    // used.
    object->OnFinalMessage(window);
  }
  return result;
}
