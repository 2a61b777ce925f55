/*
 * Keeps a simulated desktop in one process-wide record: classes by name, windows by handle, and
 * single values for the capture, cursor, foreground right and message queue. A class has to be
 * registered before CreateWindowExW can copy its procedure into a new window, and messages then go
 * to the procedure stored with that window. Records are read and changed under one recursive lock,
 * which is released before a window procedure or the queue is called, so handlers may call back
 * in. Since a handler can destroy or change its own window, creation and destruction look the
 * window up again after each call.
 */
#include "platform/win32/Window.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/LastError.h"
#include "platform/win32/ProcessSession.h"
#include "platform/win32/ProcessWide.h"

namespace {

// The name is held here because the description carries only a raw pointer to it, which must not
// depend on the registering caller's buffer.
struct WindowClass {
  WNDCLASSEXW description;
  std::u16string name;
  ATOM atom = 0;
};

// Everything known about one window. A given parent handle is stored either as parent or as owner,
// not both; visibility is just the WS_VISIBLE bit of the style.
struct WindowRecord {
  std::u16string className;
  std::u16string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // a child's parent, or HWND_MESSAGE
  HWND owner = nullptr;   // a popup's or top-level window's owner
  RECT rect;              // screen coordinates
  // Copied from the class at creation and replaceable per window through SetWindowLongPtrW, which
  // leaves the class and its other windows alone.
  WNDPROC procedure = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  // Creation number, larger for newer windows. Searches, sibling order and front-to-back order all
  // rest on it.
  uint64_t order = 0;
  DWORD threadId = 0;
  DWORD processId = 0;
  // Set once, when DestroyWindow starts. The record stays in the map while the handlers run, and
  // this flag keeps it out of searches and hit tests.
  bool destroying = false;
};

// The lock is recursive because some functions call others that take it again, as
// RegisterPlainWindowClass does with GetClassInfoExW.
struct Desktop {
  std::recursive_mutex lock;
  std::map<std::u16string, WindowClass> classes;
  std::map<HWND, WindowRecord> windows;
  // Only ever counts up, and ResetWindows leaves it alone, so a stale handle cannot come to mean a
  // newer window.
  uintptr_t nextHandle = 0x10010;
  uint64_t nextOrder = 1;
  ATOM nextAtom = 0xC000;
  HWND capture = nullptr;
  POINT cursor;
  bool cursorReadable = true;
  WindowMessageQueue queue;
  DWORD foregroundAllowed = 0;
  bool refuseForeground = false;
};

Desktop& State() {
  return ProcessWide<Desktop>();  // outlives every module that made windows
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The caller must hold the lock and use the pointer only while holding it: once the lock is
// released, another thread may erase the record. Other insertions do not move it, since map nodes
// stay in place.
WindowRecord* Find(HWND window) {
  auto it = State().windows.find(window);
  return it == State().windows.end() ? nullptr : &it->second;
}

// Answers false so that BOOL functions can return it directly; those with other result types
// follow it with a comma and their own 0 or nullptr.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// The windows whose parent or owner is `window`, oldest first.
std::vector<HWND> Dependants(HWND window) {
  // The creation number comes first in each pair, so a plain sort orders by age. The caller holds
  // the lock; the handles are returned as a copy so that it can let go of the lock before acting
  // on them.
  std::vector<std::pair<uint64_t, HWND>> found;
  for (const auto& [handle, record] : State().windows)
    if (record.parent == window || record.owner == window) found.emplace_back(record.order, handle);
  std::sort(found.begin(), found.end());
  std::vector<HWND> out;
  for (const auto& [order, handle] : found) out.push_back(handle);
  return out;
}

// Takes the lock only to read the pointer, so the caller can run the procedure unlocked. Null
// means that no such window exists, because registration and SetWindowLongPtrW both refuse a null
// procedure.
WNDPROC ProcedureOf(HWND window) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  return record ? record->procedure : nullptr;
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName || !windowClass->lpfnWndProc)
    return Fail(ERROR_INVALID_PARAMETER), 0;
  Desktop& d = State();
  Lock lock(d.lock);
  std::u16string name = windowClass->lpszClassName;
  if (d.classes.count(name)) return Fail(ERROR_CLASS_ALREADY_EXISTS), 0;
  WindowClass& entry = d.classes[name];
  entry.description = *windowClass;
  entry.name = name;
  // Points the stored description at the entry's own string. The map does not move its nodes, so
  // the pointer holds until the class is erased.
  entry.description.lpszClassName = entry.name.c_str();
  entry.atom = d.nextAtom++;
  return entry.atom;
}

