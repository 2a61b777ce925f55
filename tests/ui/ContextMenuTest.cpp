/*
 * Checks where a context menu opens and how a page of the main user interface is requested.
 * ShowContextMenu anchors the menu to the given element, else to the cursor, else to the site's
 * window, and adjusts that rectangle by browser. The fixture supplies a simulated host and a tab
 * that acts as the site; tracked menus stay on record until dismissed, so a test dismisses one
 * before it looks at the next. The page tests reuse this setup and put a recording launcher behind
 * OpenMainUiPage.
 */
#include <gtest/gtest.h>

#include "framework/PluginHostRef.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/PluginHost.h"
#include "platform/host/ToolbarElement.h"
#include "tests/fixtures/DesktopScope.h"
#include "ui/ContextMenu.h"
#include "ui/MainUiPages.h"

namespace {

// The menu refuses to open without a listener, so this one just fills the place: it gives no
// options and no submenu.
class CSilentListener : public IOwnerDrawMenuListener {
 public:
  void OnMenuCommand(UINT, UINT) override {}
  void OnMenuClosed(UINT) override {}
  HRESULT GetMenuOptions(UINT*) override { return E_NOTIMPL; }
  HRESULT GetItemSubmenu(UINT, UINT, COwnerDrawMenu** menu) override {
    *menu = nullptr;
    return S_FALSE;
  }
  void OnSubmenuCommand(UINT, UINT, UINT) override {}
};

class ContextMenuTest : public testing::Test {
 protected:
  void SetUp() override {
    // The layout direction is kept from the first site asked and outlives a test, so a
    // right-to-left one left behind would move the next test's menus.
    ResetMenuAnchorLayoutForTests();
    COwnerDrawMenu::ResetHighContrastCacheForTests();
    Browse(BROWSER_TYPE_IE);
    tab = host->OpenTab(1);
    tab->SetRect({100, 80, 1300, 880});
    ASSERT_TRUE(tab->OpenWindow());
    ASSERT_EQ(menu.AddItem(u"Open", 10001, nullptr, nullptr), S_OK);
    button = MakeHostObject<CToolbarElement>(u"idKivoraButton");
  }
  void TearDown() override {
    g_pluginHost.Reset();
    ResetMenuAnchorLayoutForTests();
  }
  // Installs a new host that reports the given browser. The anchor code depends on g_pluginHost
  // for this, so a call in the middle of a test changes the pixel arithmetic while the tab stays
  // the same.
  void Browse(UINT browser) {
    host = MakeHostObject<CSimulatedHost>();
    info = MakeHostObject<CBrowserHostInfo>(browser);
    host->RegisterService(IBrowserHostInfo::iid, static_cast<IBrowserHostInfo*>(info.Get()));
    g_pluginHost = host;
  }
  // Reads the first menu on record, and at() throws when none was tracked instead of reading past
  // the end.
  POINT MenuPoint() const { return TrackedMenus().at(0).point; }

