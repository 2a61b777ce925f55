/*
 * Turns a tree of items into a Win32 popup menu, tracks it and routes the resulting window
 * messages to a listener. Each Show drops the previous window and menu and builds both anew from
 * the items, which own their bitmaps and, in owner-drawn mode, serve as the menu's item data, so
 * they have to outlive it. A right-click menu is a second COwnerDrawMenu that this one does not
 * own, yet its commands and drawing requests arrive at this menu's window and are sorted out here.
 * Before the listener or that second menu goes away, ForgetListeners has to be called.
 */
#include "ui/OwnerDrawMenu.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "framework/CatchConvention.h"
#include "framework/StringUtils.h"
#include "framework/Trace.h"
#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Display.h"
#include "platform/win32/LastError.h"

namespace {

constexpr GUID kTraceId = MakeGuid("91ED2EFB-CAA1-4DF4-8EAE-7BF43CEF8E8E");
constexpr UINT kSeparatorCommand = 0xFFFFFFFF;
constexpr int32_t kMaxItemText = 64;
constexpr int kIconSide = 16;
constexpr LONG kIconLeft = 4;
// The icon covers 4 to 20 from the left edge (4 + 16), so text at 26 leaves a gap of 6.
constexpr LONG kTextLeft = 26;
constexpr LONG kTextLeftHighContrast = 32;
constexpr UINT kTrackFlags = TPM_VERTICAL | TPM_VERPOSANIMATION;
constexpr UINT kContextTrackFlags = TPM_RECURSE | TPM_RIGHTBUTTON | TPM_VERTICAL | TPM_VERPOSANIMATION;
constexpr uint16_t kHighContrastUnread = 0xFFFF;

// Read on the first Show of the process only.
std::atomic<uint16_t> g_highContrastCache{kHighContrastUnread};

// All three conditions count. AddItem refuses both an empty text and this command, so a separator
// has to be put into the list directly, through Items().
bool IsSeparator(const COwnerDrawMenuItem& item) {
  return item.command == kSeparatorCommand && item.text.IsEmpty() && item.submenu.Count() == 0;
}

// Compares addresses only and does not read through `wanted`, which may point to an item already
// deleted. Lists nested deeper than 17 levels are not searched.
bool Contains(const COwnerDrawItemList& list, const COwnerDrawMenuItem* wanted, int depth = 0) {
  if (!list.items || depth > 16) return false;
  for (const COwnerDrawMenuItem* item : *list.items)
    if (item == wanted || Contains(item->submenu, wanted, depth + 1)) return true;
  return false;
}

// Menus are rebuilt on each showing, so the bitmap of the previous build is freed here before its
// handle is overwritten.
void ReplaceBitmap(HBITMAP& slot, HBITMAP loaded) {
  if (slot && slot != loaded) DeleteObject(slot);
  slot = loaded;
}

}  // namespace

COwnerDrawItemList::~COwnerDrawItemList() {
  Clear();
  // A submenu's popup is destroyed by Windows together with the menu it was appended to, so the
  // handle kept here may already be dead; IsMenu tests for that.
  if (menu && IsMenu(menu)) DestroyMenu(menu);
}

void COwnerDrawItemList::Clear() {
  if (!items) return;
  if (!owns) {
    items = nullptr;
    owns = 1;
    return;
  }
  for (COwnerDrawMenuItem* item : *items) delete item;
  items->clear();
  delete items;
  items = nullptr;
}

// Whatever the list held goes first, so `other` must not be this list's own vector. A shared
// vector has to exist for as long as this list uses it. When copying fails halfway, the items
// copied so far stay in the list and are freed with it.
HRESULT COwnerDrawItemList::Assign(Items* other, bool copy) {
  Clear();
  if (!other) return S_OK;
  if (!copy) {
    items = other;
    owns = 0;
    return S_OK;
  }
  items = new (std::nothrow) Items;
  if (!items) return E_OUTOFMEMORY;
  owns = 1;
  for (const COwnerDrawMenuItem* source : *other) {
    auto item = std::unique_ptr<COwnerDrawMenuItem>(new (std::nothrow) COwnerDrawMenuItem);
    if (!item) return E_OUTOFMEMORY;
    if (HRESULT hr = item->CopyFrom(*source); FAILED(hr)) return hr;
    // The unique_ptr lets go only after push_back: if growing the vector throws, the item is still
    // deleted.
    items->push_back(item.get());
    item.release();
  }
  return S_OK;
}