// The instance is ignored, as classes are keyed by name alone. A window still running its
// destruction handlers counts as existing, so unregistering its class from WM_NCDESTROY fails.
BOOL UnregisterClassW(const char16_t* className, HINSTANCE) {
  if (!className) return Fail(ERROR_INVALID_PARAMETER);
  Desktop& d = State();
  Lock lock(d.lock);
  auto it = d.classes.find(className);
  if (it == d.classes.end()) return Fail(ERROR_CANNOT_FIND_WND_CLASS);
  for (const auto& [handle, record] : d.windows)
    if (record.className == it->first) return Fail(ERROR_CLASS_HAS_WINDOWS);
  d.classes.erase(it);
  return TRUE;
}

// The name pointer in the copied description refers to the desktop's own string, so it must not be
// used after the class is unregistered.
BOOL GetClassInfoExW(HINSTANCE, const char16_t* className, WNDCLASSEXW* windowClass) {
  if (!className || !windowClass) return Fail(ERROR_INVALID_PARAMETER);
  Desktop& d = State();
  Lock lock(d.lock);
  auto it = d.classes.find(className);
  if (it == d.classes.end()) return Fail(ERROR_CANNOT_FIND_WND_CLASS);
  *windowClass = it->second.description;
  return TRUE;
}

int GetClassNameW(HWND window, char16_t* buffer, int count) {
  if (!buffer || count <= 0) return Fail(ERROR_INVALID_PARAMETER), 0;
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  // One place is kept for the terminator: with a count of 5, the name "Button" is cut to "Butt"
  // and 4 is returned.
  const size_t n = std::min(record->className.size(), static_cast<size_t>(count - 1));
  std::copy_n(record->className.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

void RegisterPlainWindowClass(const char16_t* className) {
  Lock lock(State().lock);  // so that no other thread registers it in between
  WNDCLASSEXW existing;
  // An existing class of this name is kept as it is, even if its procedure is a different one.
  if (GetClassInfoExW(nullptr, className, &existing)) return;
  WNDCLASSEXW description;
  description.lpfnWndProc = DefWindowProcW;
  description.lpszClassName = className;
  RegisterClassExW(&description);
}

// Works in two stages: the record is built and entered in the map under the lock, then the
// procedure is called without it. The handle is thus already valid inside WM_NCCREATE, and a
// handler can store user data or query the window.
HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  if (!className) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  HWND window = nullptr;
  WNDPROC procedure = nullptr;
  {
    Desktop& d = State();
    Lock lock(d.lock);
    auto cls = d.classes.find(className);
    if (cls == d.classes.end()) return Fail(ERROR_CANNOT_FIND_WND_CLASS), nullptr;
    const bool messageOnly = parent == HWND_MESSAGE;
    WindowRecord* parentRecord = parent && !messageOnly ? Find(parent) : nullptr;
    // HWND_MESSAGE is a marker with no record, so it is exempt from the lookup that any other
    // parent must pass. A child style without either kind of parent is refused just below.
    if (parent && !messageOnly && !parentRecord) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    const bool child = (style & WS_CHILD) != 0;
    if (child && !parentRecord && !messageOnly) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    // A default x also discards y, and a default width also discards the height; both pairs become
    // 0.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 0, height = 0;
    WindowRecord record;
    record.className = cls->first;
    record.title = windowName ? windowName : u"";
    record.style = style;
    record.exStyle = exStyle;
    (child || messageOnly ? record.parent : record.owner) = parent;
    const LONG originX = parentRecord && child ? parentRecord->rect.left : 0;
    const LONG originY = parentRecord && child ? parentRecord->rect.top : 0;
    // Rectangles are stored in screen coordinates, so a child's position is shifted by its
    // parent's corner. With a parent at left 100, x 10 and width 50 give left 110 and right 160.
    // Negative sizes become 0.
    record.rect = {originX + x, originY + y, originX + x + std::max(width, 0), originY + y + std::max(height, 0)};
    record.procedure = cls->second.description.lpfnWndProc;
    // For a child, the menu argument carries its numeric identifier rather than a menu.
    record.id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
    record.order = d.nextOrder++;
    record.threadId = GetCurrentThreadId();
    record.processId = GetCurrentProcessId();
    window = reinterpret_cast<HWND>(d.nextHandle);
    d.nextHandle += 2;
    // Copied out now, because the record is moved into the map on the next line and the lock ends
    // with the block.
    procedure = record.procedure;
    d.windows.emplace(window, std::move(record));
  }
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                       className, exStyle};
  const LPARAM lParam = reinterpret_cast<LPARAM>(&create);
  // Refusal goes through DestroyWindow, so the procedure still receives WM_DESTROY and
  // WM_NCDESTROY and can release what it set up.
  if (!procedure(window, WM_NCCREATE, 0, lParam)) {
    DestroyWindow(window);
    return nullptr;
  }
  // The procedure is read again because the WM_NCCREATE handler may have replaced it, or destroyed
  // the window altogether.
  if (IsWindow(window) && ProcedureOf(window)(window, WM_CREATE, 0, lParam) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  // A WM_CREATE handler may destroy its window and still report success; the caller then gets null
  // instead of a dead handle.
  return IsWindow(window) ? window : nullptr;
}

// Marks the window under the lock, then destroys its dependants and notifies its procedure
// unlocked, and erases the record last. The handle therefore still works inside both destruction
// handlers.
BOOL DestroyWindow(HWND window) {
  Desktop& d = State();
  std::vector<HWND> dependants;
  {
    Lock lock(d.lock);
    WindowRecord* record = Find(window);
    if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // A handler that destroys its own window again, or a dependant that destroys its owner, ends
    // here instead of recursing without end.
    if (record->destroying) return TRUE;
    record->destroying = true;
    record->style &= ~WS_VISIBLE;
    dependants = Dependants(window);
  }
  // A dependant may already have been destroyed by an earlier handler; that call just fails and
  // its result is ignored.
  for (HWND owned : dependants) DestroyWindow(owned);
  // The procedure is looked up separately for each message, so one installed during WM_DESTROY
  // receives WM_NCDESTROY.
  if (WNDPROC procedure = ProcedureOf(window)) procedure(window, WM_DESTROY, 0, 0);
  if (WNDPROC procedure = ProcedureOf(window)) procedure(window, WM_NCDESTROY, 0, 0);
  Lock lock(d.lock);
  // The capture is dropped without WM_CAPTURECHANGED, as its holder has already had its last
  // message.
  if (d.capture == window) d.capture = nullptr;
  d.windows.erase(window);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  Lock lock(State().lock);
  return Find(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  Lock lock(State().lock);
  // Climbs through parents only, so a hidden owner does not hide its popup. HWND_MESSAGE has no
  // record and ends the climb.
  for (WindowRecord* record = Find(window); record; record = record->parent ? Find(record->parent) : nullptr)
    if (!(record->style & WS_VISIBLE)) return FALSE;
  // The loop also falls through when the handle is unknown, so existence has to be checked here.
  return Find(window) ? TRUE : FALSE;
}

// Answers the window's own earlier style bit, regardless of its parents. FALSE may mean hidden
// before or no such window; the latter also sets the last error. Any command but SW_HIDE shows the
// window.
BOOL ShowWindow(HWND window, int command) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  const BOOL wasVisible = (record->style & WS_VISIBLE) ? TRUE : FALSE;
  if (command == SW_HIDE) record->style &= ~WS_VISIBLE;
  else record->style |= WS_VISIBLE;
  return wasVisible;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  *rect = record->rect;
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  *rect = {0, 0, record->rect.right - record->rect.left, record->rect.bottom - record->rect.top};
  return TRUE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  LONG left = record->rect.left, top = record->rect.top;
  // Size is taken before the move, so SWP_NOSIZE keeps it: left 10 and right 60, moved to 100,
  // become 100 and 150.
  LONG width = record->rect.right - left, height = record->rect.bottom - top;
  if (!(flags & SWP_NOMOVE)) {
    WindowRecord* parent = record->parent ? Find(record->parent) : nullptr;
    left = x + (parent ? parent->rect.left : 0);
    top = y + (parent ? parent->rect.top : 0);
  }
  if (!(flags & SWP_NOSIZE)) width = std::max(cx, 0), height = std::max(cy, 0);
  record->rect = {left, top, left + width, top + height};
  if (!(flags & SWP_NOZORDER)) {
    // Only the two topmost markers have an effect; any other handle leaves the order as it was,
    // since stacking otherwise follows creation.
    if (insertAfter == HWND_TOPMOST) record->exStyle |= WS_EX_TOPMOST;
    else if (insertAfter == HWND_NOTOPMOST) record->exStyle &= ~WS_EX_TOPMOST;
  }
  if (flags & SWP_SHOWWINDOW) record->style |= WS_VISIBLE;
  // Applied after the show flag, so hiding wins when both are given.
  if (flags & SWP_HIDEWINDOW) record->style &= ~WS_VISIBLE;
  return TRUE;
}

HWND FindWindowW(const char16_t* className, const char16_t* windowName) {
  return FindWindowExW(nullptr, nullptr, className, windowName);
}

HWND FindWindowExW(HWND parent, HWND childAfter, const char16_t* className, const char16_t* windowName) {
  Lock lock(State().lock);
  if (parent && parent != HWND_MESSAGE && !Find(parent)) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  // Creation numbers start at 1, so 0 lets every window through when no starting point is given.
  uint64_t after = 0;
  if (childAfter) {
    const WindowRecord* previous = Find(childAfter);
    // Only a window of the same parent marks where the search goes on.
    if (!previous || previous->parent != parent) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    after = previous->order;
  }
  HWND found = nullptr;
  uint64_t order = UINT64_MAX;
  for (const auto& [handle, record] : State().windows) {
    if (record.destroying || record.parent != parent || record.order <= after) continue;
    if (className && record.className != className) continue;
    if (windowName && record.title != windowName) continue;
    // Keeps the smallest number above the starting point: among siblings 3, 5 and 8, searching
    // after 3 finds 5. Passing each result back as childAfter walks through all matches.
    if (record.order < order) found = handle, order = record.order;
  }
  if (!found) SetLastError(ERROR_NOT_FOUND);
  return found;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  Lock lock(State().lock);
  const WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (processId) *processId = record->processId;
  return record->threadId;
}

BOOL SetWindowProcessId(HWND window, DWORD processId) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  record->processId = processId;
  return TRUE;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record->procedure);
    // For a message-only window this yields HWND_MESSAGE, which is not a handle other calls can
    // look up.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(record->parent ? record->parent : record->owner);
    case GWLP_ID: return record->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(record->exStyle);
    case GWLP_USERDATA: return record->userData;
  }
  return Fail(ERROR_INVALID_PARAMETER), 0;
}

