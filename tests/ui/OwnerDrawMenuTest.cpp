/*
 * Checks a popup menu class from its item list through showing, choosing and right-clicking to the
 * drawing of its items. Show builds a menu and a hidden window from the items; the tests then look
 * at the tracked menus, choose or dismiss one, and compare the calls that the recording listener
 * wrote down. The high-contrast value and the older-platform switch hold for the whole process, so
 * the fixture puts them back around each test. Drawing is tested by sending WM_DRAWITEM to the
 * menu's window with a canvas of the test's own and reading the pixels and texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corelib/CoreLibrary.h"
#include "platform/win32/Format.h"
#include "tests/fixtures/DesktopScope.h"
#include "tests/fixtures/PlatformRootScope.h"
#include "tests/fixtures/PngFile.h"
#include "ui/OwnerDrawMenu.h"

namespace {

// Writes the callbacks down as text in the order they come, so a test can compare the whole
// history at once: "command 0 10002" is cookie 0 and command 10002. GetMenuOptions is left out of
// the record, so being asked for options does not change the number of calls.
class CRecordingListener : public IOwnerDrawMenuListener {
 public:
  void OnMenuCommand(UINT cookie, UINT command) override { calls.push_back(FormatNarrow("command %u %u", cookie, command)); }
  void OnMenuClosed(UINT cookie) override { calls.push_back(FormatNarrow("closed %u", cookie)); }
  HRESULT GetMenuOptions(UINT* options) override {
    *options = 0;
    return S_OK;
  }
  // The question is recorded before it is answered, so it shows up even when there is no menu to
  // hand out; that case is S_FALSE with a null pointer.
  HRESULT GetItemSubmenu(UINT cookie, UINT command, COwnerDrawMenu** menu) override {
    calls.push_back(FormatNarrow("submenu? %u %u", cookie, command));
    *menu = submenu;
    return submenu ? S_OK : S_FALSE;
  }
  void OnSubmenuCommand(UINT cookie, UINT parentCommand, UINT command) override {
    calls.push_back(FormatNarrow("subcommand %u %u %u", cookie, parentCommand, command));
  }
  // A borrowed pointer: the test owns the menu and has to keep it alive while it can be shown.
  COwnerDrawMenu* submenu = nullptr;
  std::vector<std::string> calls;
};

// A COLORREF keeps red in its low byte, so this is 0x000000FF, while the same red in the icon's
// pixels below is 0xFFFF0000.
constexpr COLORREF kRed = RGB(255, 0, 0);

class OwnerDrawMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    // A value cached by an earlier test would otherwise decide how this one draws.
    COwnerDrawMenu::ResetHighContrastCacheForTests();
    parent = CDesktopScope::MakeWindow();
    ASSERT_TRUE(parent);
  }
  // Both settings outlive the fixture, so they are put back here or the next test would start in
  // owner-drawn mode.
  void TearDown() override {
    SetOlderPlatform(false);
    COwnerDrawMenu::ResetHighContrastCacheForTests();
  }
  // Later tests rely on these places: command 10001 is at position 0 and 10002 at position 1.
  static void Fill(COwnerDrawMenu& menu) {
    ASSERT_EQ(menu.AddItem(u"Open", 10001, u"tip", nullptr), S_OK);
    ASSERT_EQ(menu.AddItem(u"Settings", 10002, nullptr, nullptr), S_OK);
  }
  // 16 by 16: the left half opaque black, the right half red, the last row transparent.
  static std::u16string WriteIcon() {
    std::vector<uint32_t> pixels(256);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = y == 15 ? 0 : x < 8 ? 0xFF000000 : 0xFFFF0000;
    const std::u16string path = u"C:\\Program Files\\Kivora\\icons\\open.png";
    EXPECT_TRUE(WritePngFile(path, 16, 16, pixels));
    return path;
  }

  // Members are destroyed in reverse order, and menus local to a test go before all of them, so
  // the listener and the desktop outlive such a menu.
  CPlatformRootScope root;
  CDesktopScope desktop;
  HWND parent = nullptr;
  CRecordingListener listener;
};

TEST_F(OwnerDrawMenuTest, ItemTextsAreCutAfterSixtyFourCharactersAndBadItemsAreRefused) {
  COwnerDrawMenu menu;
  // The two lengths lie on either side of the limit: 64 characters stay whole, the 65th causes the
  // cut.
  const std::u16string exact(64, u'x'), longer = std::u16string(64, u'y') + u"z";
  ASSERT_EQ(menu.AddItem(exact.c_str(), 1, nullptr, nullptr), S_OK);
  ASSERT_EQ(menu.AddItem(longer.c_str(), 2, nullptr, nullptr), S_OK);
  // A character outside the BMP that the cut would split is left out whole.
  const std::u16string pair = std::u16string(63, u'p') + u"\U0001F511" + u"tail";
  // The key sign takes two UTF-16 units, numbers 64 and 65. A cut after 64 would keep half of it,
  // so the text ends after the 63 letters.
  ASSERT_EQ(menu.AddItem(pair.c_str(), 3, nullptr, nullptr), S_OK);
  EXPECT_EQ(menu.AddItem(u"", 4, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(menu.AddItem(nullptr, 4, nullptr, nullptr), E_INVALIDARG);
  // This value cannot serve as a command; FindItemIndex refuses it too.
  EXPECT_EQ(menu.AddItem(u"Separator?", 0xFFFFFFFF, nullptr, nullptr), E_INVALIDARG);
  // The refused calls left no entries behind.
  ASSERT_EQ(menu.Items().Count(), 3u);
  const auto& items = *menu.Items().items;
  EXPECT_EQ(std::u16string(items[0]->text.ToView()), exact);
  // The dots come on top of the limit: 64 characters and 3 dots make 67.
  EXPECT_EQ(items[1]->text.GetLength(), 67);
  EXPECT_EQ(std::u16string(items[1]->text.ToView()), std::u16string(64, u'y') + u"...");
  EXPECT_EQ(std::u16string(items[2]->text.ToView()), std::u16string(63, u'p') + u"...");
  EXPECT_EQ(items[0]->enabled, 1);
  EXPECT_EQ(items[0]->checkState, 0xFFFF);
}

TEST_F(OwnerDrawMenuTest, ShowNeedsItemsAListenerAndAParent) {
  COwnerDrawMenu menu;
  EXPECT_EQ(menu.Show(&listener, parent, {10, 10, 50, 30}, 0, 0), E_INVALIDARG);
  // From here on the items are no longer the reason for a refusal, so the next two calls test the
  // listener and the parent alone.
  Fill(menu);
  EXPECT_EQ(menu.Show(nullptr, parent, {10, 10, 50, 30}, 0, 0), E_INVALIDARG);
  EXPECT_EQ(menu.Show(&listener, nullptr, {10, 10, 50, 30}, 0, 0), E_INVALIDARG);
  // A refused Show must leave nothing behind, neither a tracked menu nor a window.
  EXPECT_TRUE(TrackedMenus().empty());
  EXPECT_EQ(menu.m_hWnd, nullptr);
  EXPECT_EQ(menu.Show(&listener, reinterpret_cast<HWND>(0x4242), {10, 10, 50, 30}, 0, 0), E_FAIL);  // no window
}

struct PlacementCase {
  BYTE rightToLeft, alignFlag;
  LONG x;
  UINT flags;
};

TEST_F(OwnerDrawMenuTest, TheMenuIsTrackedFromTheAnchorsBottomEdgeOnTheSideItsLayoutAsks) {
  const RECT anchor{300, 40, 340, 60};
  // The menu hangs from the right edge, 340, when exactly one of the two inputs is set, and from
  // the left edge, 300, when both or neither are. In the flags, 0x8 appears in the rows with x 340
  // and 0x8000 in those with rightToLeft set.
  const PlacementCase cases[] = {
      {0, 0, 300, 0x1040}, {1, 0, 340, 0x9048}, {1, 1, 300, 0x9040}, {0, 1, 340, 0x1048}};
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(FormatNarrow("rightToLeft %u alignFlag %u", c.rightToLeft, c.alignFlag));
    COwnerDrawMenu menu;
    Fill(menu);
    ASSERT_EQ(menu.Show(&listener, parent, anchor, c.rightToLeft, c.alignFlag), S_OK);
    const std::vector<TrackedMenu> tracked = TrackedMenus();
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].point, (POINT{c.x, 60}));
    EXPECT_EQ(tracked[0].flags, c.flags);
    EXPECT_EQ(tracked[0].menu, menu.BuiltMenu());
    // The menu belongs to its own hidden window and not to the parent, so that window is the one
    // that gets the menu's messages.
    EXPECT_EQ(tracked[0].owner, menu.m_hWnd);
    // The menu window: a hidden popup of its own class at the anchor, owned by the parent.
    char16_t name[32];
    GetClassNameW(menu.m_hWnd, name, 32);
    // ATL makes up the rest of such a class name at run time, so only the start can be compared.
    EXPECT_EQ(std::u16string(name).substr(0, 4), u"ATL:");
    EXPECT_EQ(GetWindow(menu.m_hWnd, GW_OWNER), parent);
    EXPECT_FALSE(IsWindowVisible(menu.m_hWnd));
    EXPECT_EQ(GetWindowLongPtrW(menu.m_hWnd, GWL_STYLE), static_cast<LONG_PTR>(WS_POPUP));
    EXPECT_EQ((GetWindowLongPtrW(menu.m_hWnd, GWL_EXSTYLE) & WS_EX_RTLREADING) != 0, c.rightToLeft != 0);
    RECT rect;
    GetWindowRect(menu.m_hWnd, &rect);
    EXPECT_EQ(rect, anchor);
    // The list of tracked menus is shared by the rounds; the next one expects to find a single
    // entry.
    DismissTrackedMenus();
  }
}

TEST_F(OwnerDrawMenuTest, APointOnNoMonitorMovesIntoTheNearestWorkAreaSideways) {
  // The work area is smaller than its monitor: it starts at x 40 and ends at y 1040, so a move to
  // the work area can be told from a move to the monitor's edge.
  ASSERT_TRUE(SetDisplayMonitors({{{0, 0, 1920, 1080}, {40, 0, 1920, 1040}}}));
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {-300, 50, -200, 70}, 0, 0), S_OK);
  // The anchor's left edge -300 and bottom 70 give a point off the monitor; x moves to 40 and y
  // stays.
  EXPECT_EQ(TrackedMenus().at(0).point, (POINT{40, 70}));
  DismissTrackedMenus();
  ASSERT_EQ(menu.Show(&listener, parent, {1900, 1060, 2000, 1100}, 0, 1), S_OK);  // right edge 2000
  // Only x is corrected, from 2000 to 1920; y stays at 1100 although the work area ends at 1040.
  EXPECT_EQ(TrackedMenus().at(0).point, (POINT{1920, 1100}));
}

TEST_F(OwnerDrawMenuTest, EachShowBuildsAFreshMenuAndWindowFromTheItems) {
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  // Both handles are kept so that the second Show can be seen to destroy them.
  HMENU first = menu.BuiltMenu();
  HWND firstWindow = menu.m_hWnd;
  std::vector<MenuItemRecord> items = MenuItemsOf(first);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, u"Open");
  EXPECT_EQ(items[0].id, 10001u);
  EXPECT_EQ(items[1].flags, MF_STRING);
  DismissTrackedMenus();
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  // The earlier menu and window go when the next ones are built, so repeated showings do not pile
  // up handles.
  EXPECT_FALSE(IsMenu(first));
  EXPECT_FALSE(IsWindow(firstWindow));
  EXPECT_TRUE(IsWindow(menu.m_hWnd));
}

TEST_F(OwnerDrawMenuTest, AChosenCommandClosesTheMenuWindowAndADeactivationClosesTheMenu) {
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  ASSERT_TRUE(ChooseTrackedMenuCommand(10002));
  // A choice is reported once, as a command, with no "closed" entry beside it.
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"command 0 10002"}));
  EXPECT_TRUE(IsWindow(menu.m_hWnd));  // WM_CLOSE is posted
  // The posted WM_CLOSE is delivered here, and only then is the window handle cleared.
  desktop.Pump();
  EXPECT_EQ(menu.m_hWnd, nullptr);

  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  DismissTrackedMenus();
  EXPECT_EQ(listener.calls.back(), "closed 0");
  // WM_NCACTIVATE carries the new state in wParam, and TRUE means activation. The count stays at
  // two: the command of the first showing and the closing of the second.
  SendMessageW(menu.m_hWnd, WM_NCACTIVATE, TRUE, 0);  // an activation is no closing
  EXPECT_EQ(listener.calls.size(), 2u);
}

TEST_F(OwnerDrawMenuTest, OnlyTheLowWordOfWmCommandIsTheCommand) {
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  // The high word holds a notification code. Taken whole, the value would be 65536 + 10001 =
  // 75537, which is no item.
  SendMessageW(menu.m_hWnd, WM_COMMAND, MAKEWPARAM(10001, 1), 0);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"command 0 10001"}));
}

// Starts its tests with two menus open: the main one, and a second one that the listener handed
// out for a right click on an item of the first.
class OwnerDrawRightClickTest : public OwnerDrawMenuTest {
 protected:
  // A test that wants its own entries in the second menu adds them before calling this, since both
  // menus are shown here. The one argument serves as layout and as alignment flag.
  void ShowBoth(BYTE rightToLeft = 0) {
    Fill(menu);
    ASSERT_EQ(context.AddItem(u"Edit", 20001, nullptr, nullptr), S_OK);
    ASSERT_EQ(context.AddItem(u"Delete", 20002, nullptr, nullptr), S_OK);
    listener.submenu = &context;
    ASSERT_EQ(menu.Show(&listener, parent, {100, 100, 140, 120}, rightToLeft, rightToLeft), S_OK);
    // Position 1 is "Settings", so the right-clicked command is 10002.
    ASSERT_TRUE(ReleaseRightButtonOnMenuItem(menu.BuiltMenu(), 1));
  }
  COwnerDrawMenu menu;
  COwnerDrawMenu context;
};

TEST_F(OwnerDrawRightClickTest, TheListenersMenuIsTrackedAtTheCursorAndItsEntryNamesTheItem) {
  ShowBoth();
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"submenu? 0 10002"}));
  const std::vector<TrackedMenu> tracked = TrackedMenus();
  ASSERT_EQ(tracked.size(), 2u);
  EXPECT_EQ(tracked[1].menu, context.BuiltMenu());
  EXPECT_EQ(tracked[1].flags, 0x1043u);
  // Both menus send their messages to the main menu's window, which can then tell the listener
  // which item the second menu was opened for.
  EXPECT_EQ(tracked[1].owner, menu.m_hWnd);
  POINT cursor;
  GetCursorPos(&cursor);
  EXPECT_EQ(tracked[1].point, cursor);
  EXPECT_EQ(menu.ContextMenu(), &context);

  ASSERT_TRUE(ChooseTrackedMenuCommand(20002));
  // Cookie, right-clicked item and chosen entry, in this order.
  EXPECT_EQ(listener.calls.back(), "subcommand 0 10002 20002");
  // The link to the second menu is dropped after the choice, so it cannot claim a later command.
  EXPECT_EQ(menu.ContextMenu(), nullptr);
}

TEST_F(OwnerDrawRightClickTest, AMainMenuCommandTheRightClickMenuLacksGoesToTheMainListener) {
  ShowBoth();
  // 10001 is not among the entries 20001 and 20002, so it counts as a plain command even though
  // the second menu is open.
  ASSERT_TRUE(ChooseTrackedMenuCommand(10001));
  EXPECT_EQ(listener.calls.back(), "command 0 10001");
  EXPECT_EQ(menu.ContextMenu(), nullptr);
}

TEST_F(OwnerDrawRightClickTest, RightToLeftTracksTheRightClickMenuRightAligned) {
  ShowBoth(1);
  // These are the left-to-right flags 0x1043 with 0x8000 and 0x8 added. The main menu of the same
  // showing has both inputs set and so lacks 0x8; the right-click menu takes its side from the
  // layout alone.
  EXPECT_EQ(TrackedMenus().at(1).flags, 0x904Bu);
}

TEST_F(OwnerDrawRightClickTest, NoMenuHandedOutOrAReleaseInsideTheRightClickMenuDoesNothing) {
  ShowBoth();
  // This release comes to the same window as one on the main menu, so the handler has to tell them
  // apart by the menu.
  ASSERT_TRUE(ReleaseRightButtonOnMenuItem(context.BuiltMenu(), 0));
  EXPECT_EQ(listener.calls.size(), 1u);  // the listener was not asked again
  EXPECT_EQ(TrackedMenus().size(), 2u);
  DismissTrackedMenus();

  // The listener now answers S_FALSE: it is still asked, but no second menu opens.
  listener.submenu = nullptr;
  listener.calls.clear();
  ASSERT_EQ(menu.Show(&listener, parent, {100, 100, 140, 120}, 0, 0), S_OK);
  ASSERT_TRUE(ReleaseRightButtonOnMenuItem(menu.BuiltMenu(), 0));
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"submenu? 0 10001"}));
  EXPECT_EQ(TrackedMenus().size(), 1u);
  EXPECT_EQ(menu.ContextMenu(), nullptr);
}

TEST_F(OwnerDrawRightClickTest, ARightClickMenuOfAnEarlierShowingDoesNotClaimTheNextChoice) {
  // The second menu shares command 10001 with the main one, so a link left over from the first
  // showing would turn the choice below into a subcommand.
  ASSERT_EQ(context.AddItem(u"Open here", 10001, nullptr, nullptr), S_OK);
  ShowBoth();
  DismissTrackedMenus();  // everything closed without a choice
  ASSERT_EQ(menu.Show(&listener, parent, {100, 100, 140, 120}, 0, 0), S_OK);
  // Show itself forgets the old right-click menu, as no choice did so before.
  EXPECT_EQ(menu.ContextMenu(), nullptr);
  ASSERT_TRUE(ChooseTrackedMenuCommand(10001));
  EXPECT_EQ(listener.calls.back(), "command 0 10001");
}

TEST_F(OwnerDrawMenuTest, IconsAreScaledBitmapsOfTheItemWithGdiPlusStartedOncePerMenu) {
  const std::u16string icon = WriteIcon();
  // The count of startups keeps growing over the process, so the test compares it with its value
  // from before the menu.
  const size_t startups = Gdiplus::StartupCount();
  {
    COwnerDrawMenu menu;
    ASSERT_EQ(menu.AddItem(u"Open", 1, nullptr, icon.c_str()), S_OK);
    // A file that cannot be read does not make AddItem fail; the item appears without a bitmap.
    ASSERT_EQ(menu.AddItem(u"Lost", 2, nullptr, u"C:\\missing.png"), S_OK);
    ASSERT_EQ(menu.AddItem(u"Again", 3, nullptr, icon.c_str()), S_OK);
    ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
    const std::vector<MenuItemRecord> items = MenuItemsOf(menu.BuiltMenu());
    ASSERT_EQ(items.size(), 3u);
    const COwnerDrawMenuItem& first = *(*menu.Items().items)[0];
    ASSERT_TRUE(first.bitmap);
    // The same bitmap serves both check states, so the icon shows whichever state the item is in.
    EXPECT_EQ(items[0].checked, first.bitmap);
    EXPECT_EQ(items[0].unchecked, first.bitmap);
    EXPECT_EQ(items[1].checked, nullptr);  // shown without icon
    BITMAP info;
    ASSERT_TRUE(GetObjectW(first.bitmap, sizeof(info), &info));
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // Two icons were loaded, but GDI+ was started once.
    EXPECT_EQ(Gdiplus::StartupCount(), startups + 1);
    EXPECT_EQ(Gdiplus::ActiveTokenCount(), 1u);
    DismissTrackedMenus();
  }
  // The menu went out of scope above; its destructor has to give back the GDI+ token, the bitmaps,
  // the menu and the window.
  EXPECT_EQ(Gdiplus::ActiveTokenCount(), 0u);
  EXPECT_EQ(LiveGdiObjectCount(), 0u);
  EXPECT_EQ(LiveMenuCount(), 0u);
  EXPECT_EQ(WindowCount(), 1u);  // the parent
}

TEST_F(OwnerDrawMenuTest, FindItemIndexNamesThePositionOfTheFirstItemWithTheCommand) {
  COwnerDrawMenu menu;
  // The start value 7 shows that a failed search writes -1 instead of leaving the index alone.
  int index = 7;
  EXPECT_EQ(menu.FindItemIndex(5, &index), E_INVALIDARG);
  EXPECT_EQ(index, -1);
  Fill(menu);
  ASSERT_EQ(menu.AddItem(u"Twice", 10002, nullptr, nullptr), S_OK);
  EXPECT_EQ(menu.FindItemIndex(10002, &index), S_OK);
  // Command 10002 stands at positions 1 and 2; the first one wins.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(menu.FindItemIndex(0xFFFFFFFF, &index), E_INVALIDARG);
  EXPECT_EQ(menu.FindItemIndex(4, &index), E_FAIL);
  EXPECT_EQ(index, -1);
}

TEST_F(OwnerDrawMenuTest, HighContrastIsReadOnceInTheProcess) {
  HIGHCONTRASTW contrast;
  contrast.dwFlags = HCF_HIGHCONTRASTON;
  SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  EXPECT_TRUE(menu.HighContrast());
  DismissTrackedMenus();
  contrast.dwFlags = 0;
  SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
  // A new object still finds high contrast on, so the value is cached for the class and not per
  // menu; only the reset in the fixture makes it be read again.
  COwnerDrawMenu later;
  Fill(later);
  ASSERT_EQ(later.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  EXPECT_TRUE(later.HighContrast());
}

TEST_F(OwnerDrawMenuTest, ASharedItemListIsLetGoWithoutEmptyingItsOwnersItemsAndACopyIsItsOwn) {
  COwnerDrawMenu menu;
  Fill(menu);
  COwnerDrawItemList shared;
  // With false the list borrows the items, so its Clear drops the link alone and the menu keeps
  // its two.
  ASSERT_EQ(shared.Assign(menu.Items().items, false), S_OK);
  EXPECT_EQ(shared.owns, 0);
  shared.Clear();
  EXPECT_EQ(menu.Items().Count(), 2u);
  COwnerDrawItemList copy;
  // With true the items are copied, so text and tip survive the clearing of the source.
  ASSERT_EQ(copy.Assign(menu.Items().items, true), S_OK);
  menu.Items().Clear();
  ASSERT_EQ(copy.Count(), 2u);
  EXPECT_EQ(std::u16string((*copy.items)[1]->text.ToView()), u"Settings");
  EXPECT_EQ((*copy.items)[0]->tip, u"tip");
}

// Owner-drawn mode, as on the older platforms.
class OwnerDrawnModeTest : public OwnerDrawMenuTest {
 protected:
  // The switch is turned on after the base set-up; the base TearDown turns it off again.
  void SetUp() override {
    OwnerDrawMenuTest::SetUp();
    SetOlderPlatform(true);
  }
  // Draws item `position` of the shown menu into a fresh 200 by 24 canvas.
  void Draw(COwnerDrawMenu& menu, UINT position, UINT state, UINT action = ODA_DRAWENTIRE) {
    // The three handles are overwritten here, so a test that draws twice calls TearDown in between
    // to free the first set.
    canvas = CreateCompatibleDC(nullptr);
    bitmap = CreateBitmap(200, 24, 1, 32, nullptr);
    previous = SelectObject(canvas, bitmap);
    const MenuItemRecord item = MenuItemsOf(menu.BuiltMenu()).at(position);
    DRAWITEMSTRUCT draw{ODT_MENU, 0, item.id, action, state, reinterpret_cast<HWND>(menu.BuiltMenu()), canvas,
                        {0, 0, 200, 24}, item.data};
    SendMessageW(menu.m_hWnd, WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw));
  }
  void TearDown() override {
    // A test that did not draw has nothing to free. The bitmap must be selected out of the canvas
    // before it can be deleted.
    if (canvas) {
      SelectObject(canvas, previous);
      DeleteDC(canvas);
      DeleteObject(bitmap);
    }
    OwnerDrawMenuTest::TearDown();
  }
  // The first column of the row in the colour.
  LONG FirstColumn(LONG row, COLORREF colour) {
    for (LONG x = 0; x < 200; ++x)
      if (GetPixel(canvas, x, row) == colour) return x;
    // No pixel in the row has exactly this colour.
    return -1;
  }
  HDC canvas = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
};

TEST_F(OwnerDrawnModeTest, ItemsAreOwnerDrawnAndMeasuredAsTextWidthAndTwentySix) {
  COwnerDrawMenu menu;
  EXPECT_TRUE(menu.LegacyDrawing());
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  const std::vector<MenuItemRecord> items = MenuItemsOf(menu.BuiltMenu());
  EXPECT_EQ(items[1].flags, MF_OWNERDRAW);
  // The menu's item data is a pointer to the item object, by which the window knows its own items
  // when asked to measure or draw.
  EXPECT_EQ(items[1].data, reinterpret_cast<ULONG_PTR>((*menu.Items().items)[1]));
  // "Settings": 8 cells of the 12-pixel menu font (6 wide) and 26; the menu height 19.
  const TrackedMenu tracked = TrackedMenus().at(0);
  EXPECT_EQ(tracked.itemRects[1], (RECT{0, 29, 74, 48}));  // from (0, 10), below "Open"
  // The widest item sets the width: "Settings" needs 8 * 6 + 26 = 74, "Open" only 4 * 6 + 26 = 50.
  EXPECT_EQ(tracked.area.right - tracked.area.left, 74);

  // Data that is none of the menu's items is left alone.
  MEASUREITEMSTRUCT foreign{ODT_MENU, 0, 1, 3, 4, 0x1234};
  // The value 0x1234 points to no item. The window has to compare it with its own items before
  // using it, and the width of 3 stays.
  SendMessageW(menu.m_hWnd, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&foreign));
  EXPECT_EQ(foreign.itemWidth, 3u);
}

TEST_F(OwnerDrawnModeTest, TextStartsAtTwentySixOrThirtyTwoInHighContrast) {
  for (bool highContrast : {false, true}) {
    SCOPED_TRACE(highContrast ? "high contrast" : "normal");
    // Without this the second round would still see the first round's setting.
    COwnerDrawMenu::ResetHighContrastCacheForTests();
    HIGHCONTRASTW contrast;
    contrast.dwFlags = highContrast ? HCF_HIGHCONTRASTON : 0;
    SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
    COwnerDrawMenu menu;
    Fill(menu);
    ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
    Draw(menu, 0, 0);
    EXPECT_EQ(FirstColumn(12, RGB(0, 0, 0)), highContrast ? 32 : 26);
    EXPECT_EQ(GetPixel(canvas, 1, 1), GetSysColor(COLOR_MENU));
    // Called by hand to free the canvas of this round. Clearing the handle afterwards keeps the
    // fixture's own TearDown from freeing it a second time.
    TearDown();
    canvas = nullptr;
    DismissTrackedMenus();
    // The TearDown above also switched owner drawing off, and the next round needs it.
    SetOlderPlatform(true);
  }
}

TEST_F(OwnerDrawnModeTest, TheIconsBlackPixelsTakeTheMenuColourOrTheHighlightWhenSelected) {
  const std::u16string icon = WriteIcon();
  COwnerDrawMenu menu;
  ASSERT_EQ(menu.AddItem(u"Open", 1, nullptr, icon.c_str()), S_OK);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  // The icon lies at x 4, centred: rows 4 to 19.
  Draw(menu, 0, 0);
  // Canvas point (5, 6) is icon pixel (1, 2), in the black half; (15, 6) is pixel (11, 2), in the
  // red half; (5, 19) is in row 15, the transparent one.
  EXPECT_EQ(GetPixel(canvas, 5, 6), GetSysColor(COLOR_MENU));  // black
  EXPECT_EQ(GetPixel(canvas, 15, 6), kRed);
  EXPECT_EQ(GetPixel(canvas, 5, 19), GetSysColor(COLOR_MENU));  // transparent
  // No pixel has the highlight text colour while the item is not selected.
  EXPECT_EQ(FirstColumn(12, GetSysColor(COLOR_HIGHLIGHTTEXT)), -1);
  TearDown();
  SetOlderPlatform(true);

  Draw(menu, 0, ODS_SELECTED, ODA_SELECT);
  EXPECT_EQ(GetPixel(canvas, 5, 6), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(canvas, 15, 6), kRed);
  EXPECT_EQ(GetPixel(canvas, 1, 1), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(FirstColumn(12, GetSysColor(COLOR_HIGHLIGHTTEXT)), 26);
  // Drawing left the context's colours as they were.
  EXPECT_EQ(GetBkColor(canvas), RGB(255, 255, 255));
  EXPECT_EQ(GetTextColor(canvas), RGB(0, 0, 0));
}

TEST_F(OwnerDrawnModeTest, ACheckedItemGetsTheMarlettMarkAndADisabledOneTheShadowColour) {
  COwnerDrawMenu menu;
  Fill(menu);
  ASSERT_EQ(menu.Show(&listener, parent, {0, 0, 10, 10}, 0, 0), S_OK);
  // Counted before drawing, so that a font left over from the check mark would show in the last
  // check.
  const size_t objects = LiveGdiObjectCount();
  ClearDrawnTexts();
  Draw(menu, 1, ODS_CHECKED | ODS_DISABLED);
  const std::vector<DrawnText> texts = DrawnTexts();
  // The item's own text comes first, then the mark, which is drawn as text in a symbol font.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, u"Settings");
  EXPECT_EQ(texts[0].colour, GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(texts[1].face, u"Marlett");
  EXPECT_EQ(texts[1].text, u"b");
  EXPECT_EQ(texts[1].fontHeight, 20);  // the item's height less 2 on each side
  EXPECT_EQ(texts[1].fontWeight, FW_NORMAL);
  EXPECT_EQ(texts[1].charSet, DEFAULT_CHARSET);
  EXPECT_EQ(texts[1].bkMode, TRANSPARENT);
  // The mark is 10 wide and the space before the text 26: (26 - 10) / 2 = 8, so it runs from 8 to
  // 18.
  EXPECT_EQ(texts[1].rect, (RECT{8, 4, 18, 24}));  // centred left of the text, 2 lower
  EXPECT_EQ(GetBkMode(canvas), OPAQUE);
  EXPECT_EQ(LiveGdiObjectCount(), objects + 1);  // the canvas's bitmap; the Marlett font is gone
}

}  // namespace