COwnerDrawMenuItem::~COwnerDrawMenuItem() {
  if (bitmap) DeleteObject(bitmap);
  if (highlightBitmap) DeleteObject(highlightBitmap);
}

// Copies the whole tree below the item, as Assign calls CopyFrom for each entry of the submenu.
// The Win32 menu handle is not carried over; the copy's submenu gets its own when a menu is built.
HRESULT COwnerDrawMenuItem::CopyFrom(const COwnerDrawMenuItem& other) {
  text = other.text;
  command = other.command;
  tip = other.tip;
  iconPath = other.iconPath;
  enabled = other.enabled;
  checkState = other.checkState;
  submenu.name = other.submenu.name;
  return submenu.Assign(other.submenu.items, true);
}

COwnerDrawMenu::COwnerDrawMenu() {
  CFrameworkVersion version;
  // Fixed for the object's life. It decides whether Windows or OnDrawItem paints the rows, and so
  // what is stored with each menu entry: the text or the item's address.
  legacyDrawing_ = version.QueryPlatform(0) ? 1 : 0;
}

COwnerDrawMenu::~COwnerDrawMenu() {
  // The items go first, so a draw or measure message sent while the window is destroyed finds none
  // of them through OwnItem. The menu handle is set to null below because the destructor of items_
  // would otherwise look at it again.
  items_.Clear();
  if (m_hWnd && IsWindow()) DestroyWindow();
  if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
  if (items_.menu) {
    DestroyMenu(items_.menu);
    items_.menu = nullptr;
  }
}

void COwnerDrawMenu::ResetHighContrastCacheForTests() { g_highContrastCache = kHighContrastUnread; }

HRESULT COwnerDrawMenu::AddItem(const char16_t* text, UINT command, const char16_t* tip, const char16_t* iconPath) {
  if (!text || !*text) {
    KV_TRACE_ERROR(kTraceId, 10);
    return E_INVALIDARG;
  }
  if (command == kSeparatorCommand) {
    KV_TRACE_ERROR(kTraceId, 11);
    return E_INVALIDARG;
  }
  return RunGuarded(E_FAIL, kTraceId, 12, [&]() -> HRESULT {
    if (!items_.items) {
      items_.items = new (std::nothrow) COwnerDrawItemList::Items;
      if (!items_.items) return E_OUTOFMEMORY;
      items_.owns = 1;
    }
    auto item = std::unique_ptr<COwnerDrawMenuItem>(new (std::nothrow) COwnerDrawMenuItem);
    if (!item) return E_OUTOFMEMORY;
    const std::u16string_view whole(text);
    item->text.SetString(text, static_cast<int32_t>(WholeCharacterUnits(whole, kMaxItemText)));
    // A text of 64 units gets no dots, one of 65 does.
    if (whole.size() > kMaxItemText) item->text += u"...";
    item->command = command;
    if (tip) item->tip = tip;
    if (iconPath) item->iconPath = iconPath;
    items_.items->push_back(item.get());
    item.release();
    return S_OK;
  });
}