// Unlike the getter, this does not accept GWLP_HWNDPARENT, so parent and owner stay as set at
// creation. A result of 0 can be a genuine previous value as well as a failure.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure would make ProcedureOf report a living window as missing.
      if (!value) return Fail(ERROR_INVALID_PARAMETER), 0;
      previous = reinterpret_cast<LONG_PTR>(record->procedure);
      record->procedure = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_ID: previous = record->id, record->id = value; return previous;
    case GWL_STYLE: previous = record->style, record->style = static_cast<DWORD>(value); return previous;
    case GWL_EXSTYLE: previous = record->exStyle, record->exStyle = static_cast<DWORD>(value); return previous;
    case GWLP_USERDATA: previous = record->userData, record->userData = value; return previous;
  }
  return Fail(ERROR_INVALID_PARAMETER), 0;
}

HWND GetWindow(HWND window, UINT command) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  switch (command) {
    case GW_OWNER: return record->owner;
    case GW_CHILD: {
      HWND found = nullptr;
      uint64_t order = UINT64_MAX;
      for (const auto& [handle, other] : State().windows)
        if (other.parent == window && other.order < order) found = handle, order = other.order;
      return found;
    }
    case GW_HWNDNEXT: {
      HWND found = nullptr;
      uint64_t order = UINT64_MAX;
      for (const auto& [handle, other] : State().windows)
        if (other.parent == record->parent && other.order > record->order && other.order < order)
          found = handle, order = other.order;
      return found;
    }
  }
  return Fail(ERROR_INVALID_PARAMETER), nullptr;
}

