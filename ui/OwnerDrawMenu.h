// The plug-in's drop-down menu. A caller adds items (text, command number, tip, icon file) and
// shows the menu at a screen rectangle; the menu builds a Win32 popup menu from its items, tracks
// it with a hidden window of its own (the menu window) and tells a listener of the chosen command,
// of the menu's closing and of right-clicks on items, for which the listener may hand out a small
// right-click menu. Icons are read through GDI+ and scaled to 16 by 16. On the older platforms,
// whose menus take no item bitmaps, the menu draws its items itself (owner-drawn mode).
// Single-threaded: everything runs on the thread of the caller of Show.
#pragma once

#include <vector>

#include "framework/WipingString.h"
#include "platform/win32/GdiPlus.h"
#include "platform/win32/Menu.h"
#include "platform/win32/WindowImpl.h"

class COwnerDrawMenu;
struct COwnerDrawMenuItem;

// Implemented by the menu's users; the operations keep their table order.
struct IOwnerDrawMenuListener {
  virtual ~IOwnerDrawMenuListener() = default;
  virtual void OnMenuCommand(UINT cookie, UINT command) = 0;
  // The menu window was deactivated: the menu went away.
  virtual void OnMenuClosed(UINT cookie) = 0;
  // Not called by the menu itself.
  virtual HRESULT GetMenuOptions(UINT* options) = 0;
  // The right button was released over the item: a menu to show as its right-click menu, or null.
  virtual HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) = 0;
  virtual void OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT command) = 0;
};

// The menu's items and the Win32 menu built from them.
class COwnerDrawItemList {
 public:
  using Items = std::vector<COwnerDrawMenuItem*>;

  COwnerDrawItemList() = default;
  ~COwnerDrawItemList();
  COwnerDrawItemList(const COwnerDrawItemList&) = delete;
  COwnerDrawItemList& operator=(const COwnerDrawItemList&) = delete;

  // Deletes the items the list owns and empties its vector; a shared vector is only let go, so that
  // its owner keeps its items.
  void Clear();
  // Shares `other` (owns = false) or copies every item with its submenu (owns = true).
  HRESULT Assign(Items* other, bool copy);
  size_t Count() const { return items ? items->size() : 0; }

  Items* items = nullptr;  // made on the first AddItem
  std::u16string name;
  BYTE owns = 1;
  HMENU menu = nullptr;  // destroyed with the list
};

struct COwnerDrawMenuItem {
  COwnerDrawMenuItem() = default;
  ~COwnerDrawMenuItem();
  COwnerDrawMenuItem(const COwnerDrawMenuItem&) = delete;
  COwnerDrawMenuItem& operator=(const COwnerDrawMenuItem&) = delete;
  // A copy with its submenu; the copy loads bitmaps of its own when a menu is built from it.
  HRESULT CopyFrom(const COwnerDrawMenuItem& other);

  CWipingString text;  // may be a user name from the vault
  UINT command = 0;    // -1 with an empty text and no submenu: a separator
  std::u16string tip;
  std::u16string iconPath;
  BYTE enabled = 1;
  uint16_t checkState = 0xFFFF;  // 0xFFFF: no check item; 0: unchecked; other: checked
  HBITMAP bitmap = nullptr;
  HBITMAP highlightBitmap = nullptr;  // owner-drawn mode only
  COwnerDrawItemList submenu;
};

class COwnerDrawMenu : public CWindowImpl<COwnerDrawMenu> {
 public:
  COwnerDrawMenu();
  ~COwnerDrawMenu() override;
  COwnerDrawMenu(const COwnerDrawMenu&) = delete;
  COwnerDrawMenu& operator=(const COwnerDrawMenu&) = delete;

  // A text longer than 64 characters keeps its first 64 and "...". E_INVALIDARG for no text and
  // for command -1, E_OUTOFMEMORY, E_FAIL when appending throws.
  HRESULT AddItem(const char16_t* text, UINT command, const char16_t* tip, const char16_t* iconPath);
  HRESULT Show(IOwnerDrawMenuListener* listener, HWND parentWindow, const RECT& anchor, BYTE rightToLeft,
               BYTE alignFlag);
  // Posts WM_CLOSE to the open right-click menu's window and to this menu's window.
  void CloseMenuWindows();
  // The listener and the right-click menu are about to go: the open menus close and nothing they
  // still send reaches either. The next Show takes a listener again.
  void ForgetListeners();
  // The first item with the command; index -1 on failure.
  HRESULT FindItemIndex(UINT command, int* index);

  BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override;

  COwnerDrawItemList& Items() { return items_; }
  bool HasItems() const { return items_.Count() != 0; }
  HMENU BuiltMenu() const { return items_.menu; }
  COwnerDrawMenu* ContextMenu() const { return contextMenu_; }
  UINT ContextCommand() const { return contextCommand_; }
  bool HighContrast() const { return highContrast_ != 0; }
  bool LegacyDrawing() const { return legacyDrawing_ != 0; }
  bool RightToLeft() const { return rightToLeft_ != 0; }
  const RECT& Anchor() const { return anchor_; }

  // The tracking every menu goes through: a point on no monitor is moved into the nearest
  // monitor's work area horizontally, then the menu is tracked.
  static bool TrackMenuInWorkArea(HMENU menu, UINT flags, int x, int y, HWND owner);
  // Tests start from a process that has not read the high-contrast setting.
  static void ResetHighContrastCacheForTests();

 private:
  HRESULT BuildMenu(COwnerDrawItemList& list);
  HRESULT AppendMenuItem(HMENU menu, COwnerDrawMenuItem* item);
  HRESULT AppendSubmenu(HMENU menu, COwnerDrawMenuItem* item);
  void LoadItemBitmaps(HMENU menu, COwnerDrawMenuItem* item);
  HBITMAP LoadItemBitmap(const std::u16string& path, bool highlighted);
  HBITMAP ComposeOnMenuColor(HBITMAP bitmap, bool highlighted);
  void OnCommand(UINT command);
  void OnRightButtonUp(HMENU menu);
  void OnMeasureItem(MEASUREITEMSTRUCT* measure);
  void OnDrawItem(const DRAWITEMSTRUCT* draw);
  void DrawCheckMark(HDC dc, RECT area);
  // The item behind a measure or draw message's data: one of this menu's or of its open
  // right-click menu's, else null.
  COwnerDrawMenuItem* OwnItem(ULONG_PTR data) const;

  IOwnerDrawMenuListener* listener_ = nullptr;  // not counted
  UINT cookie_ = 0;
  UINT contextCommand_ = 0;
  COwnerDrawMenu* contextMenu_ = nullptr;  // not owned
  BYTE highContrast_ = 0;
  BYTE legacyDrawing_ = 0;
  ULONG_PTR gdiplusToken_ = 0;
  COwnerDrawItemList items_;
  BYTE rightToLeft_ = 0;
  RECT anchor_;
};