HRESULT COwnerDrawMenu::Show(IOwnerDrawMenuListener* listener, HWND parentWindow, const RECT& anchor,
                             BYTE rightToLeft, BYTE alignFlag) {
  if (g_highContrastCache.load() == kHighContrastUnread) {
    HIGHCONTRASTW highContrast;
    const bool on = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(highContrast), &highContrast, 0) &&
                    (highContrast.dwFlags & HCF_HIGHCONTRASTON);
    g_highContrastCache = on ? 1 : 0;
  }
  highContrast_ = g_highContrastCache.load() == 1 ? 1 : 0;
  rightToLeft_ = rightToLeft;

  if (!HasItems()) {
    KV_TRACE_ERROR(kTraceId, 20);
    return E_INVALIDARG;
  }
  if (!listener) {
    KV_TRACE_ERROR(kTraceId, 21);
    return E_INVALIDARG;
  }
  if (!parentWindow) {
    KV_TRACE_ERROR(kTraceId, 22);
    return E_INVALIDARG;
  }
  if (m_hWnd && IsWindow() && !DestroyWindow()) {
    KV_TRACE_ERROR(kTraceId, 23, GetLastError());
    return E_FAIL;
  }
  anchor_ = anchor;
  // DestroyMenu takes the submenus' popups along, so the handles left in the items' submenus are
  // stale until AppendSubmenu stores new ones.
  if (items_.menu) {
    if (!DestroyMenu(items_.menu)) {
      KV_TRACE_ERROR(kTraceId, 24, GetLastError());
      return E_FAIL;
    }
    items_.menu = nullptr;
  }
  items_.menu = CreatePopupMenu();
  if (!items_.menu) {
    KV_TRACE_ERROR(kTraceId, 25, GetLastError());
    return E_FAIL;
  }
  if (FAILED(BuildMenu(items_))) return E_FAIL;
  // Set before the window is created and the menu tracked, because messages that arrive during
  // tracking are passed on only when there is a listener.
  listener_ = listener;
  cookie_ = 0;
  // A right-click menu of an earlier showing ended with it; its commands must not claim this one's.
  contextMenu_ = nullptr;
  contextCommand_ = 0;

  if (!Create(parentWindow, anchor, nullptr, WS_POPUP, rightToLeft ? WS_EX_RTLREADING : 0) || !IsWindow()) {
    KV_TRACE_ERROR(kTraceId, 26, GetLastError());
    return E_FAIL;
  }
  UINT flags = kTrackFlags | (rightToLeft ? TPM_LAYOUTRTL : 0);
  int x = anchor.left;
  const int y = anchor.bottom;
  // Exactly one of the two flags set means the right edge; both or neither mean the left. For an
  // anchor from 100 to 180, right-to-left without alignFlag gives x = 180 with TPM_RIGHTALIGN, and
  // both set give x = 100.
  if ((rightToLeft != 0) != (alignFlag != 0)) {
    x = anchor.right;
    flags |= TPM_RIGHTALIGN;
  }
  // TrackPopupMenu runs its own message loop until the menu is gone. Without TPM_RETURNCMD the
  // choice comes as WM_COMMAND to the menu window, so S_OK says nothing about whether an item was
  // chosen.
  if (!TrackMenuInWorkArea(items_.menu, flags, x, y, m_hWnd)) {
    KV_TRACE_ERROR(kTraceId, 27, GetLastError());
    return E_FAIL;
  }
  return S_OK;
}

// Only an empty list fails. The results of the single items are not looked at, so an entry that
// cannot be appended is left out and the others still appear.
HRESULT COwnerDrawMenu::BuildMenu(COwnerDrawItemList& list) {
  if (!list.Count()) {
    KV_TRACE_ERROR(kTraceId, 30);
    return E_FAIL;
  }
  for (COwnerDrawMenuItem* item : *list.items) AppendMenuItem(list.menu, item);
  return S_OK;
}

// The order of the tests matters: a separator is settled first, then an item with both text and
// submenu, and what remains becomes a plain command. An item with a submenu but no text thus ends
// as a plain command too.
HRESULT COwnerDrawMenu::AppendMenuItem(HMENU menu, COwnerDrawMenuItem* item) {
  if (!menu || !item) return E_INVALIDARG;
  if (IsSeparator(*item)) return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) ? S_OK : E_FAIL;
  if (item->submenu.Count() && !item->text.IsEmpty()) return AppendSubmenu(menu, item);
  UINT flags = item->enabled ? 0 : MF_GRAYED;
  if (legacyDrawing_) flags |= MF_OWNERDRAW;
  if (item->checkState != 0xFFFF && item->checkState != 0) flags |= MF_CHECKED;
  // In owner-drawn mode the item's address travels as item data and comes back in WM_MEASUREITEM
  // and WM_DRAWITEM, where OwnItem looks it up.
  const char16_t* data = legacyDrawing_ ? reinterpret_cast<const char16_t*>(item) : item->text.GetString();
  if (!AppendMenuW(menu, flags, item->command, data)) {
    KV_TRACE_ERROR(kTraceId, 31, GetLastError());
    return E_FAIL;
  }
  // Has to follow AppendMenuW, since the bitmap is attached to the menu's last position.
  LoadItemBitmaps(menu, item);
  return S_OK;
}

