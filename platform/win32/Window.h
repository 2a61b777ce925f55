// Windows of the simulated desktop: classes registered by name, windows with owner or parent
// (message-only ones under HWND_MESSAGE), the thread and process they belong to, styles, screen
// rectangle, visibility and window data, messages sent at once or posted to the message queue of
// the host (its scheduler), mouse capture, the cursor and the right to take the foreground. Handles
// are opaque and a destroyed window's handle is never handed out again. Window procedures run without any lock
// held, on the caller's thread (sent) or the queue's (posted).
#pragma once

#include <functional>
#include <string>

#include "platform/win32/WinTypes.h"

using HMENU = struct HMENU__*;
using HINSTANCE = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_MEASUREITEM = 0x002C;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MENURBUTTONUP = 0x0122;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_USER = 0x0400;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_RTLREADING = 0x00002000;

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));
// The parent of message-only windows: never top-level, found only through FindWindowExW.
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr int SW_SHOWNA = 8;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_INVALID_MENU_HANDLE = 1401;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
constexpr uint32_t ERROR_POPUP_ALREADY_ACTIVE = 1446;

struct WNDCLASSEXW {
  UINT cbSize = sizeof(WNDCLASSEXW);
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  void* hIcon = nullptr;
  void* hCursor = nullptr;
  void* hbrBackground = nullptr;
  const char16_t* lpszMenuName = nullptr;
  const char16_t* lpszClassName = nullptr;
  void* hIconSm = nullptr;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  DWORD dwExStyle;
};

// Fails (0) for a class of that name that is registered already or a description without name or
// procedure.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails while windows of the class exist.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE instance);
BOOL GetClassInfoExW(HINSTANCE instance, const char16_t* className, WNDCLASSEXW* windowClass);
int GetClassNameW(HWND window, char16_t* buffer, int count);
// Stand-in: the class of plain windows (DefWindowProcW) of that name, registered unless it is.
void RegisterPlainWindowClass(const char16_t* className);

// A child's position is relative to its parent; a popup's or top-level window's is on the screen.
// The procedure gets WM_NCCREATE (0: no window) and WM_CREATE (-1: destroyed again) with the
// CREATESTRUCTW whose lpCreateParams is `param`.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Owned windows and children go first; the window gets WM_DESTROY and last WM_NCDESTROY.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Visible when it and every parent have WS_VISIBLE.
BOOL IsWindowVisible(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The first top-level window of the class (and title, when one is given) in the order they were
// made; message-only windows are not top-level.
HWND FindWindowW(const char16_t* className, const char16_t* windowName);
// As FindWindowW among the windows whose parent is `parent` (null: the top-level ones;
// HWND_MESSAGE: the message-only ones), from the one made after `childAfter` (null: the first).
HWND FindWindowExW(HWND parent, HWND childAfter, const char16_t* className, const char16_t* windowName);
// The thread that made the window, and its process to `processId` when given; 0 for no window.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// Stand-in: the process a window belongs to, the current one unless a simulated peer names its own.
BOOL SetWindowProcessId(HWND window, DWORD processId);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Answers the previous value.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// GW_CHILD: the first child made; GW_OWNER: the owner of a popup; GW_HWNDNEXT: the next sibling.
HWND GetWindow(HWND window, UINT command);
// A child's parent, or a popup's owner.
HWND GetParent(HWND window);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queued to the host's message queue; delivered only when the window still exists then.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_CLOSE destroys the window; WM_NCCREATE and WM_NCACTIVATE answer TRUE; the rest 0.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The visible window under a screen point: the top-level window made last (topmost ones first), then
// down through its children the same way; null over the bare desktop. Message-only windows never.
HWND WindowFromPoint(POINT point);

HWND GetCapture();
// The window that had the capture before gets WM_CAPTURECHANGED.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();

// The cursor on the screen. A desktop whose cursor cannot be read (a locked or secure desktop)
// fails GetCursorPos with ERROR_ACCESS_DENIED.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
void SetCursorReadable(bool readable);

// The right to take the foreground that this process gives another. FALSE with
// ERROR_INVALID_PARAMETER for process 0, or with ERROR_ACCESS_DENIED while refused.
BOOL AllowSetForegroundWindow(DWORD processId);
// Stand-in: the process last allowed, 0 when none; and whether the desktop refuses to allow.
DWORD ForegroundAllowedProcess();
void RefuseSetForegroundWindow(bool refuse);

// The message queue posted messages go to: the host's scheduler, which the simulated host
// installs. Without one, posting fails with ERROR_INVALID_THREAD_ID.
using WindowMessageQueue = std::function<bool(std::function<void()> task)>;
void SetWindowMessageQueue(WindowMessageQueue queue);
// Runs `task` from the message queue, after what was posted before it.
bool PostToWindowQueue(std::function<void()> task);

// Windows that exist now.
size_t WindowCount();
// Destroys every window, unregisters every class, puts the cursor at (0, 0), readable, and forgets
// the foreground right.
void ResetWindows();