HWND GetParent(HWND window) {
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  return record->parent ? record->parent : record->owner;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  if (!point) return Fail(ERROR_INVALID_PARAMETER);
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // Client and window corners coincide, so this only subtracts the corner: screen x 130 over a
  // window at left 100 becomes 30. ClientToScreen adds it back.
  point->x -= record->rect.left;
  point->y -= record->rect.top;
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!point) return Fail(ERROR_INVALID_PARAMETER);
  Lock lock(State().lock);
  WindowRecord* record = Find(window);
  if (!record) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  point->x += record->rect.left;
  point->y += record->rect.top;
  return TRUE;
}

// Runs the handler before returning, on the calling thread. A result of 0 may come from the
// handler or from a missing window.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = ProcedureOf(window);
  if (!procedure) return Fail(ERROR_INVALID_WINDOW_HANDLE), 0;
  return procedure(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  // The task captures the parameters by value, so anything a pointer in them refers to must live
  // until delivery. The window is checked again then, and a message to one destroyed meanwhile is
  // silently dropped.
  if (!PostToWindowQueue([=] {
        if (IsWindow(window)) SendMessageW(window, message, wParam, lParam);
      }))
    return Fail(ERROR_INVALID_THREAD_ID);
  return TRUE;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(window); return 0;
    // CreateWindowExW gives up on 0 here, so a window of a plain class could not be made without
    // this answer. WM_CREATE gets 0 below, which counts as success there.
    case WM_NCCREATE:
    case WM_NCACTIVATE: return TRUE;
  }
  return 0;
}