HRESULT COwnerDrawMenu::AppendSubmenu(HMENU menu, COwnerDrawMenuItem* item) {
  // The popup goes with the menu it is appended to.
  HMENU popup = CreatePopupMenu();
  if (!popup) {
    KV_TRACE_ERROR(kTraceId, 32, GetLastError());
    return E_FAIL;
  }
  item->submenu.menu = popup;
  UINT flags = MF_POPUP | (item->enabled ? 0 : MF_GRAYED);
  if (legacyDrawing_) flags |= MF_OWNERDRAW;
  const char16_t* data = legacyDrawing_ ? reinterpret_cast<const char16_t*>(item) : item->text.GetString();
  // With MF_POPUP the id parameter carries the popup's handle, so the item's own command number
  // does not reach the menu.
  if (!AppendMenuW(menu, flags, reinterpret_cast<UINT_PTR>(popup), data)) {
    KV_TRACE_ERROR(kTraceId, 33, GetLastError());
    // The popup was not attached to a parent that would destroy it, so it is freed here and its
    // handle forgotten.
    DestroyMenu(popup);
    item->submenu.menu = nullptr;
    return E_FAIL;
  }
  LoadItemBitmaps(menu, item);
  // Entries with submenus of their own come back to AppendSubmenu through AppendMenuItem, which
  // builds the tree to any depth.
  for (COwnerDrawMenuItem* entry : *item->submenu.items) AppendMenuItem(popup, entry);
  return S_OK;
}

// Windows draws the icon itself outside owner-drawn mode, so one bitmap serves both the checked
// and the unchecked state. In owner-drawn mode OnDrawItem needs two, one on the menu colour and
// one on the highlight colour. The item keeps ownership of the handles in both modes.
void COwnerDrawMenu::LoadItemBitmaps(HMENU menu, COwnerDrawMenuItem* item) {
  if (item->iconPath.empty()) return;
  ReplaceBitmap(item->bitmap, LoadItemBitmap(item->iconPath, false));
  if (!legacyDrawing_) {
    // The entry just appended is the last: with three entries in the menu its position is 2.
    const int last = GetMenuItemCount(menu) - 1;
    if (last >= 0) SetMenuItemBitmaps(menu, static_cast<UINT>(last), MF_BYPOSITION, item->bitmap, item->bitmap);
    return;
  }
  ReplaceBitmap(item->highlightBitmap, LoadItemBitmap(item->iconPath, true));
}

// Returns a bitmap the caller has to delete, or null when any step fails; the item is then shown
// without an icon.
HBITMAP COwnerDrawMenu::LoadItemBitmap(const std::u16string& path, bool highlighted) {
  if (path.empty()) {
    KV_TRACE_ERROR(kTraceId, 40);
    return nullptr;
  }
  // GDI+ is started with the first icon and kept until the destructor, so a menu without icons
  // never starts it.
  if (!gdiplusToken_) {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
      KV_TRACE_ERROR(kTraceId, 41);
      return nullptr;
    }
    gdiplusToken_ = token;
  }
  Gdiplus::Bitmap image(path.c_str());
  if (image.GetLastStatus() != Gdiplus::Ok) {
    KV_TRACE_ERROR(kTraceId, 42, static_cast<uint32_t>(image.GetLastStatus()));
    return nullptr;
  }
  Gdiplus::Bitmap canvas(kIconSide, kIconSide, Gdiplus::PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(&canvas);
  if (graphics.DrawImage(&image, 0, 0, kIconSide, kIconSide) != Gdiplus::Ok) return nullptr;
  HBITMAP handle = nullptr;
  // Transparent pixels become black, which owner-drawn mode turns into the menu's colour.
  if (canvas.GetHBITMAP(Gdiplus::Color(static_cast<Gdiplus::ARGB>(0)), &handle) != Gdiplus::Ok) return nullptr;
  if (legacyDrawing_) {
    HBITMAP composed = ComposeOnMenuColor(handle, highlighted);
    DeleteObject(handle);
    handle = composed;
  }
  return handle;
}