  CDesktopScope desktop;
  CComPtr<CSimulatedHost> host;
  CComPtr<CBrowserHostInfo> info;
  CComPtr<CPageTab> tab;
  CComPtr<CToolbarElement> button;
  COwnerDrawMenu menu;
  CSilentListener listener;
};

TEST_F(ContextMenuTest, AnElementsRectangleIsWidenedAndLiftedByBrowser) {
  // The bottom edge goes 20 + 2 - 2 = 20 in Internet Explorer and 20 + 1 - 2 = 19 in Chrome. The
  // top rises by one and takes no part in the lift. The menu opens at the left end of the bottom
  // edge.
  button->SetRectForTest({40, 0, 80, 20});
  ASSERT_TRUE(ShowContextMenu(&menu, button, &listener, tab, 0));
  EXPECT_EQ(menu.Anchor(), (RECT{40, -1, 80, 20}));  // -1..22 in Internet Explorer, then 2 up
  EXPECT_EQ(MenuPoint(), (POINT{40, 20}));
  HWND window = nullptr;
  tab->GetWindow(&window);
  EXPECT_EQ(GetWindow(menu.m_hWnd, GW_OWNER), window);
  DismissTrackedMenus();

  Browse(BROWSER_TYPE_CHROME);
  ASSERT_TRUE(ShowContextMenu(&menu, button, &listener, tab, 0));
  EXPECT_EQ(menu.Anchor(), (RECT{40, -1, 80, 19}));  // -1..21, then 2 up
}

TEST_F(ContextMenuTest, WithoutAnElementTheMenuOpensAtTheCursor) {
  // The cursor acts as an empty rectangle under the same arithmetic: y is 300 + 2 - 2 = 300 in
  // Internet Explorer and 300 + 1 - 2 = 299 in Firefox.
  SetCursorPos(500, 300);
  ASSERT_TRUE(ShowContextMenu(&menu, nullptr, &listener, tab, 0));
  EXPECT_EQ(MenuPoint(), (POINT{500, 300}));  // Internet Explorer: at the cursor's y
  DismissTrackedMenus();
  Browse(BROWSER_TYPE_FIREFOX);
  ASSERT_TRUE(ShowContextMenu(&menu, nullptr, &listener, tab, 0));
  EXPECT_EQ(MenuPoint(), (POINT{500, 299}));  // elsewhere one pixel above
  EXPECT_EQ(menu.Anchor(), (RECT{500, 299, 500, 299}));
  DismissTrackedMenus();

  // An element without a rectangle counts as none.
  ASSERT_TRUE(ShowContextMenu(&menu, button, &listener, tab, 0));
  EXPECT_EQ(MenuPoint(), (POINT{500, 299}));
}

TEST_F(ContextMenuTest, AnUnreadableCursorFallsBackToTheSitesWindow) {
  SetCursorReadable(false);
  ASSERT_TRUE(ShowContextMenu(&menu, nullptr, &listener, tab, 0));
  EXPECT_EQ(menu.Anchor(), (RECT{100, 79, 1300, 880}));  // 79..882, then 2 up
  DismissTrackedMenus();
  // With the cursor unreadable and the window gone there is nothing left to anchor the menu to.
  tab->SetWindows(nullptr, nullptr);
  EXPECT_FALSE(ShowContextMenu(&menu, nullptr, &listener, tab, 0));
}

TEST_F(ContextMenuTest, NothingIsShownWithoutItemsSiteWindowOrListener) {
  COwnerDrawMenu empty;
  EXPECT_FALSE(ShowContextMenu(&empty, nullptr, &listener, tab, 0));
  EXPECT_FALSE(ShowContextMenu(nullptr, nullptr, &listener, tab, 0));
  EXPECT_FALSE(ShowContextMenu(&menu, nullptr, &listener, nullptr, 0));
  EXPECT_FALSE(ShowContextMenu(&menu, nullptr, nullptr, tab, 0));  // the menu refuses
  tab->SetWindows(nullptr, nullptr);
  EXPECT_FALSE(ShowContextMenu(&menu, nullptr, &listener, tab, 0));
  EXPECT_TRUE(TrackedMenus().empty());
}

TEST_F(ContextMenuTest, TheLayoutDirectionIsReadOnceFromTheFirstSite) {
  tab->SetRightToLeftLayout(true);
  button->SetRectForTest({40, 0, 80, 20});
  ASSERT_TRUE(ShowContextMenu(&menu, button, &listener, tab, 0));
  EXPECT_TRUE(menu.RightToLeft());
  EXPECT_EQ(MenuPoint(), (POINT{80, 20}));  // right-to-left, not aligned: from the right edge
  DismissTrackedMenus();
  // Switching the tab back has no effect, because the direction was already read for the first
  // menu. The remembered value is returned even when no site is passed.
  tab->SetRightToLeftLayout(false);
  bool rightToLeft = false;
  RECT rect{};
  GetMenuAnchorRect(rect, tab, &rightToLeft);
  EXPECT_TRUE(rightToLeft);
  GetMenuAnchorRect(rect, nullptr, &rightToLeft);
  EXPECT_TRUE(rightToLeft);
}

TEST_F(ContextMenuTest, WithoutBrowserInformationNoPixelIsAdded) {
  g_pluginHost.Reset();
  RECT rect{0, 0, 10, 20};
  // Starts as true, so the false checked below must have been written by the call.
  bool rightToLeft = true;
  GetMenuAnchorRect(rect, nullptr, &rightToLeft);
  // One pixel is added on each side and nothing is lifted; the lift by two belongs to
  // ShowContextMenu.
  EXPECT_EQ(rect, (RECT{0, -1, 10, 21}));
  EXPECT_FALSE(rightToLeft);  // no site asked yet: not right to left
  Browse(BROWSER_TYPE_IE);
  RECT upsideDown{0, 20, 10, 0};
  GetMenuAnchorRect(upsideDown, nullptr, nullptr);
  EXPECT_EQ(upsideDown, (RECT{0, 19, 10, 0}));  // 1 grown, then 1 away from the top
}

class CRecordingLauncher : public IMainUiLauncher {
 public:
  HRESULT ShowMainUi(REFGUID commandId, IPropertyCollection* properties) override {
    command = commandId;
    received = properties;
    return result;
  }
  GUID command{};
  CComPtr<IPropertyCollection> received;
  HRESULT result = S_OK;
};

class MainUiPagesTest : public ContextMenuTest {
 protected:
  void SetUp() override {
    ContextMenuTest::SetUp();
    // The launcher is a member of the fixture, so TearDown has to take it out again before the
    // fixture is destroyed.
    SetMainUiLauncher(&launcher);
  }
  void TearDown() override {
    SetMainUiLauncher(nullptr);
    ContextMenuTest::TearDown();
  }
  CRecordingLauncher launcher;
};

constexpr GUID kPage = MakeGuid("24187C50-05AF-4919-85B8-60E942E985CA");

TEST_F(MainUiPagesTest, APageGoesAsTheMainUiCommandWithTheSitesWindowPageAndCommand23) {
  ASSERT_EQ(OpenMainUiPage(kPage, tab), S_OK);
  EXPECT_EQ(launcher.command, MakeGuid("8846A65B-F6D4-44CB-A8D0-AE9631034E47"));
  ASSERT_TRUE(launcher.received);
  HWND window = nullptr;
  tab->GetWindow(&window);
  LONG handle = 0;
  ASSERT_TRUE(launcher.received->GetLong(3, &handle));
  // The window travels as a 32-bit number, which is enough because Windows handles have 32
  // significant bits even in 64-bit processes.
  EXPECT_EQ(handle, static_cast<LONG>(reinterpret_cast<intptr_t>(window)));
  GUID page{};
  ASSERT_TRUE(launcher.received->GetGuid(1, &page));
  EXPECT_EQ(page, kPage);
  DWORD command = 0;
  ASSERT_TRUE(launcher.received->GetDword(100, &command));
  EXPECT_EQ(command, 23u);
  EXPECT_EQ(launcher.received->GetCount(), 3u);
}

TEST_F(MainUiPagesTest, KeysOfTheCallerTravelAndAWindowlessSiteSendsNoWindow) {
  CComPtr<IPropertyCollection> properties = CreatePropertyCollection();
  properties->SetString(2007, u"{identity}");
  tab->SetWindows(nullptr, nullptr);
  ASSERT_EQ(OpenMainUiPageWithProperties(kPage, tab, properties), S_OK);
  // The caller's own collection is extended and passed on, not copied. Without a window key 3 is
  // left out altogether rather than set to zero.
  EXPECT_EQ(launcher.received.Get(), properties.Get());
  EXPECT_TRUE(properties->HasKey(2007));
  EXPECT_FALSE(properties->HasKey(3));
  EXPECT_TRUE(properties->HasKey(1));
  ASSERT_EQ(OpenMainUiPage(kPage, nullptr), S_OK);

  launcher.result = E_ACCESSDENIED;
  EXPECT_EQ(OpenMainUiPage(kPage, tab), E_ACCESSDENIED);
  // Cleared so that the check below can tell that a null collection is refused before the launcher
  // is reached.
  launcher.received.Reset();
  EXPECT_EQ(OpenMainUiPageWithProperties(kPage, tab, nullptr), E_INVALIDARG);
  EXPECT_FALSE(launcher.received);
  SetMainUiLauncher(nullptr);
  EXPECT_EQ(OpenMainUiPage(kPage, tab), E_FAIL);
}

// The module's launcher is the framework's, in place of any other: with no main user interface
// to reach here the page is not opened.
TEST_F(MainUiPagesTest, TheRegisteredLauncherIsTheFrameworks) {
  RegisterMainUiLauncher();
  EXPECT_TRUE(FAILED(OpenMainUiPage(kPage, tab)));
  // The fixture's launcher received nothing, so registering did replace it.
  EXPECT_FALSE(launcher.received);
}

}  // namespace