// Calls the given procedure, not the window's current one, which lets a replacement pass messages
// on to the procedure it displaced.
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

HWND WindowFromPoint(POINT point) {
  Lock lock(State().lock);
  auto inside = [&](const WindowRecord& r) {
    // Right and bottom edges are outside, so two windows that meet at x 100 never both claim that
    // column.
    return !r.destroying && (r.style & WS_VISIBLE) && point.x >= r.rect.left && point.x < r.rect.right &&
           point.y >= r.rect.top && point.y < r.rect.bottom;
  };
  // Of the windows under `parent` that hold the point, the one in front.
  auto front = [&](HWND parent) {
    HWND found = nullptr;
    std::pair<bool, uint64_t> best{false, 0};
    for (const auto& [handle, record] : State().windows) {
      if (record.parent != parent || !inside(record)) continue;
      // The topmost flag outranks age, but only at top level: an older topmost window ranked
      // {true, 3} beats {false, 9}. Children compare by age alone. Message-only windows never
      // match, because their parent is neither null nor a window found here.
      const std::pair<bool, uint64_t> rank{parent == nullptr && (record.exStyle & WS_EX_TOPMOST), record.order};
      if (!found || rank > best) found = handle, best = rank;
    }
    return found;
  };
  HWND window = front(nullptr);
  // Each pass goes one level down, and the last window that held the point is the answer. A child
  // is thus found only where its ancestors contain the point too.
  for (HWND child = window; child; child = front(child)) window = child;
  return window;
}