// Replaces the black pixels of the icon by the menu or highlight colour, using a one-bit mask. The
// source bitmap stays the caller's; the result is a new one, or null.
HBITMAP COwnerDrawMenu::ComposeOnMenuColor(HBITMAP bitmap, bool highlighted) {
  BITMAP info;
  if (!GetObjectW(bitmap, sizeof(info), &info)) return nullptr;
  HBITMAP composed = CreateBitmap(info.bmWidth, info.bmHeight, info.bmPlanes, info.bmBitsPixel, nullptr);
  HBITMAP mask = CreateBitmap(info.bmWidth, info.bmHeight, 1, 1, nullptr);
  HDC screen = GetDC(nullptr);
  HDC source = CreateCompatibleDC(screen), maskDc = CreateCompatibleDC(screen), target = CreateCompatibleDC(screen);
  if (composed && mask && source && maskDc && target) {
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    HGDIOBJ oldTarget = SelectObject(target, composed);
    // The mask has the source's black pixels set.
    SetBkColor(source, RGB(0, 0, 0));
    BitBlt(maskDc, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCCOPY);
    const RECT area{0, 0, info.bmWidth, info.bmHeight};
    // Where the mask is set, SRCAND keeps this fill and SRCPAINT adds black, which changes
    // nothing. Elsewhere SRCAND clears the target to black and SRCPAINT puts the icon's pixel
    // there: a red pixel stays red, a black one shows the menu colour.
    FillRect(target, &area, GetSysColorBrush(highlighted ? COLOR_HIGHLIGHT : COLOR_MENU));
    BitBlt(source, 0, 0, info.bmWidth, info.bmHeight, maskDc, 0, 0, SRCINVERT);
    BitBlt(target, 0, 0, info.bmWidth, info.bmHeight, maskDc, 0, 0, SRCAND);
    BitBlt(target, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, SRCPAINT);
    // The bitmaps are taken out of the DCs first, because GDI does not delete a bitmap that is
    // still selected into one.
    SelectObject(source, oldSource);
    SelectObject(maskDc, oldMask);
    SelectObject(target, oldTarget);
  } else if (composed) {
    DeleteObject(composed);
    composed = nullptr;
  }
  for (HDC dc : {source, maskDc, target})
    if (dc) DeleteDC(dc);
  if (mask) DeleteObject(mask);
  ReleaseDC(nullptr, screen);
  return composed;
}

BOOL COwnerDrawMenu::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                          DWORD mapId) {
  if (mapId != 0) return FALSE;
  switch (message) {
    case WM_COMMAND:
      // Only the low word carries the command: command numbers fit in 16 bits.
      OnCommand(LOWORD(wParam));
      result = 1;
      return TRUE;
    case WM_MENURBUTTONUP:
      OnRightButtonUp(reinterpret_cast<HMENU>(lParam));
      result = 0;
      return TRUE;
    case WM_NCACTIVATE:
      // A wParam of 0 means the window is being deactivated. The result 1 lets that go ahead; 0
      // would refuse it.
      if (wParam == 0 && listener_) listener_->OnMenuClosed(cookie_);
      result = 1;
      return TRUE;
    case WM_DRAWITEM:
      OnDrawItem(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = 1;
      return TRUE;
    case WM_MEASUREITEM:
      OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam));
      result = 1;
      return TRUE;
  }
  return FALSE;
}

// With a right-click menu set, its items are searched first, so a number used in both menus counts
// as the right-click menu's. If item 7 was right-clicked and 2 chosen there, the listener gets
// parent command 7 and command 2; a number not found there goes out as an ordinary command of this
// menu.
void COwnerDrawMenu::OnCommand(UINT command) {
  if (contextMenu_ && contextMenu_->listener_) {
    CloseMenuWindows();
    // Cleared before the listener is called, so a Show or right-click started from the callback is
    // not undone afterwards. CloseMenuWindows comes earlier because it still needs the pointer.
    COwnerDrawMenu* context = std::exchange(contextMenu_, nullptr);
    int index = -1;
    if (SUCCEEDED(context->FindItemIndex(command, &index)))
      context->listener_->OnSubmenuCommand(context->cookie_, contextCommand_, command);
    else if (listener_)
      listener_->OnMenuCommand(cookie_, command);
    return;
  }
  if (!listener_) return;
  CloseMenuWindows();
  listener_->OnMenuCommand(cookie_, command);
}

