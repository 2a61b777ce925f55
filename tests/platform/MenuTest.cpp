/*
 * Exercises the menu functions without a user: building menus, tracking them on a simulated
 * desktop and choosing items from code. Tracked menus are kept in a list that the tests query for
 * layout and hit testing. Messages reach an owner window whose procedure appends them to a shared
 * list, which SetUp clears before each test. A choice, a dismissal or the loss of the owner
 * empties the list of tracked menus, while a right-button release leaves it alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/LastError.h"
#include "tests/fixtures/DesktopScope.h"

namespace {

// One message as the owner received it, with the cursor position at that moment, since the cursor
// may have moved by the time a test looks.
struct Delivery {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  POINT cursor;
};
// Global because a window procedure is a plain function and cannot reach the fixture's members.
std::vector<Delivery> g_deliveries;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The answer is written back through lParam. The 150 by 30 given here is the size the
  // owner-drawn test expects in the layout.
  if (message == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    measure->itemWidth = 150;
    measure->itemHeight = 30;
  }
  POINT cursor;
  GetCursorPos(&cursor);
  // Creation messages are left out, so the list is still empty once SetUp has made the owner.
  if (message != WM_NCCREATE && message != WM_CREATE) g_deliveries.push_back({message, wParam, lParam, cursor});
  return DefWindowProcW(window, message, wParam, lParam);
}

class MenuTest : public testing::Test {
 protected:
  void SetUp() override {
    g_deliveries.clear();
    WNDCLASSEXW description;
    description.lpfnWndProc = OwnerProc;
    description.lpszClassName = u"MenuOwner";
    RegisterClassExW(&description);
    owner = CreateWindowExW(0, u"MenuOwner", nullptr, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);
  }
  // "Open" 101, a separator, "Settings" 102 grayed and checked, a submenu with "Deep" 70001.
  HMENU MakeMenu() {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 101, u"Open");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_GRAYED | MF_CHECKED, 102, u"Settings");
    HMENU sub = CreatePopupMenu();
    // The id 70001 does not fit in 16 bits, which the command test relies on.
    AppendMenuW(sub, MF_STRING, 70001, u"Deep");
    // With MF_POPUP the id argument carries the submenu's handle. From then on the submenu belongs
    // to this menu and is destroyed with it.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"More");
    return menu;
  }

  CDesktopScope desktop;
  HWND owner = nullptr;
};

// Reads each property back by position or by command id, then checks ownership by destroying the
// parent menu.
TEST_F(MenuTest, ItemsKeepTheirFlagsIdsTextsAndBitmapsAndSubmenusGoWithTheirMenu) {
  HMENU menu = MakeMenu();
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(GetMenuItemID(menu, 0), 101u);
  EXPECT_EQ(GetMenuItemID(menu, 1), 0u);            // a separator
  EXPECT_EQ(GetMenuItemID(menu, 3), 0xFFFFFFFFu);   // a submenu's item
  EXPECT_EQ(GetMenuItemID(menu, 9), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuState(menu, 102, MF_BYCOMMAND), MF_GRAYED | MF_CHECKED);
  char16_t text[16];
  // The returned length is 8, the characters of "Settings" without the terminator.
  EXPECT_EQ(GetMenuStringW(menu, 2, text, 16, MF_BYPOSITION), 8);
  EXPECT_EQ(std::u16string(text), u"Settings");
  HMENU sub = GetSubMenu(menu, 3);
  ASSERT_TRUE(IsMenu(sub));
  HBITMAP icon = CreateBitmap(16, 16, 1, 32, nullptr);
  ASSERT_TRUE(SetMenuItemBitmaps(menu, 0, MF_BYPOSITION, icon, icon));
  EXPECT_EQ(MenuItemsOf(menu)[0].checked, icon);
  // The submenu already hangs under this menu, so adding the menu to it would close a loop and
  // make a recursive walk or destroy endless.
  EXPECT_FALSE(AppendMenuW(sub, MF_POPUP, reinterpret_cast<UINT_PTR>(menu), u"loop"));  // no cycles

  ASSERT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(sub));
  // A destroyed handle answers -1, which keeps it distinct from an empty menu.
  EXPECT_EQ(GetMenuItemCount(menu), -1);
  EXPECT_EQ(LiveMenuCount(), 0u);
  DeleteObject(icon);
}

// Starts from one tracked menu and checks its record, its layout and the rules for opening a
// second one.
TEST_F(MenuTest, TrackingRecordsTheMenuAndLaysItOutFromThePoint) {
  HMENU menu = MakeMenu();
  std::vector<TrackedMenu> heard;
  SetMenuTrackListener([&](const TrackedMenu& t) { heard.push_back(t); });
  ASSERT_TRUE(TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_VERTICAL, 500, 300, 0, owner, nullptr));
  ASSERT_EQ(heard.size(), 1u);
  const TrackedMenu tracked = TrackedMenus().at(0);
  EXPECT_EQ(tracked.menu, menu);
  EXPECT_EQ(tracked.flags, TPM_RIGHTALIGN | TPM_VERTICAL);
  EXPECT_EQ(tracked.point, (POINT{500, 300}));
  EXPECT_EQ(tracked.owner, owner);
  // Right-aligned: the point is the right edge. Items 19 high (the menu height), separators 9; the
  // widest text "Settings" is 8 cells of 6 pixels and the 44 pixels of check and arrow columns.
  EXPECT_EQ(tracked.area, (RECT{500 - 92, 300, 500, 300 + 19 + 9 + 19 + 19}));
  // The first item covers y 300 to 319. The next check uses y 330: after the 9-high separator,
  // item 2 covers 328 to 347.
  EXPECT_EQ(MenuItemFromPoint(owner, menu, {450, 305}), 0);
  EXPECT_EQ(MenuItemFromPoint(owner, menu, {450, 330}), 2);
  // The menu's left edge is 500 - 92 = 408, so x 300 misses it.
  EXPECT_EQ(MenuItemFromPoint(owner, menu, {300, 305}), -1);
  EXPECT_EQ(MenuItemFromPoint(owner, GetSubMenu(menu, 3), {450, 305}), -1);  // not tracked itself

  // A second menu needs TPM_RECURSE while one is tracked.
  HMENU second = MakeMenu();
  EXPECT_FALSE(TrackPopupMenu(second, 0, 0, 0, 0, owner, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_POPUP_ALREADY_ACTIVE);
  EXPECT_TRUE(TrackPopupMenu(second, TPM_RECURSE, 0, 0, 0, owner, nullptr));
  EXPECT_EQ(TrackedMenus().size(), 2u);
  // Two menus are tracked and TPM_RECURSE is absent, yet the error names the window: the owner is
  // checked before the rule about active menus.
  EXPECT_FALSE(TrackPopupMenu(menu, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  // Gone with its owner.
  DestroyWindow(owner);
  EXPECT_TRUE(TrackedMenus().empty());
}

TEST_F(MenuTest, OwnerDrawnItemsAreMeasuredByTheOwner) {
  HMENU menu = CreatePopupMenu();
  // For an owner-drawn item the text argument is an opaque value kept as item data. It is not read
  // as a string, so a number that is no valid address works here.
  AppendMenuW(menu, MF_OWNERDRAW, 5, reinterpret_cast<const char16_t*>(0xABC));
  ASSERT_TRUE(TrackPopupMenu(menu, 0, 10, 20, 0, owner, nullptr));
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].message, WM_MEASUREITEM);
  // The corner 10, 20 plus the owner's 150 by 30 gives 160 and 50.
  EXPECT_EQ(TrackedMenus().at(0).area, (RECT{10, 20, 160, 50}));
  EXPECT_EQ(MenuItemsOf(menu)[0].data, 0xABCu);
}

TEST_F(MenuTest, TheUsersChoiceGoesToTheOwnerInTheLowWordAndEndsTheMenus) {
  HMENU menu = MakeMenu();
  ASSERT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr));
  // Refused choices send nothing to the owner and leave the menu tracked, so the valid choice
  // further down still works.
  EXPECT_FALSE(ChooseTrackedMenuItem(menu, 1));   // a separator
  EXPECT_FALSE(ChooseTrackedMenuItem(menu, 2));   // grayed
  EXPECT_FALSE(ChooseTrackedMenuCommand(4242));   // not in the menu
  EXPECT_TRUE(g_deliveries.empty());
  ASSERT_TRUE(ChooseTrackedMenuCommand(70001));   // found in the submenu
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].message, WM_COMMAND);
  // The low word of 70001 is 4465. The owner sees that number, so ids above 65535 must be matched
  // by their low 16 bits.
  EXPECT_EQ(g_deliveries[0].wParam, 70001u & 0xFFFF);
  EXPECT_TRUE(TrackedMenus().empty());
}

// A right-button release reports an item without choosing it, so the menu has to stay open.
TEST_F(MenuTest, ARightButtonReleasePutsTheCursorOnTheItemAndKeepsTheMenu) {
  HMENU menu = MakeMenu();
  ASSERT_TRUE(TrackPopupMenu(menu, 0, 100, 200, 0, owner, nullptr));
  ASSERT_TRUE(ReleaseRightButtonOnMenuItem(menu, 2));
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].message, WM_MENURBUTTONUP);
  // Unlike WM_COMMAND, this message carries the item's position in wParam and the menu handle in
  // lParam.
  EXPECT_EQ(g_deliveries[0].wParam, 2u);
  EXPECT_EQ(g_deliveries[0].lParam, reinterpret_cast<LPARAM>(menu));
  // The cursor was moved before the message was sent: its position at delivery already maps back
  // to item 2.
  EXPECT_EQ(MenuItemFromPoint(owner, menu, g_deliveries[0].cursor), 2);
  EXPECT_EQ(TrackedMenus().size(), 1u);
  EXPECT_FALSE(ReleaseRightButtonOnMenuItem(menu, 9));

  ASSERT_TRUE(DismissTrackedMenus());
  // Dismissal reaches the owner as a deactivation, with wParam 0. A second dismissal finds no
  // tracked menu and returns false.
  EXPECT_EQ(g_deliveries.back().message, WM_NCACTIVATE);
  EXPECT_EQ(g_deliveries.back().wParam, 0u);
  EXPECT_TRUE(TrackedMenus().empty());
  EXPECT_FALSE(DismissTrackedMenus());
}

}  // namespace