HWND GetCapture() {
  Lock lock(State().lock);
  return State().capture;
}

HWND SetCapture(HWND window) {
  HWND previous = nullptr;
  {
    Lock lock(State().lock);
    if (!Find(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    previous = std::exchange(State().capture, window);
  }
  // Sent after the new holder is recorded and the lock released, so GetCapture inside the handler
  // already reports the change. Capturing the same window again sends nothing.
  if (previous && previous != window) SendMessageW(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
  return previous;
}

BOOL ReleaseCapture() {
  HWND previous = nullptr;
  {
    Lock lock(State().lock);
    previous = std::exchange(State().capture, nullptr);
  }
  // The zero parameter tells the old holder that no window takes over.
  if (previous) SendMessageW(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return Fail(ERROR_INVALID_PARAMETER);
  Lock lock(State().lock);
  // On refusal the caller's point is left unchanged. SetCursorPos ignores this flag, so a position
  // set meanwhile shows once reading is allowed again.
  if (!State().cursorReadable) return Fail(ERROR_ACCESS_DENIED);
  *point = State().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Lock lock(State().lock);
  State().cursor = {x, y};
  return TRUE;
}

void SetCursorReadable(bool readable) {
  Lock lock(State().lock);
  State().cursorReadable = readable;
}

BOOL AllowSetForegroundWindow(DWORD processId) {
  Lock lock(State().lock);
  if (processId == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (State().refuseForeground) return Fail(ERROR_ACCESS_DENIED);
  // Only the latest process is remembered. A later refusal does not clear it, so
  // ForegroundAllowedProcess keeps reporting it until another grant or ResetWindows.
  State().foregroundAllowed = processId;
  return TRUE;
}

DWORD ForegroundAllowedProcess() {
  Lock lock(State().lock);
  return State().foregroundAllowed;
}

void RefuseSetForegroundWindow(bool refuse) {
  Lock lock(State().lock);
  State().refuseForeground = refuse;
}

void SetWindowMessageQueue(WindowMessageQueue queue) {
  Lock lock(State().lock);
  State().queue = std::move(queue);
}

bool PostToWindowQueue(std::function<void()> task) {
  WindowMessageQueue queue;
  {
    Lock lock(State().lock);
    // Works on a copy so that the queue runs unlocked and can be replaced meanwhile. An empty
    // queue must be tested before the call, because calling an empty std::function throws.
    queue = State().queue;
  }
  return queue && queue(std::move(task));
}

size_t WindowCount() {
  Lock lock(State().lock);
  return State().windows.size();
}

// Destroys windows from their roots, so dependants go with them and handlers run as usual. The
// message queue and the handle counter are kept, so messages still queued for old windows cannot
// reach new ones.
void ResetWindows() {
  Desktop& d = State();
  // The number of passes is fixed at the start, so handlers that keep making windows cannot hold
  // the loop forever.
  for (size_t attempts = WindowCount(); attempts > 0; --attempts) {
    HWND top = nullptr;
    {
      Lock lock(d.lock);
      for (const auto& [handle, record] : d.windows)
        if ((!record.parent || record.parent == HWND_MESSAGE) && !record.owner && !record.destroying) top = handle;
    }
    if (!top || !DestroyWindow(top)) break;
  }
  Lock lock(d.lock);
  // Whatever is left, such as windows made by handlers during the loop, is removed without any
  // message.
  d.windows.clear();
  d.classes.clear();
  d.capture = nullptr;
  d.cursor = {};
  d.cursorReadable = true;
  d.foregroundAllowed = 0;
  d.refuseForeground = false;
}