void COwnerDrawMenu::OnRightButtonUp(HMENU menu) {
  if (!listener_) return;
  // A right-click inside the right-click menu itself opens nothing further.
  if (contextMenu_ && menu == contextMenu_->items_.menu) return;
  POINT cursor;
  if (!GetCursorPos(&cursor)) return;
  const int position = MenuItemFromPoint(m_hWnd, menu, cursor);
  if (position < 0) return;
  const UINT command = GetMenuItemID(menu, position);
  // GetMenuItemID gives this value for an entry that opens a submenu, so such entries get no
  // right-click menu.
  if (command == kSeparatorCommand) return;
  COwnerDrawMenu* submenu = nullptr;
  listener_->GetItemSubmenu(cookie_, command, &submenu);
  if (!submenu) return;
  contextCommand_ = command;
  contextMenu_ = submenu;
  // A listener the right-click menu already has is kept; otherwise it borrows this menu's, as
  // OnCommand reports through the listener of the right-click menu.
  if (!submenu->listener_) submenu->listener_ = listener_;
  if (submenu->items_.menu) {
    DestroyMenu(submenu->items_.menu);
    submenu->items_.menu = nullptr;
  }
  if (!submenu->HasItems()) {
    KV_TRACE_ERROR(kTraceId, 50);
    return;
  }
  submenu->items_.menu = CreatePopupMenu();
  if (!submenu->items_.menu) {
    KV_TRACE_ERROR(kTraceId, 51, GetLastError());
    return;
  }
  submenu->BuildMenu(submenu->items_);
  if (!IsWindow()) return;
  // TPM_RECURSE is what allows a second menu while the first is still being tracked. The owner is
  // this menu's window, which is why OnCommand and OwnItem also look into contextMenu_.
  const UINT flags = kContextTrackFlags | (rightToLeft_ ? TPM_LAYOUTRTL | TPM_RIGHTALIGN : 0);
  if (!TrackMenuInWorkArea(submenu->items_.menu, flags, cursor.x, cursor.y, m_hWnd))
    KV_TRACE_ERROR(kTraceId, 52, GetLastError());
}

bool COwnerDrawMenu::TrackMenuInWorkArea(HMENU menu, UINT flags, int x, int y, HWND owner) {
  const POINT point{x, y};
  // With a nearest work area from 0 to 1920, x = 2000 becomes 1920 and x = -50 becomes 0. y stays
  // as given, and a point that lies on a monitor is not moved.
  if (!MonitorFromPoint(point, MONITOR_DEFAULTTONULL)) {
    MONITORINFO info;
    if (GetMonitorInfoW(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &info))
      x = std::max<int>(info.rcWork.left, std::min<int>(x, info.rcWork.right));
  }
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr) != FALSE;
}

// Posted rather than sent, so the handler that is running finishes before either window sees the
// message.
void COwnerDrawMenu::CloseMenuWindows() {
  if (contextMenu_ && contextMenu_->m_hWnd) PostMessageW(contextMenu_->m_hWnd, WM_CLOSE, 0, 0);
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

// The windows are closed first, while contextMenu_ is still known. Messages that arrive later find
// no listener and no right-click menu, so neither is touched again.
void COwnerDrawMenu::ForgetListeners() {
  if (IsWindow()) CloseMenuWindows();
  contextMenu_ = nullptr;
  contextCommand_ = 0;
  listener_ = nullptr;
}

// Searches the top level only, not the submenus. The separator value is refused, as it names no
// single item.
HRESULT COwnerDrawMenu::FindItemIndex(UINT command, int* index) {
  if (index) *index = -1;
  if (command == kSeparatorCommand || !items_.items) {
    KV_TRACE_ERROR(kTraceId, 60, command);
    return E_INVALIDARG;
  }
  for (size_t i = 0; i < items_.items->size(); ++i)
    if ((*items_.items)[i]->command == command) {
      if (index) *index = static_cast<int>(i);
      return S_OK;
    }
  return E_FAIL;
}

// The address from the message is not read until it has been found among the current items; data
// of a deleted or foreign item gives null and the message is then ignored.
COwnerDrawMenuItem* COwnerDrawMenu::OwnItem(ULONG_PTR data) const {
  auto* item = reinterpret_cast<const COwnerDrawMenuItem*>(data);
  if (!item) return nullptr;
  if (Contains(items_, item) || (contextMenu_ && Contains(contextMenu_->items_, item)))
    return const_cast<COwnerDrawMenuItem*>(item);
  return nullptr;
}

void COwnerDrawMenu::OnMeasureItem(MEASUREITEMSTRUCT* measure) {
  COwnerDrawMenuItem* item = measure ? OwnItem(measure->itemData) : nullptr;
  if (!item) return;
  NONCLIENTMETRICSW metrics;
  // The size tells Windows which layout of the structure to fill; older versions refuse a size
  // they do not know.
  metrics.cbSize = legacyDrawing_ ? kNonClientMetricsLegacySize : sizeof(NONCLIENTMETRICSW);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    KV_TRACE_ERROR(kTraceId, 70, GetLastError());
    return;
  }
  HFONT font = CreateFontIndirectW(&metrics.lfMenuFont);
  HDC dc = GetDC(m_hWnd);
  if (!font || !dc) {
    if (font) DeleteObject(font);
    if (dc) ReleaseDC(m_hWnd, dc);
    return;
  }
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE size;
  if (GetTextExtentPoint32W(dc, item->text.GetString(), item->text.GetLength(), &size)) {
    // Room for the icon column is added to the text. A text of 80 by 15 with a menu height of 19
    // gives a row of 106 by 19.
    measure->itemWidth = static_cast<UINT>(size.cx + kTextLeft);
    measure->itemHeight = static_cast<UINT>(std::max<LONG>(size.cy, metrics.iMenuHeight));
  }
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(m_hWnd, dc);
}

