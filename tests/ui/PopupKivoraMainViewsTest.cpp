/*
 * Builds the search, tag and login detail views of the main popup into a small HTML page and
 * compares the markup that results. The fixture writes the page, opens a vault, creates the popup
 * and pumps messages until its load has ended. A test then stores logins, or sets the tag list
 * directly, and calls the popup's build and show methods. Popup, window and vault are shared by
 * the helpers, so a login has to be stored before the view that reads it is built. The last test
 * needs no fixture and runs the static URL trimming on plain strings.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/Format.h"
#include "tests/ui/PopupPageFixture.h"
#include "ui/PopupKivoraMain.h"
#include "vault/ProfileServerCommands.h"

namespace {

// The main popup's page as far as these views read it: the lists, the two tag templates and the
// details template, and a login list whose items have details links.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body id="body">
<div class="expandableContainer" selection=""></div>
<ul id="ul_searchresults_list"><li>old</li></ul>
<ul id="tagsviewlist"><li>old</li></ul>
<ul id="recentlist">
<li id="item1" displaymode="normal"><div><p id="link1" sid="L1"></p></div><div id="L1" class="div_logins_details"></div></li>
<li id="item2" displaymode="normal"><div><p id="link2" sid="L2"></p></div><div id="L2" class="div_logins_details"></div></li>
<li id="item3" displaymode="normal"><div><p id="link3" sid="gone"></p></div><div id="gone" class="div_logins_details"></div></li>
<li id="item4" displaymode="normal"><div><p id="link4"></p></div></li>
</ul>
<div id="templates">
<div id="TagsListTemplate"><li id="%TagLI%" n="%TAG_LOGIN_COUNT_ESCAPED%" m="%TagMenu%" u="%TaggedLoginsUL%">%TAG_NAME_ESCAPED%|%TAG_NAME_ESCAPED%[%TAGGED_LOGINS_LIST_ESCAPED%]</li></div>
<div id="TaggedLoginsListTemplate"><i c="%FavIconClass%" s="%FavIconSrc%" sid="%LoginSID%" url="%LoginURL%" l="%ListID%" sec="%IsSecure%" t="%SiteNamePTitle%" ut="%UserNamePTitle%" d="%LoginsDetailID%" dd="%LoginsDetailDivID%" e="%LoginsEditId%" ds="%LoginDetailSID%">%SiteNamePText%/%UserNamePText%</i></div>
<div id="div_logins_view_area"><p id="p_url_name" title=""></p><p id="p_user_name" title=""></p><p id="p_password"></p><b id="login_AutoSub_State" checked=""></b><b id="login_KVS_Pwd_State" checked=""></b><b id="login_Autofill_State" checked=""></b><div id="div_password_cont" mode="show"></div></div>
</div>
</body></html>
)";

class PopupKivoraMainViewsTest : public PopupPageTest {
 protected:
  // The order matters: the base set-up provides scope and env, and the page file has to be in
  // place before Open loads it. A failed assertion here leaves SetUp early; gtest then skips the
  // test body but still runs TearDown.
  void SetUp() override {
    PopupPageTest::SetUp();
    ASSERT_TRUE(CPlatformRootScope::WriteFile(std::u16string(CResourcePagesScope::kPath) + u"\\kvdPopupKivoraMain.html",
                                              kPage));
    env.StartWithOpenVault();
    popup = CreateFrameworkObject<CPopupKivoraMain>(&scope.owner->popups);
    window = &Open(*popup);
    // The popup loads its lists on a worker when the page is ready; the views are built on that.
    for (int i = 0; i < 2000000 && popup->IsLoading(); ++i) {
      // Loading ends through both the worker and this thread's messages, so the loop pumps and
      // then yields. The bound turns a load that never ends into a failed assertion instead of a
      // hang.
      scope.Pump();
      std::this_thread::yield();
    }
    ASSERT_FALSE(popup->IsLoading());
  }
  void TearDown() override {
    // The popup was created on scope.owner's popups, so the reference is dropped while the base
    // fixture still stands.
    popup.Reset();
    PopupPageTest::TearDown();
  }
  // Saves one login with its password and three flags. The typed wrapper and the direct SetBool
  // calls work on the same record, so SaveLogin stores both. A failed save returns from this
  // helper alone: the calling test goes on, with the cache not invalidated.
  void StoreLogin(const TestLogin& login, const char16_t* password, bool reprompt, bool submit = false,
                         bool autofill = true) {
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IPropertyCollection> record = MakeLoginRecord(login, crypto);
    CLoginRecord typed;
    typed.SetCollection(record);
    typed.SetCrypto(crypto);
    EXPECT_TRUE(typed.SetPassword(password));
    record->SetBool(LOGIN_FIELD_REPROMPT, reprompt);
    record->SetBool(LOGIN_FIELD_SUBMIT_AFTER_FILL, submit);
    record->SetBool(LOGIN_FIELD_AUTO_FILL, autofill);
    ASSERT_EQ(SaveLogin(crypto, record), S_OK);
    // As the vault's change notice does for the tab.
    scope.owner->loginCache.Invalidate();
  }
  static CLoginListEntry Entry(const std::u16string& id, const std::u16string& site, const char16_t* user,
                               const std::u16string& icon = kDefaultLoginIcon, bool secure = false) {
    CLoginListEntry entry;
    entry.id = id;
    entry.siteName = site;
    entry.userName = user;
    entry.url = u"https://" + id + u".example/";
    entry.icon = icon;
    entry.secure = secure;
    return entry;
  }
  std::u16string Text(const char16_t* id) {
    CComPtr<IHtmlElement> element = Element(*window, id);
    CComPtr<IHtmlString> text;
    if (!element || FAILED(element->GetText(text.Put())) || !text) return u"<none>";
    return text->GetWideText();
  }
  // The login to show is named by the link's sid attribute, not by the item: link1 carries "L1",
  // which is also the id of the div that receives the details.
  void ShowDetails(const char16_t* link) { popup->ShowRecentItemDetails(Element(*window, link)); }

  CComPtr<CPopupKivoraMain> popup;
  // Address of the window that Open returned in SetUp; null if SetUp failed before that.
  CHtmlPopupWindowStandIn* window = nullptr;
};

TEST_F(PopupKivoraMainViewsTest, SearchItemsCarryTheEscapedTextsAndBoldTheExactMatches) {
  StoreLogin({u"L1", u"Bank", u"ann", u"https://bank.example/"}, u"pw1", true);
  // "ank" sits inside "Bank", so the site name comes out as B<b>ank</b>, while "ann" doesn't
  // contain it and stays plain.
  ASSERT_EQ(popup->BuildSearchResults(u"ank"), S_OK);
  EXPECT_EQ(popup->ViewState(), 2u);
  // The whole markup is compared, so a change of attribute order or spacing fails here too. The
  // ids are built from the result's position: the first one gets search0, p_sitename_0 and
  // p_userid_0.
  EXPECT_EQ(Markup(*window, u"ul_searchresults_list"),
            "<li searchlistitem=\"\" id=\"searchlist\" sid=\"L1\" surl=\"https://bank.example/\" listid=\"search0\" "
            "secure=\"true\" displaymode=\"normal\"> <div class=\"horizontalDiv\"><img class=\"default_logins_favicon\" "
            "src=\"icon_logins16.png\"> <div class=\"verticalDiv\"><p id=\"p_sitename_0\" class=\"user_data\" "
            "title=\"Bank\" index=\"0\">B<b>ank</b></p> <p id=\"p_userid_0\" class=\"search_labels\" title=\"ann\" "
            "index=\"0\">(ann)</p></div> <div id=\"editButton\" loginid=\"L1\">edit</div><p id=\"a_search_login_click\" "
            "class=\"a_search_login_details_click\" href=\"\" sid=\"L1\"></p></div><div id=\"L1\" "
            "class=\"div_logins_details\"></div></li>");
}

// Finding ignores case but bolding doesn't: "ANK" finds Bank and leaves its name plain. Bolding
// also has to work on whole characters of the unescaped name, since a tag placed inside "&amp;"
// would break the entity.
TEST_F(PopupKivoraMainViewsTest, HighlightingComparesCaseAndNeverCutsAnEntity) {
  StoreLogin({u"L1", u"A&B", u"x&y", u"https://ab.example/"}, u"pw1", false);
  StoreLogin({u"L2", u"Bank", u"ann", u"https://bank.example/"}, u"pw2", false);
  // A null title marks a search that must find nothing. For "amp" both logins are found, as both
  // URLs contain "example", and the expected text is that of item 0, A&B.
  const struct {
    const char16_t* search;
    const char* title;
    const char* text;
  } cases[] = {{u"ANK", "Bank", ">Bank</p>"},
               {u"&", "A&amp;B", ">A<b>&amp;</b>B</p>"},
               {u"amp", "A&amp;B", ">A&amp;B</p>"},  // found in the URL; no bold inside "&amp;"
               {u"zzz", nullptr, nullptr},
               {u"A&B", "A&amp;B", "><b>A&amp;B</b></p>"}};
  for (const auto& c : cases) {
    ASSERT_EQ(popup->BuildSearchResults(c.search), S_OK);
    const std::string markup = Markup(*window, u"ul_searchresults_list");
    if (!c.title) {
      EXPECT_EQ(markup, "") << Utf16ToUtf8(c.search);  // nothing found: the list is emptied
      continue;
    }
    // Title and text are matched as one string, which also shows that the title attribute is
    // escaped but never bolded: for "&" it reads title="A&amp;B" index="0">A<b>&amp;</b>B</p>.
    EXPECT_NE(markup.find(std::string("title=\"") + c.title + "\" index=\"0\"" + c.text), std::string::npos)
        << Utf16ToUtf8(c.search) << "\n" << markup;
  }
  // The user name is bolded the same way.
  ASSERT_EQ(popup->BuildSearchResults(u"&"), S_OK);
  EXPECT_NE(Markup(*window, u"ul_searchresults_list").find("(x<b>&amp;</b>y)"), std::string::npos);
}

TEST_F(PopupKivoraMainViewsTest, ASearchThatRebuildsTheCachesListLeavesTheLoginListOnTheNewEntries) {
  StoreLogin({u"L1", u"Bank", u"ann", u"https://bank.example/"}, u"pw1", false);
  // Fills the popup's login list with one item, whose entry pointer leads into the cache's list.
  popup->ReloadVaultData();
  ASSERT_EQ(popup->LoginList().size(), 1u);
  // The vault changes, and the next search rebuilds the cache's list the popup's list points into.
  StoreLogin({u"L2", u"Shop", u"bob", u"https://shop.example/"}, u"pw2", false);
  StoreLogin({u"L3", u"Mail", u"cy", u"https://mail.example/"}, u"pw3", false);
  StoreLogin({u"L4", u"News", u"dee", u"https://news.example/"}, u"pw4", false);
  // Each of the four URLs contains "example", so "a" matches them all. StoreLogin has invalidated
  // the cache, which makes this search load the list anew.
  ASSERT_EQ(popup->BuildSearchResults(u"a"), S_OK);
  // A sort after the search renders the login list from what the cache holds now.
  const std::string html = popup->BuildRecentLoginHtml(1);
  for (const char* site : {"Bank", "Shop", "Mail", "News"})
    EXPECT_NE(html.find(std::string("title=\"") + site + "\""), std::string::npos) << site << "\n" << html;
  // A pointer that isn't null may still lead to an entry that is gone, so the id is read through
  // it as well.
  for (const CMainPopupLoginItem& item : popup->LoginList()) {
    ASSERT_NE(item.entry, nullptr);
    EXPECT_FALSE(item.entry->id.empty());
  }
}

// Two tags with three logins each show the sorting, the numbering and the filling of both
// templates, including values that look like placeholders.
TEST_F(PopupKivoraMainViewsTest, TagsAreSortedAToZForUnknownOrdersAndFilledPerTagAndLogin) {
  CLoginListGroup work{u"work", u"k1", {Entry(u"a", u"A1", u"u1"), Entry(u"b", u"A2", u"%SID%"),
                                        Entry(u"c", u"A3", u"u3", u"C:\\ico.png", true)}};
  // The site name of "f" equals a placeholder of the tag template its login list is inserted into.
  // It must come out unchanged; replacing over text already filled in would turn it into the tag's
  // name.
  CLoginListGroup bank{u"Bank<", u"k2", {Entry(u"d", u"B1", u"v1"), Entry(u"e", u"B2", u"v2"),
                                         Entry(u"f", u"%TAG_NAME_ESCAPED%", u"v3")}};
  // The list holds the addresses of the local groups, with work first, so A to Z order has to swap
  // them.
  popup->TagList() = {&work, &bank};
  // 15 selects the saved tag order. 5 is a value the view doesn't know, and it falls back to A to
  // Z.
  ASSERT_EQ(ProfileServerSaveSortOption(15, 5), S_OK);
  ASSERT_EQ(popup->BuildTagView(), S_OK);
  // The body has no attribute x, so this pins down what Attribute returns for an absent one.
  EXPECT_EQ(Attribute(*window, u"body", "x"), u"<none>");
  CComPtr<IHtmlElement> container;
  // The container has a class but no id, so it is looked up by selector.
  ASSERT_EQ(window->Document()->QuerySelector(".expandableContainer", container.Put()), S_OK);
  CComPtr<IHtmlString> selection;
  container->GetAttribute("selection", selection.Put());
  EXPECT_EQ(std::u16string(selection->GetWideText()), u"title-az");
  // Sorting reorders the popup's own tag list, not just the markup.
  EXPECT_EQ(popup->TagList().front(), &bank);

  const std::string markup = Markup(*window, u"tagsviewlist");
  // Builds the expected markup of one login. The number t is the tag's position, not the login's,
  // so logins under the same tag share it: d, e and f all get taggedLogin_0. The details div, the
  // edit id and the details sid repeat the login's id.
  const auto login = [](const char* id, const char* site, const char* user, int t, const char* icon = "icon_logins16.png",
                        const char* iconClass = "default_logins_favicon", const char* secure = "false") {
    return FormatNarrow(
        "<i c=\"%s\" s=\"%s\" sid=\"%s\" url=\"https://%s.example/\" l=\"taggedLogin_%d\" sec=\"%s\" t=\"%s\" ut=\"%s\" "
        "d=\"a_recent_login_details_click_%d\" dd=\"%s\" e=\"%s\" ds=\"%s\">%s/%s</i>",
        iconClass, icon, id, id, t, secure, site, user, t, id, id, id, site, user);
  };
  // Bank comes first as tag 0 with its "<" escaped, and n counts its three logins. Entry c is the
  // one with its own icon, which changes the image class to logins_favicon.
  const std::string expected =
      "<li id=\"TagsLi_0\" n=\"3\" m=\"TagsMenu_0\" u=\"TaggedLoginsUL_0\">Bank&lt;|Bank&lt;[" + login("d", "B1", "v1", 0) +
      login("e", "B2", "v2", 0) + login("f", "%TAG_NAME_ESCAPED%", "v3", 0) +
      "]</li><li id=\"TagsLi_1\" n=\"3\" m=\"TagsMenu_1\" u=\"TaggedLoginsUL_1\">work|work[" + login("a", "A1", "u1", 1) +
      login("b", "A2", "%SID%", 1) + login("c", "A3", "u3", 1, "C:\\ico.png", "logins_favicon", "true") + "]</li>";
  EXPECT_EQ(markup, expected);

  // Order 1 turns it round; no tags empty the view.
  ASSERT_EQ(ProfileServerSaveSortOption(15, 1), S_OK);
  ASSERT_EQ(popup->BuildTagView(), S_OK);
  // work leads again, so the saved order is read at each build and not kept from the first one.
  EXPECT_EQ(popup->TagList().front(), &work);
  popup->TagList().clear();
  ASSERT_EQ(popup->BuildTagView(), S_OK);
  EXPECT_EQ(Markup(*window, u"tagsviewlist"), "");
}

// A vault whose user never chose a tag order has none saved: the view is still built, A to Z.
TEST_F(PopupKivoraMainViewsTest, TagsOfAVaultWithoutASavedTagOrderAreBuiltAToZ) {
  DWORD saved = 0;
  // The read has to fail at this point; with an order already saved, the test would no longer
  // cover the missing one.
  ASSERT_EQ(ProfileServerGetSortOption(15, &saved), MakeHr(0x80070002));
  CLoginListGroup work{u"work", u"k1", {Entry(u"a", u"A1", u"u1")}};
  CLoginListGroup bank{u"Bank", u"k2", {Entry(u"d", u"B1", u"v1")}};
  popup->TagList() = {&work, &bank};
  ASSERT_EQ(popup->BuildTagView(), S_OK);
  EXPECT_EQ(popup->TagList().front(), &bank);
  const std::string markup = Markup(*window, u"tagsviewlist");
  // The number in the ids follows the sorted position: Bank was given second and becomes TagsLi_0.
  EXPECT_NE(markup.find("<li id=\"TagsLi_0\" n=\"1\" m=\"TagsMenu_0\" u=\"TaggedLoginsUL_0\">Bank|Bank["), std::string::npos)
      << markup;
  EXPECT_NE(markup.find("<li id=\"TagsLi_1\" n=\"1\" m=\"TagsMenu_1\" u=\"TaggedLoginsUL_1\">work|work["), std::string::npos)
      << markup;
}

TEST_F(PopupKivoraMainViewsTest, DetailsOpenInTheItemAndASecondItemClosesTheFirst) {
  StoreLogin({u"L1", u"Bank", u"ann", u"https://h/x --old"}, u"pw-one", true);
  // This login has the opposite of L1 in its reprompt, submit and autofill flags, so a state left
  // over from the first item would show.
  StoreLogin({u"L2", u"Shop", u"bob", u"https://s/ a b "}, u"pw-two", false, true, false);
  ShowDetails(u"link1");
  EXPECT_EQ(popup->ViewState(), 3u);
  EXPECT_EQ(Attribute(*window, u"item1", "displaymode"), u"detail");
  EXPECT_EQ(Text(u"p_url_name"), u"https://h/x");
  EXPECT_EQ(Attribute(*window, u"p_url_name", "title"), u"https://h/x");
  EXPECT_EQ(Text(u"p_user_name"), u"ann");
  EXPECT_EQ(Text(u"p_password"), u"pw-one");
  // The three states mirror the stored flags: KVS_Pwd follows reprompt, AutoSub follows submit and
  // Autofill follows autofill.
  EXPECT_EQ(Attribute(*window, u"login_KVS_Pwd_State", "checked"), u"true");
  EXPECT_EQ(Attribute(*window, u"login_AutoSub_State", "checked"), u"false");
  EXPECT_EQ(Attribute(*window, u"login_Autofill_State", "checked"), u"true");
  // The template says "show"; opening the details sets the mode to "hide".
  EXPECT_EQ(Attribute(*window, u"div_password_cont", "mode"), u"hide");
  const std::string first = Markup(*window, u"L1");
  // rfind from position 0 that returns 0 means "starts with": the filled template sits in the
  // item's own div, inside a wrapper.
  EXPECT_EQ(first.rfind("<div id=\"currentActiveDetailsDiv\"><p id=\"p_url_name\" title=\"https://h/x\">https://h/x</p>", 0), 0u)
      << first;

  // Opened through the search view's method on purpose: the item opened from the recent list must
  // be closed all the same, its details emptied and its display mode reset.
  popup->ShowSearchItemDetails(Element(*window, u"link2"));
  EXPECT_EQ(popup->ViewState(), 4u);
  EXPECT_EQ(Markup(*window, u"L1"), "");
  EXPECT_EQ(Attribute(*window, u"item1", "displaymode"), u"normal");
  EXPECT_EQ(Attribute(*window, u"item2", "displaymode"), u"detail");
  EXPECT_EQ(Text(u"p_url_name"), u"https://s/ a b ");  // no "--": kept as it is
  EXPECT_EQ(Text(u"p_password"), u"pw-two");
  EXPECT_EQ(Attribute(*window, u"login_KVS_Pwd_State", "checked"), u"false");
  EXPECT_EQ(Attribute(*window, u"login_AutoSub_State", "checked"), u"true");
  EXPECT_NE(Markup(*window, u"L2").find("pw-two"), std::string::npos);
}

TEST_F(PopupKivoraMainViewsTest, AFailedLoadOpensEmptyDetailsAndALinkWithoutIdOpensNothing) {
  StoreLogin({u"L1", u"Bank", u"ann", u"https://h/x"}, u"pw-one", true);
  ShowDetails(u"link1");
  // Makes sure ann's details were really on show, or the empty fields below would prove nothing.
  ASSERT_EQ(Text(u"p_password"), u"pw-one");
  ShowDetails(u"link3");  // its login is not in the vault
  EXPECT_EQ(Attribute(*window, u"item3", "displaymode"), u"detail");
  EXPECT_EQ(Text(u"p_password"), u"");
  EXPECT_EQ(Text(u"p_user_name"), u"");
  EXPECT_EQ(Attribute(*window, u"p_user_name", "title"), u"");
  // Neither the password nor the user name of the login shown before may remain anywhere in the
  // new details.
  EXPECT_EQ(Markup(*window, u"gone").find("pw-one"), std::string::npos);
  EXPECT_EQ(Markup(*window, u"gone").find("ann"), std::string::npos);

  const std::string before = Markup(*window, u"recentlist");
  // link4 has no sid. The view state still moves from 3 to 4, but the list, with item3's details
  // open in it, stays as it was.
  popup->ShowSearchItemDetails(Element(*window, u"link4"));
  EXPECT_EQ(popup->ViewState(), 4u);
  EXPECT_EQ(Markup(*window, u"recentlist"), before);
  // A null link is accepted and leaves the state at 4.
  popup->ShowFillItemDetails(nullptr);
  EXPECT_EQ(popup->ViewState(), 4u);
}

TEST(PopupKivoraMainTrimDisplayUrl, CutsBeforeTheFirstDoubleDashAndTrims) {
  // Trimming happens only when a "--" is found: " x\t-- y -- z" is cut at the first one to " x\t"
  // and then trimmed to "x", while "  a b  " keeps its spaces. A URL that starts with "--" becomes
  // empty, and a single dash cuts nothing.
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"https://h/x --old", u"https://h/x"}, {u"  a b  ", u"  a b  "}, {u" x\t-- y -- z", u"x"},
               {u"--a", u""}, {u"a-b", u"a-b"}};
  for (const auto& c : cases) {
    // TrimDisplayUrl edits its argument in place, so each case works on a copy.
    std::u16string url = c.in;
    CPopupKivoraMain::TrimDisplayUrl(url);
    EXPECT_EQ(url, c.out) << Utf16ToUtf8(c.in);
  }
}

}  // namespace
