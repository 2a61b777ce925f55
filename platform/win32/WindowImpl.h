// The window library's window object (ATL's CWindowImpl): each class registers a window class of
// its own once, named "ATL:" followed by the address of its class information in hexadecimal, and
// the class's procedure finds the object through its thunk and offers it every message first
// (ProcessWindowMessage); what the object leaves goes to DefWindowProcW.
#pragma once

#include "platform/win32/Window.h"

struct CWndClassInfo {
  ATOM atom = 0;
  char16_t name[24] = {};  // "ATL:" and sixteen hexadecimal digits
};

class CWindowImplRoot;

// Binds one window to its object for as long as both exist.
class CWndProcThunk {
 public:
  void Bind(HWND window, CWindowImplRoot* object);
  void Unbind();
  static CWindowImplRoot* Lookup(HWND window);

 private:
  HWND window_ = nullptr;
};

class CWindowImplRoot {
 public:
  virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId) = 0;
  virtual ~CWindowImplRoot();
  virtual WNDPROC GetWindowProc();
  // After WM_NCDESTROY, when the handle is cleared already.
  virtual void OnFinalMessage(HWND) {}

  BOOL DestroyWindow();
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }

  HWND m_hWnd = nullptr;

 protected:
  CWindowImplRoot() = default;
  // Registers the class when it is not (or no longer) registered and makes the window.
  HWND CreateOfClass(CWndClassInfo& info, HWND parent, const RECT& rect, const char16_t* name, DWORD style,
                     DWORD exStyle);
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  CWndProcThunk m_thunk;
};

template <class T>
class CWindowImpl : public CWindowImplRoot {
 public:
  static CWndClassInfo& GetWndClassInfo() {
    static CWndClassInfo info;
    return info;
  }
  HWND Create(HWND parent, const RECT& rect, const char16_t* name = nullptr, DWORD style = 0, DWORD exStyle = 0) {
    return CreateOfClass(GetWndClassInfo(), parent, rect, name, style, exStyle);
  }
};