void COwnerDrawMenu::OnDrawItem(const DRAWITEMSTRUCT* draw) {
  COwnerDrawMenuItem* item = draw ? OwnItem(draw->itemData) : nullptr;
  if (!item) return;
  HDC dc = draw->hDC;
  const COLORREF oldBackground = GetBkColor(dc), oldText = GetTextColor(dc);
  const bool selected = (draw->itemState & ODS_SELECTED) && (draw->itemAction & (ODA_DRAWENTIRE | ODA_SELECT));
  const RECT& area = draw->rcItem;

  SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  // ETO_OPAQUE without any text just fills the row with the background colour set above.
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);

  if (HBITMAP icon = selected ? item->highlightBitmap : item->bitmap) {
    BITMAP info;
    HDC memory = CreateCompatibleDC(dc);
    if (memory && GetObjectW(icon, sizeof(info), &info)) {
      HGDIOBJ previous = SelectObject(memory, icon);
      // Centres the icon vertically: in a row from 20 to 42, a height of 16 gives 20 + (22 - 16) /
      // 2 = 23.
      BitBlt(dc, kIconLeft, area.top + (area.bottom - area.top - info.bmHeight) / 2, info.bmWidth, info.bmHeight,
             memory, 0, 0, SRCCOPY);
      SelectObject(memory, previous);
    }
    if (memory) DeleteDC(memory);
  }

  const LONG textLeft = highContrast_ ? kTextLeftHighContrast : kTextLeft;
  // Disabled is tested first, so a greyed item keeps its grey text even while it is highlighted.
  if (draw->itemState & ODS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_BTNSHADOW));
  else if (selected) SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
  RECT textArea = area;
  textArea.left += textLeft;
  DrawTextW(dc, item->text.GetString(), item->text.GetLength(), &textArea, DT_SINGLELINE | DT_VCENTER);

  if (draw->itemState & ODS_CHECKED) {
    RECT checkArea = area;
    // The mark is confined to the column left of the text, where the icon is drawn as well.
    checkArea.right = textLeft;
    DrawCheckMark(dc, checkArea);
  }
  // The DC comes with the message and is not this menu's, so its colours are put back.
  SetBkColor(dc, oldBackground);
  SetTextColor(dc, oldText);
}

void COwnerDrawMenu::DrawCheckMark(HDC dc, RECT area) {
  // A row from 20 to 42 shrinks to 22 to 40, which makes the font 18 high; the top moves down by 2
  // more only after that height is taken.
  area.left += 2, area.top += 2, area.right -= 2, area.bottom -= 2;
  HFONT marlett = CreateFontW(area.bottom - area.top, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                              u"Marlett");
  if (!marlett) return;
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  area.top += 2;
  HGDIOBJ previous = SelectObject(dc, marlett);
  // In Marlett, the symbol font of Windows, the letter b is a check mark.
  DrawTextW(dc, u"b", 1, &area, DT_SINGLELINE | DT_CENTER);
  SetBkMode(dc, oldMode);
  SelectObject(dc, previous);
  DeleteObject(marlett);
}
