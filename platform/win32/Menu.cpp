#include "platform/win32/Menu.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win32/Display.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ProcessWide.h"

namespace {

constexpr LONG kSeparatorHeight = 9;
constexpr LONG kTextItemMargin = 44;  // check-mark column and submenu arrow

struct MenuRecord {
  std::vector<MenuItemRecord> items;
};

struct MenuState {
  std::recursive_mutex lock;
  std::map<HMENU, MenuRecord> menus;
  std::vector<TrackedMenu> tracked;
  std::function<void(const TrackedMenu&)> listener;
  uintptr_t nextHandle = 0x30010;
};

MenuState& State() {
  return ProcessWide<MenuState>();  // outlives every module that made menus
}

using Lock = std::lock_guard<std::recursive_mutex>;

MenuRecord* Find(HMENU menu) {
  auto it = State().menus.find(menu);
  return it == State().menus.end() ? nullptr : &it->second;
}

MenuItemRecord* Item(HMENU menu, UINT item, UINT flags) {
  MenuRecord* record = Find(menu);
  if (!record) return nullptr;
  if (flags & MF_BYPOSITION) return item < record->items.size() ? &record->items[item] : nullptr;
  for (MenuItemRecord& entry : record->items)
    if (!(entry.flags & (MF_POPUP | MF_SEPARATOR)) && entry.id == item) return &entry;
  return nullptr;
}

bool Selectable(const MenuItemRecord& item) {
  return !(item.flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED));
}

// Drops trackings whose menu or owner is gone.
void Prune() {
  auto& tracked = State().tracked;
  tracked.erase(std::remove_if(tracked.begin(), tracked.end(),
                               [](const TrackedMenu& t) { return !Find(t.menu) || !IsWindow(t.owner); }),
                tracked.end());
}

bool Holds(HMENU menu, HMENU wanted, int depth = 0) {
  if (menu == wanted) return true;
  MenuRecord* record = Find(menu);
  if (!record || depth > 16) return false;
  for (const MenuItemRecord& item : record->items)
    if (item.submenu && Holds(item.submenu, wanted, depth + 1)) return true;
  return false;
}

const MenuItemRecord* FindCommand(HMENU menu, UINT command, int depth = 0) {
  MenuRecord* record = Find(menu);
  if (!record || depth > 16) return nullptr;
  for (const MenuItemRecord& item : record->items) {
    if (item.submenu) {
      if (const MenuItemRecord* found = FindCommand(item.submenu, command, depth + 1)) return found;
    } else if (!(item.flags & MF_SEPARATOR) && item.id == command) {
      return &item;
    }
  }
  return nullptr;
}

void DestroyTree(HMENU menu, int depth = 0) {
  MenuRecord* record = Find(menu);
  if (!record) return;
  std::vector<HMENU> submenus;
  for (const MenuItemRecord& item : record->items)
    if (item.submenu) submenus.push_back(item.submenu);
  State().menus.erase(menu);
  if (depth < 16)
    for (HMENU submenu : submenus) DestroyTree(submenu, depth + 1);
}

// Ends every tracking and sends the chosen id to the owner of the one that held it.
bool Choose(HWND owner, const MenuItemRecord& item) {
  if (!owner || !Selectable(item)) return false;
  {
    Lock lock(State().lock);
    State().tracked.clear();
  }
  SendMessageW(owner, WM_COMMAND, MAKEWPARAM(LOWORD(item.id), 0), 0);
  return true;
}

SIZE TextItemSize(const std::u16string& text) {
  NONCLIENTMETRICSW metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
  const SIZE size =
      FixedRuleTextSize(metrics.lfMenuFont.lfHeight, metrics.lfMenuFont.lfWidth, StripPrefixes(text).size());
  return {size.cx + kTextItemMargin, std::max<LONG>(size.cy, metrics.iMenuHeight)};
}

}  // namespace

HMENU CreatePopupMenu() {
  MenuState& s = State();
  Lock lock(s.lock);
  HMENU menu = reinterpret_cast<HMENU>(s.nextHandle);
  s.nextHandle += 2;
  s.menus.emplace(menu, MenuRecord{});
  return menu;
}

