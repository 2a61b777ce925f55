/*
 * Shows the logins found for a page in a popup list and checks what a click on an item sets off.
 * The fixture replaces the owner's page logins and invalidates its cache; a test then opens the
 * popup, whose items are numbered from 6000 up. A click goes through the popup to the owner, where
 * the tests read the queued fills and the number of queue runs. Some tests reload the logins while
 * the list is open, so the number shown and the number queued can differ.
 */
#include <gtest/gtest.h>

#include "platform/win32/Window.h"
#include "tests/ui/PopupPageFixture.h"
#include "ui/PopupLoginListMenu.h"

namespace {

class PopupLoginListMenuTest : public PopupPageTest {
 protected:
  // The logins the page's login search finds, in the vault's order.
  void PageLogins(const std::vector<TestLogin>& logins) {
    CComPtr<IObjectList> list = CreateObjectList();
    for (const TestLogin& login : logins) list->Append(MakeLoginRecord(login, nullptr));
    scope.owner->pageLogins = list;
    // Makes the next load read the new list. An open popup keeps its items, so tests that change
    // the logins under it call LoadPageLogins themselves.
    scope.owner->loginCache.Invalidate();
  }
  // Makes logins that differ by number only: Logins(2) gives id0, Site0, user0 and id1, Site1,
  // user1, both with the same URL.
  void Logins(int count) {
    std::vector<TestLogin> logins;
    for (int i = 0; i < count; ++i) {
      const std::u16string n = Utf8ToUtf16(std::to_string(i));
      logins.push_back({u"id" + n, u"Site" + n, u"user" + n, kUrl});
    }
    PageLogins(logins);
  }
  CComPtr<CPopupLoginListMenu> NewPopup() {
    return CreateFrameworkObject<CPopupLoginListMenu>(&scope.owner->popups);
  }
  CHtmlPopupWindowStandIn& OpenList(CPopupLoginListMenu& popup) { return Open(popup, 9, scope.owner->InstanceId()); }
  // The items share one id, so a lookup by id would find just one; counting the id in the markup
  // gives their number.
  size_t Items(CHtmlPopupWindowStandIn& window) {
    const std::string markup = Markup(window, u"LoginlistMenu");
    size_t n = 0;
    for (size_t at = markup.find("id=\"KivoraLoginlistMenuItem\""); at != std::string::npos;
         at = markup.find("id=\"KivoraLoginlistMenuItem\"", at + 1))
      ++n;
    return n;
  }
};

TEST_F(PopupLoginListMenuTest, TheItemCountIsMarkedForTwoToFiveLoginsAndScrollsAboveFive) {
  const struct {
    int logins;
    const char16_t* count;
  } cases[] = {{0, u"<none>"}, {1, u"<none>"}, {2, u"2"}, {5, u"5"}, {6, u"scrollcount"}, {9, u"scrollcount"}};
  for (const auto& c : cases) {
    Logins(c.logins);
    CComPtr<CPopupLoginListMenu> popup = NewPopup();
    CHtmlPopupWindowStandIn& window = OpenList(*popup);
    EXPECT_EQ(Attribute(window, u"body", "itemcount"), c.count) << c.logins;
    EXPECT_EQ(Attribute(window, u"LoginlistMenu", "itemcount"), c.count) << c.logins;
    EXPECT_EQ(Items(window), static_cast<size_t>(c.logins)) << c.logins;
    popup->Close(FALSE, TRUE);
  }
}

TEST_F(PopupLoginListMenuTest, ItemsAreEscapedAndAValueHoldingAPlaceholderStaysAsItIs) {
  // The second login's values are themselves written as placeholders. Filling the template in
  // repeated passes could replace them again, for example "%SID%" by "id2".
  PageLogins({{u"id<1>", u"A&B", u"<ann>", kUrl}, {u"id2", u"%USERNAME%", u"%SID%", kUrl}});
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  const std::string markup = Markup(window, u"LoginlistMenu");
  EXPECT_NE(markup.find("index=\"6000\" sid=\"id&lt;1&gt;\"><b>A&amp;B</b> &lt;ann&gt;</span>"), std::string::npos)
      << markup;
  EXPECT_NE(markup.find("index=\"6001\" sid=\"id2\"><b>%USERNAME%</b> %SID%</span>"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("<ann>"), std::string::npos);
}

TEST_F(PopupLoginListMenuTest, ChoosingALoginQueuesItsFillsRunsTheQueueOnceAndCloses) {
  Logins(3);
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  // The second item is the one clicked: the first in the page gets the id's first match.
  Element(window, u"KivoraLoginlistMenuItem")->SetAttribute("index", u"6001");
  EXPECT_EQ(window.Click(u"KivoraLoginlistMenuItem"), 0);
  // The logins haven't been reloaded since the list was built, so the clicked number is queued
  // unchanged.
  EXPECT_EQ(scope.owner->queuedLoginFills, std::vector<uint32_t>{6001});
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_FALSE(window.Shown());
  EXPECT_EQ(window.LastCloseFlags(), (std::pair<BOOL, BOOL>{0, 1}));
}

// A number is only valid for the load that gave it out. The popup therefore has to find the login
// by what it listed under the number, and then queue that login's present number.
TEST_F(PopupLoginListMenuTest, AChoiceFillsTheLoginTheListShowedThoughThePageLoginsWereLoadedAgain) {
  Logins(3);
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  ASSERT_NE(Markup(window, u"LoginlistMenu").find("index=\"6001\" sid=\"id1\""), std::string::npos);
  // The vault changes while the list is open and the page's logins are loaded again, numbered anew.
  PageLogins({{u"id9", u"Site9", u"user9", kUrl},
              {u"id0", u"Site0", u"user0", kUrl},
              {u"id1", u"Site1", u"user1", kUrl},
              {u"id2", u"Site2", u"user2", kUrl}});
  // Now id9 is 6000, id0 is 6001 and id1 is 6002. Queuing the clicked 6001 as it stands would fill
  // user0 instead of user1.
  scope.owner->LoadPageLogins();
  Element(window, u"KivoraLoginlistMenuItem")->SetAttribute("index", u"6001");  // "user1", as the list showed it
  EXPECT_EQ(window.Click(u"KivoraLoginlistMenuItem"), 0);
  EXPECT_EQ(scope.owner->queuedLoginFills, std::vector<uint32_t>{6002});  // user1's number now
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_FALSE(window.Shown());
}

TEST_F(PopupLoginListMenuTest, ALoginListedButGoneFromTheVaultIsNotSwappedForTheOneThatTookItsNumber) {
  Logins(2);
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  PageLogins({{u"id7", u"Site7", u"user7", kUrl}, {u"id8", u"Site8", u"user8", kUrl}});
  scope.owner->LoadPageLogins();
  // 6000 was id0 when the list was built and is id7 after the reload. Nothing may be queued, yet
  // the queue still runs once and the window stays open.
  Element(window, u"KivoraLoginlistMenuItem")->SetAttribute("index", u"6000");
  EXPECT_EQ(window.Click(u"KivoraLoginlistMenuItem"), 0);
  EXPECT_TRUE(scope.owner->queuedLoginFills.empty());
  EXPECT_EQ(scope.owner->fillRuns, 1);
  EXPECT_TRUE(window.Shown());
}

TEST_F(PopupLoginListMenuTest, AChoiceNoLongerInTheCacheOnlyRunsTheQueue) {
  Logins(2);
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  // Two logins have the numbers 6000 and 6001, so 9999 matches none but still counts as a choice;
  // an empty index doesn't.
  for (const char16_t* index : {u"9999", u""}) {
    Element(window, u"KivoraLoginlistMenuItem")->SetAttribute("index", index);
    EXPECT_EQ(window.Click(u"KivoraLoginlistMenuItem"), 0);
  }
  EXPECT_TRUE(scope.owner->queuedLoginFills.empty());
  EXPECT_EQ(scope.owner->fillRuns, 1);  // the empty index chose nothing
  EXPECT_TRUE(window.Shown());
  // Other elements are no choice.
  EXPECT_EQ(window.Click(u"LoginListTitle"), 0);
  EXPECT_EQ(scope.owner->fillRuns, 1);
  BOOL handled = FALSE;
  // Called directly with null for its first two arguments, the handler refuses even the item's own
  // id.
  EXPECT_EQ(popup->OnEvent(nullptr, nullptr, u"KivoraLoginlistMenuItem", HTML_EVENT_CLICK, 0, &handled),
            E_INVALIDARG);
}

TEST_F(PopupLoginListMenuTest, TheFillFormBarsDropDownIsOpenWhileTheMenuIsOpen) {
  Logins(2);
  // The bar has to be shown before the popup is created, because creating the popup already
  // reports state 1, before any window opens. Closing reports 2.
  std::shared_ptr<CCountingBar> fillForm = ShowBar(u"FillForm");
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  EXPECT_EQ(fillForm->menuStates, std::vector<UINT>{1});
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  ASSERT_EQ(window.Click(u"LoginListClose"), S_OK);
  EXPECT_EQ(fillForm->menuStates, (std::vector<UINT>{1, 2}));

  std::shared_ptr<CCountingBar> other = ShowBar(u"SaveLogin");
  popup = NewPopup();
  OpenList(*popup);
  popup->Close(FALSE, TRUE);
  // A bar with another name gets no menu state, neither on opening nor on closing.
  EXPECT_TRUE(other->menuStates.empty());
}

TEST_F(PopupLoginListMenuTest, TheTemplateIsReadOnceAndAFailedBuildClosesTheDropDown) {
  Logins(2);
  CComPtr<CPopupLoginListMenu> popup = NewPopup();
  CHtmlPopupWindowStandIn& window = OpenList(*popup);
  const std::string first = Markup(window, u"LoginlistMenu");
  // Swaps the template in the page after the first build; 12 is the length of the new text. If the
  // popup read the template again, the second build would give different items.
  ASSERT_EQ(Element(window, u"itemTemplate")->SetInnerHtml("<i>%SID%</i>", 12), S_OK);
  EXPECT_EQ(popup->OnDocumentComplete(window.Document()), S_OK);
  EXPECT_EQ(Markup(window, u"LoginlistMenu"), first);  // the cached template
  EXPECT_EQ(popup->OnDocumentComplete(nullptr), E_INVALIDARG);

  // Without its list element the page cannot be built: the window closes itself.
  Element(window, u"LoginlistMenu")->SetAttribute("id", u"gone");
  HWND handle = nullptr;
  // The handle is fetched before the failing build, so that it can still be tested once the window
  // is gone.
  ASSERT_EQ(popup->GetWindowHandle(&handle), S_OK);
  EXPECT_EQ(popup->OnDocumentComplete(window.Document()), E_FAIL);
  // The window outlives the failed call and goes away only when messages are pumped, so the
  // handler is not destroyed from within its own call.
  EXPECT_TRUE(IsWindow(handle));
  scope.Pump();
  EXPECT_FALSE(IsWindow(handle));
}

}  // namespace
