// Menus of the simulated desktop: popup menus of items with flags, command ids, texts or owner
// data, check-mark bitmaps and cascading submenus, and their tracking. TrackPopupMenu does not
// wait for the user: it lays the menu out (owner-drawn items are measured with WM_MEASUREITEM sent
// to the owner, the others by the fixed text rule in the menu font), records it and returns TRUE.
// What the user then does is one of the calls at the end, made by a test or the simulator: choose
// an item (WM_COMMAND with the id in the low word to the owner; every tracked menu ends), release
// the right button over an item (the cursor moves onto it, WM_MENURBUTTONUP with its position and
// the menu goes to the owner; the menu stays), or dismiss the menus (WM_NCACTIVATE with FALSE to
// each owner). A tracked menu also ends when its menu or its owner window is destroyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/Gdi.h"

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BITMAP = 0x0004;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_OWNERDRAW = 0x0100;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RECURSE = 0x0001;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_VERTICAL = 0x0040;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;
constexpr UINT TPM_VERPOSANIMATION = 0x1000;
constexpr UINT TPM_LAYOUTRTL = 0x8000;

constexpr UINT ODT_MENU = 1;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_GRAYED = 0x0002;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_CHECKED = 0x0008;

struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;  // for a menu: the menu handle
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

HMENU CreatePopupMenu();
// Its submenus go with it.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// MF_POPUP: `id` is the submenu; MF_OWNERDRAW: `item` is the item's data; MF_BITMAP: a bitmap;
// MF_SEPARATOR: no text; else the text.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, const char16_t* item);
// -1 for no menu.
int GetMenuItemCount(HMENU menu);
// -1 (0xFFFFFFFF) for a submenu's item or a position out of range; 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position);
HMENU GetSubMenu(HMENU menu, int position);
// The item's MF_ flags; -1 (0xFFFFFFFF) when there is no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The characters copied; 0 for an owner-drawn item or none.
int GetMenuStringW(HMENU menu, UINT item, char16_t* buffer, int count, UINT flags);
BOOL SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked);

// FALSE for no menu or no owner window, and while another menu is tracked unless TPM_RECURSE.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
// The position of the tracked menu's item under the screen point, -1 for none.
int MenuItemFromPoint(HWND window, HMENU menu, POINT point);

// One item as the menu keeps it (what tests and the simulator read).
struct MenuItemRecord {
  UINT flags = 0;
  UINT id = 0;
  std::u16string text;
  ULONG_PTR data = 0;  // owner data, or the bitmap of an MF_BITMAP item
  HMENU submenu = nullptr;
  HBITMAP unchecked = nullptr;
  HBITMAP checked = nullptr;
};
std::vector<MenuItemRecord> MenuItemsOf(HMENU menu);

struct TrackedMenu {
  HMENU menu = nullptr;
  UINT flags = 0;
  POINT point;
  HWND owner = nullptr;
  RECT area;                    // where it was laid out
  std::vector<RECT> itemRects;  // by position
};
// Outermost first.
std::vector<TrackedMenu> TrackedMenus();
// Called after a menu was laid out and recorded, before TrackPopupMenu returns.
void SetMenuTrackListener(std::function<void(const TrackedMenu&)> listener);

// The user's actions on the tracked menus. False (and nothing sent) when the item is not there, is a
// separator or submenu, or is grayed or disabled.
bool ChooseTrackedMenuItem(HMENU menu, UINT position);
// The item with the command in the innermost tracked menu holding it (submenus included).
bool ChooseTrackedMenuCommand(UINT command);
bool ReleaseRightButtonOnMenuItem(HMENU menu, UINT position);
bool DismissTrackedMenus();

size_t LiveMenuCount();
// Destroys every menu and ends every tracking; the listener goes.
void ResetMenus();