BOOL DestroyMenu(HMENU menu) {
  Lock lock(State().lock);
  if (!Find(menu)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  DestroyTree(menu);
  Prune();
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  Lock lock(State().lock);
  return Find(menu) ? TRUE : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, const char16_t* item) {
  Lock lock(State().lock);
  MenuRecord* record = Find(menu);
  if (!record) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  MenuItemRecord entry;
  entry.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    HMENU submenu = reinterpret_cast<HMENU>(id);
    if (!Find(submenu) || Holds(submenu, menu)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
    entry.submenu = submenu;
  } else {
    entry.id = static_cast<UINT>(id);
  }
  if (flags & (MF_OWNERDRAW | MF_BITMAP)) entry.data = reinterpret_cast<ULONG_PTR>(item);
  else if (!(flags & MF_SEPARATOR) && item) entry.text = item;
  record->items.push_back(std::move(entry));
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  Lock lock(State().lock);
  MenuRecord* record = Find(menu);
  if (!record) return SetLastError(ERROR_INVALID_MENU_HANDLE), -1;
  return static_cast<int>(record->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  Lock lock(State().lock);
  const MenuItemRecord* item = position < 0 ? nullptr : Item(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (!item || item->submenu) return 0xFFFFFFFF;
  return (item->flags & MF_SEPARATOR) ? 0 : item->id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Lock lock(State().lock);
  const MenuItemRecord* item = position < 0 ? nullptr : Item(menu, static_cast<UINT>(position), MF_BYPOSITION);
  return item ? item->submenu : nullptr;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Lock lock(State().lock);
  const MenuItemRecord* entry = Item(menu, item, flags);
  if (!entry) return 0xFFFFFFFF;
  if (!entry->submenu) return entry->flags;
  const MenuRecord* sub = Find(entry->submenu);
  return entry->flags | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
}

int GetMenuStringW(HMENU menu, UINT item, char16_t* buffer, int count, UINT flags) {
  Lock lock(State().lock);
  const MenuItemRecord* entry = Item(menu, item, flags);
  if (!entry || (entry->flags & (MF_OWNERDRAW | MF_BITMAP))) return 0;
  if (!buffer || count <= 0) return static_cast<int>(entry->text.size());
  const size_t n = std::min(entry->text.size(), static_cast<size_t>(count - 1));
  std::copy_n(entry->text.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  Lock lock(State().lock);
  MenuItemRecord* entry = Item(menu, item, flags);
  if (!entry) return SetLastError(Find(menu) ? ERROR_NOT_FOUND : ERROR_INVALID_MENU_HANDLE), FALSE;
  entry->unchecked = unchecked;
  entry->checked = checked;
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  TrackedMenu tracked;
  std::vector<MenuItemRecord> items;
  {
    MenuState& s = State();
    Lock lock(s.lock);
    MenuRecord* record = Find(menu);
    if (!record) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
    if (!IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
    Prune();
    if (!s.tracked.empty() && !(flags & TPM_RECURSE)) return SetLastError(ERROR_POPUP_ALREADY_ACTIVE), FALSE;
    items = record->items;
  }
  // Measured without the lock: the owner's handler may call back into the menus.
  std::vector<SIZE> sizes;
  for (const MenuItemRecord& item : items) {
    if (item.flags & MF_SEPARATOR) {
      sizes.push_back({0, kSeparatorHeight});
    } else if (item.flags & MF_OWNERDRAW) {
      MEASUREITEMSTRUCT measure{ODT_MENU, 0, item.id, 0, 0, item.data};
      SendMessageW(owner, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure));
      sizes.push_back({static_cast<LONG>(measure.itemWidth), static_cast<LONG>(measure.itemHeight)});
    } else {
      sizes.push_back(TextItemSize(item.text));
    }
  }
  LONG width = 0, height = 0;
  for (const SIZE& size : sizes) width = std::max(width, size.cx), height += size.cy;
  LONG left = x, top = y;
  if (flags & TPM_RIGHTALIGN) left = x - width;
  else if (flags & TPM_CENTERALIGN) left = x - width / 2;
  if (flags & TPM_BOTTOMALIGN) top = y - height;
  else if (flags & TPM_VCENTERALIGN) top = y - height / 2;
  tracked.menu = menu;
  tracked.flags = flags;
  tracked.point = {x, y};
  tracked.owner = owner;
  tracked.area = {left, top, left + width, top + height};
  for (LONG offset = top; const SIZE& size : sizes) {
    tracked.itemRects.push_back({left, offset, left + width, offset + size.cy});
    offset += size.cy;
  }
  std::function<void(const TrackedMenu&)> listener;
  {
    MenuState& s = State();
    Lock lock(s.lock);
    if (!Find(menu) || !IsWindow(owner)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
    s.tracked.push_back(tracked);
    listener = s.listener;
  }
  if (listener) listener(tracked);
  return TRUE;
}

int MenuItemFromPoint(HWND, HMENU menu, POINT point) {
  Lock lock(State().lock);
  Prune();
  const auto& tracked = State().tracked;
  for (auto it = tracked.rbegin(); it != tracked.rend(); ++it) {
    if (it->menu != menu) continue;
    for (size_t i = 0; i < it->itemRects.size(); ++i) {
      const RECT& r = it->itemRects[i];
      if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) return static_cast<int>(i);
    }
    return -1;
  }
  return -1;
}

std::vector<MenuItemRecord> MenuItemsOf(HMENU menu) {
  Lock lock(State().lock);
  MenuRecord* record = Find(menu);
  return record ? record->items : std::vector<MenuItemRecord>();
}

std::vector<TrackedMenu> TrackedMenus() {
  Lock lock(State().lock);
  Prune();
  return State().tracked;
}

void SetMenuTrackListener(std::function<void(const TrackedMenu&)> listener) {
  Lock lock(State().lock);
  State().listener = std::move(listener);
}

bool ChooseTrackedMenuItem(HMENU menu, UINT position) {
  HWND owner = nullptr;
  MenuItemRecord item;
  {
    Lock lock(State().lock);
    Prune();
    const auto& tracked = State().tracked;
    auto it = std::find_if(tracked.rbegin(), tracked.rend(), [&](const TrackedMenu& t) { return Holds(t.menu, menu); });
    const MenuItemRecord* found = Item(menu, position, MF_BYPOSITION);
    if (it == tracked.rend() || !found) return false;
    owner = it->owner;
    item = *found;
  }
  return Choose(owner, item);
}

bool ChooseTrackedMenuCommand(UINT command) {
  HWND owner = nullptr;
  MenuItemRecord item;
  {
    Lock lock(State().lock);
    Prune();
    const auto& tracked = State().tracked;
    for (auto it = tracked.rbegin(); it != tracked.rend() && !owner; ++it)
      if (const MenuItemRecord* found = FindCommand(it->menu, command)) owner = it->owner, item = *found;
  }
  return Choose(owner, item);
}

bool ReleaseRightButtonOnMenuItem(HMENU menu, UINT position) {
  HWND owner = nullptr;
  RECT rect;
  {
    Lock lock(State().lock);
    Prune();
    const auto& tracked = State().tracked;
    auto it = std::find_if(tracked.rbegin(), tracked.rend(), [&](const TrackedMenu& t) { return t.menu == menu; });
    if (it == tracked.rend() || position >= it->itemRects.size()) return false;
    owner = it->owner;
    rect = it->itemRects[position];
  }
  SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  SendMessageW(owner, WM_MENURBUTTONUP, position, reinterpret_cast<LPARAM>(menu));
  return true;
}

bool DismissTrackedMenus() {
  std::vector<HWND> owners;
  {
    Lock lock(State().lock);
    Prune();
    for (const TrackedMenu& t : State().tracked)
      if (std::find(owners.begin(), owners.end(), t.owner) == owners.end()) owners.push_back(t.owner);
    State().tracked.clear();
  }
  for (HWND owner : owners) SendMessageW(owner, WM_NCACTIVATE, FALSE, 0);
  return !owners.empty();
}

size_t LiveMenuCount() {
  Lock lock(State().lock);
  return State().menus.size();
}

void ResetMenus() {
  Lock lock(State().lock);
  State().menus.clear();
  State().tracked.clear();
  State().listener = nullptr;
}
