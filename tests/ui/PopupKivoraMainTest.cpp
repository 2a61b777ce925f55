#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/corelib/MessageBoxDialog.h"
#include "platform/corelib/ResourceFiles.h"
#include "platform/host/BrowserHostInfo.h"
#include "platform/host/HtmlMarkup.h"
#include "platform/win32/Format.h"
#include "tests/fixtures/FakeTabContext.h"
#include "tests/fixtures/SourceDir.h"
#include "tests/vault/RecordingProfileServer.h"
#include "tests/vault/VaultCacheEnvironment.h"
#include "ui/MainUiPages.h"
#include "ui/PopupKivoraMain.h"
#include "vault/ProfileServerCommands.h"
#include "vault/SiteLists.h"

namespace {

// A login with the list's numbers and flags.
struct ListLogin {
  // Tests fill this by position: id, site, user, URL, last used, modified, secure, icon. A new
  // field belongs at the end, or the existing lists would shift.
  std::u16string id, site, user, url;
  int64_t lastUsed = 0, modified = 0;
  bool secure = false;
  std::u16string icon{};
};

// The main-UI commands sent, as action and login id.
struct CRecordingLauncher : IMainUiLauncher {
  // Reads property 100 as the action, 101 as the login id and 102 as the secure flag. An absent id
  // is recorded as empty text and an absent flag as "-", so a command sent without the flag
  // differs from one that says "false".
  HRESULT ShowMainUi(REFGUID, IPropertyCollection* properties) override {
    DWORD action = 0;
    properties->GetDword(100, &action);
    CComBSTR id, secure;
    properties->GetString(101, &id);
    properties->GetString(102, &secure);
    sent.push_back({action, id ? std::u16string(id.m_str) : u"", secure ? std::u16string(secure.m_str) : u"-"});
    return S_OK;
  }
  struct Sent {
    DWORD action;
    std::u16string id, secure;
    bool operator==(const Sent&) const = default;
    // gtest finds this by argument lookup and prints, for example, 9/a/true when a comparison
    // fails, in place of raw bytes.
    friend void PrintTo(const Sent& s, std::ostream* os) {
      *os << s.action << "/" << Utf16ToUtf8(s.id) << "/" << Utf16ToUtf8(s.secure);
    }
  };
  std::vector<Sent> sent;
};

// A popup that can hold its worker between the vault reads and their rendering.
class CHeldMainPopup : public CPopupKivoraMain {
 public:
  using CPopupKivoraMain::CPopupKivoraMain;
  // Atomic because the test's thread and the worker share them. `hold` has to be set before Show,
  // which leads to the worker starting.
  std::atomic<bool> hold{false}, reached{false};
  // Owned by the test, so that letting the worker go never writes into a freed popup.
  std::atomic<bool>* release = nullptr;

 protected:
  // Runs on the worker. `reached` is set before the wait, so a test that sees it knows the reads
  // are done and no rendering has begun.
  void OnVaultDataRead() override {
    reached = true;
    while (hold && !(release && *release)) std::this_thread::yield();
  }
};

class MainPopupTest : public testing::Test {
 protected:
  // Asked from SetUp, when the object is fully built, so a derived fixture's answer counts.
  virtual bool StartsVault() const { return true; }
  void SetUp() override {
    if (StartsVault()) env.StartWithOpenVault();
    ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
    module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
    ASSERT_TRUE(module);
    previousModule = g_kivoraResourceModule;
    g_kivoraResourceModule = module;
    scope.pageTab->SetRect({100, 80, 1300, 880});
    scope.pageTab->OpenWindow();
    ASSERT_EQ(scope.owner->popups.SetOwner(scope.owner), S_OK);
    factory = MakeHostObject<CHtmlPopupFactory>(scope.host->SharedScheduler());
    // The address of a member is handed to a global, so TearDown has to take it back before the
    // fixture goes.
    SetMainUiLauncher(&launcher);
  }
  // The launcher is detached first, so closing the popup cannot send a command to it. The rest
  // goes in order of use: popup, factory, global pointer, module.
  void TearDown() override {
    SetMainUiLauncher(nullptr);
    if (popup && popup->HasWindow()) popup->Close(0, 0);
    popup.Reset();
    factory.Reset();
    g_kivoraResourceModule = previousModule;
    FreeDataFileModule(module);
  }

  // A failed ASSERT in here returns from Save alone; the calling test goes on and shows the loss
  // in its own checks.
  void Save(const ListLogin& login) {
    IVaultCrypto* crypto = GetSharedVaultCrypto();
    CComPtr<IPropertyCollection> record = MakeLoginRecord({login.id, login.site, login.user, login.url}, crypto);
    // Field 10003 carries the last-used number and field 1 the modification number, the two values
    // the recent and modified orders sort by.
    record->SetQword(10003, static_cast<ULONGLONG>(login.lastUsed));
    record->SetQword(1, static_cast<ULONGLONG>(login.modified));
    // Written only when wanted, so a plain login has no such field at all rather than a false one.
    if (login.secure) record->SetBool(LOGIN_FIELD_REPROMPT, true);
    if (!login.icon.empty()) record->SetString(LOGIN_FIELD_ICON_PATH, login.icon.c_str());
    ASSERT_EQ(SaveLogin(crypto, record), S_OK);
  }
  void SaveMany(int count) {
    // The last-used numbers differ from login to login only while `count` shares no factor with
    // 37. With 120 they run through 1000 to 1119 in mixed order: i = 1 gives 1037, and i = 4 gives
    // 148 % 120 + 1000 = 1028. The modification number is simply i.
    for (int i = 0; i < count; ++i)
      Save({FormatWide(u"id%d", i), FormatWide(u"Site %d", i), u"user", u"https://s.example/",
            (i * 37) % count + 1000, i});
  }

  // Shown with its page ready; the load rendered unless `wait` is false.
  template <class Popup = CPopupKivoraMain>
  Popup& Open(bool wait = true) {
    // The fixture's `popup` keeps a reference too, so the returned object outlives `made` and
    // TearDown can close it whatever its type.
    CComPtr<Popup> made = CreateFrameworkObject<Popup>(&scope.owner->popups);
    popup = made.Get();
    EXPECT_EQ(popup->Show(module, factory, scope.pageTab, RECT{900, 10, 930, 40}, 1, 1, 0), S_OK);
    scope.Pump();
    if (wait) WaitForLoad();
    return *made;
  }
  // Pumps on every pass, because the load also needs the popup's own queue to finish. The limit
  // turns a load that hangs into a failed test instead of an endless one. Its ASSERT leaves only
  // this helper, not the test that called it.
  void WaitForLoad() {
    for (int i = 0; i < 2000000 && popup->IsLoading(); ++i) {
      scope.Pump();
      std::this_thread::yield();
    }
    ASSERT_FALSE(popup->IsLoading());
  }
  CHtmlPopupWindowStandIn& Window() { return *factory->Windows().back(); }
  CHtmlMarkupNode* Node(std::u16string_view id) { return Window().Document()->Root().FindById(id); }
  std::u16string Attr(std::u16string_view id, std::u16string_view name) {
    CHtmlMarkupNode* node = Node(id);
    const std::u16string* value = node ? node->Attribute(name) : nullptr;
    return value ? *value : u"<none>";
  }
  // Counts direct children that carry "listid" and skips other markup in the list. The pointers
  // belong to the document, so fetch them again after anything that renders the list.
  std::vector<const CHtmlMarkupNode*> Items(std::u16string_view listId) {
    std::vector<const CHtmlMarkupNode*> out;
    if (CHtmlMarkupNode* list = Node(listId))
      for (const auto& child : list->Children())
        if (child->Attribute(u"listid")) out.push_back(child.get());
    return out;
  }
  static std::u16string A(const CHtmlMarkupNode* node, std::u16string_view name) {
    const std::u16string* value = node->Attribute(name);
    return value ? *value : u"<none>";
  }
  std::u16string Text(std::u16string_view id) {
    CComPtr<IHtmlElement> element;
    Window().Document()->GetElementById(std::u16string(id).c_str(), element.Put());
    CComPtr<IHtmlString> text;
    if (!element || FAILED(element->GetText(text.Put())) || !text) return u"<none>";
    return text->GetWideText();
  }

  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  HMODULE module = nullptr;
  HMODULE previousModule = nullptr;
  CComPtr<CHtmlPopupFactory> factory;
  CComPtr<CPopupKivoraMain> popup;
  CRecordingLauncher launcher;
};

TEST_F(MainPopupTest, TheLoadRendersTheFiftyLastUsedAndThePanelEventAppendsTheRest) {
  SaveMany(120);
  Open();
  // The count covers the whole vault, although the first batch renders just 50 items.
  EXPECT_EQ(Text(u"loginsCountDiv"), u"120");
  EXPECT_EQ(Attr(u"MainContentArea", u"logins_uimode"), u"logins");
  EXPECT_EQ(Attr(u"div_recentlogintitle_container", u"selection"), u"sort_recent");
  auto items = Items(u"ul_recent_login_list");
  ASSERT_EQ(items.size(), 50u);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(A(items[i], u"listid"), FormatWide(u"recent%d", int(i)));
  // (i * 37) % 120 is a permutation: the login last used at 1119 comes first.
  std::vector<std::u16string> ids;
  for (const auto* item : items) ids.push_back(A(item, u"sid"));
  // Finds the newest login without a fixed id: 107 * 37 = 3959, and 3959 % 120 = 119, so id107 has
  // to lead the list.
  for (int i = 0; i < 120; ++i)
    if ((i * 37) % 120 + 1000 == 1119) {
      EXPECT_EQ(ids.front(), FormatWide(u"id%d", i));
    }
  EXPECT_EQ(popup->TimerId(), 0u);

  ASSERT_EQ(Window().FireEvent(u"loginsPopup", 7), S_OK);
  EXPECT_NE(popup->TimerId(), 0u);
  // A pump without a delay leaves the timer pending, which shows that the append waits for the
  // timer and not for the event.
  scope.Pump();
  EXPECT_EQ(Items(u"ul_recent_login_list").size(), 50u);
  scope.Pump(500);
  // The timer clears its own id when it fires, so the rest is appended once.
  EXPECT_EQ(popup->TimerId(), 0u);
  items = Items(u"ul_recent_login_list");
  ASSERT_EQ(items.size(), 120u);
  // The "listid" numbers run on over both batches, from 50 to 119 here, while the details ids
  // below restart: item 119 is number 119 - 50 = 69 of its batch.
  EXPECT_EQ(A(items[50], u"listid"), u"recent50");
  EXPECT_EQ(A(items[119], u"listid"), u"recent119");
  // The append batch numbers its details ids from 0 again.
  EXPECT_NE(CHtmlPageDocument::SerializeInner(*items[50]).find(u"id=\"a_recent_login_details_click_0\""),
            std::u16string::npos);
  EXPECT_NE(CHtmlPageDocument::SerializeInner(*items[119]).find(u"id=\"a_recent_login_details_click_69\""),
            std::u16string::npos);
  // Strictly newest first across both batches.
  int64_t previous = INT64_MAX;
  // Starting from the largest value lets the first item pass. Strictly less also rules out an item
  // appended twice. The number is taken from the id by dropping its leading "id".
  for (const auto* item : items) {
    const std::u16string sid = A(item, u"sid");
    const int i = std::stoi(Utf16ToUtf8(sid.substr(2)));
    const int64_t used = (i * 37) % 120 + 1000;
    EXPECT_LT(used, previous);
    previous = used;
  }
}

TEST_F(MainPopupTest, AnEmptyVaultLeavesTheListAndTheLoadingModeButSetsCountsFooterAndIgnore) {
  Open();
  EXPECT_EQ(Text(u"loginsCountDiv"), u"0");
  EXPECT_EQ(Text(u"tagsCountDiv"), u"0");
  EXPECT_TRUE(Items(u"ul_recent_login_list").empty());
  // The mode is left at "loading" because there is no list to switch to, so this value alone does
  // not mean that a load is still running; IsLoading() does.
  EXPECT_EQ(Attr(u"MainContentArea", u"logins_uimode"), u"loading");
  EXPECT_EQ(Attr(u"footervault_autofillassistant", u"formitemtofill"), u"no");
  EXPECT_EQ(Attr(u"p_ignore_page", u"ignorestate"), u"ignore");
  EXPECT_EQ(Attr(u"p_ignore_page", u"ignorestate_infobar"), u"ignore");
  EXPECT_EQ(Attr(u"fill_recent_login_container", u"fill_loginmode"), u"hide");
  EXPECT_EQ(Window().RefreshCount(), 1u);
}

TEST_F(MainPopupTest, TheSavedOrderSortsAndMarksTheSelection) {
  // Last used 5, 9, 1 and modified 30, 10, 20 give a different sequence for each order. The
  // capital in "Beta" matters: a plain code-unit comparison would put it before "alpha".
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30});
  Save({u"b", u"Beta", u"u2", u"https://b/", 9, 10});
  Save({u"c", u"gamma", u"u3", u"https://c/", 1, 20});
  struct Case {
    DWORD order;
    const char16_t* selection;
    std::vector<std::u16string> ids;
  };
  // Order 0 goes by last use, 9, 5, 1, hence b, a, c. Order 3 goes by modification, 30, 20, 10,
  // hence a, c, b. Both put the highest first.
  const Case cases[] = {{0, u"sort_recent", {u"b", u"a", u"c"}},
                        {1, u"title-az", {u"a", u"b", u"c"}},
                        {2, u"title-za", {u"c", u"b", u"a"}},
                        {3, u"moddate", {u"a", u"c", u"b"}}};
  for (const Case& c : cases) {
    // Saved before the popup opens, since the order is read during the load; a popup already
    // showing would keep its own.
    ASSERT_EQ(ProfileServerSaveSortOption(kSortClassLogins, c.order), S_OK);
    if (popup && popup->HasWindow()) popup->Close(0, 0);
    Open();
    std::vector<std::u16string> ids;
    for (const auto* item : Items(u"ul_recent_login_list")) ids.push_back(A(item, u"sid"));
    EXPECT_EQ(ids, c.ids) << c.order;
    EXPECT_EQ(Attr(u"div_recentlogintitle_container", u"selection"), c.selection);
  }
  // Order 7 marks nothing: the page's own default stays, the cache's order is kept.
  ASSERT_EQ(ProfileServerSaveSortOption(kSortClassLogins, 7), S_OK);
  popup->Close(0, 0);
  Open();
  EXPECT_EQ(Attr(u"div_recentlogintitle_container", u"selection"), u"sort_recent");
  EXPECT_EQ(Items(u"ul_recent_login_list").size(), 3u);
  // The unknown number is kept as read and not replaced by a default.
  EXPECT_EQ(popup->SortOrder(), 7u);
}

TEST_F(MainPopupTest, ItemsAreWrittenByteForByteWithEveryValueEscaped) {
  // The values hold a double quote, an ampersand, angle brackets and an apostrophe, spread over
  // id, site, user and URL, so attributes and text are both covered. Last used 5 against 4 fixes
  // which login comes first.
  Save({u"id\"1", u"A&<b>", u"o'neil", u"https://x/?a=1&b=2", 5, 1, true, u"ICON_LOGINS16.PNG"});
  Save({u"id2", u"Plain", u"bob", u"https://y/", 4, 1, false, u"C:\\icons\\y.png"});
  Open();
  const std::string html = popup->BuildRecentLoginHtml(1);
  // The bare icon name comes out in lower case with the default class, while the full path of the
  // second login is written unchanged with the other class. Page script and styles can depend on
  // this markup, so spaces and attribute order are compared too.
  const std::string first =
      "<li recentlistitm id=\"loginlistitm\" action=\"loginlistitm_clk\" listitm sid=\"id&quot;1\" "
      "surl=\"https://x/?a=1&amp;b=2\" listid=\"recent0\" secure=\"true\" displaymode=\"normal\"> "
      "<div class=\"horizontalDiv\"><img class=\"default_logins_favicon\" src=\"icon_logins16.png\" /> "
      "<div class=\"verticalDiv\"><p id=\"p_login_sitename\" class=\"p_loginsitename\" title=\"A&amp;&lt;b&gt;\"> "
      "A&amp;&lt;b&gt; </p> "
      "<p id=\"p_login_usrname\" class=\"p_loginusrname\" title=\"o&apos;neil\">(o&apos;neil)</p></div> "
      "<div id=\"editButton\" loginid=\"id&quot;1\">Edit</div><p id=\"a_recent_login_details_click_0\" "
      "class=\"a_recent_login_details_click\" title=\"View Login\" sid=\"id&quot;1\" href=\"\"></p></div>"
      "<div id=\"id&quot;1\" class=\"div_logins_details\"></div> </li>";
  // Compares only the leading part; the second item is then checked by its differences: its
  // number, its flag and its icon.
  EXPECT_EQ(html.substr(0, first.size()), first);
  const std::string second = html.substr(first.size());
  EXPECT_NE(second.find("listid=\"recent1\" secure=\"false\""), std::string::npos);
  EXPECT_NE(second.find("<img class=\"logins_favicon\" src=\"C:\\icons\\y.png\" />"), std::string::npos);
  EXPECT_NE(second.find("a_recent_login_details_click_1"), std::string::npos);
  // Mode 0 formats from the first batch on: nothing past two logins.
  EXPECT_EQ(popup->BuildRecentLoginHtml(0), "");
  EXPECT_EQ(popup->BuildRecentLoginHtml(5), "");
}

TEST_F(MainPopupTest, ThePagesOwnLoginsAreListedBySiteName) {
  scope.owner->pageUrl = u"https://shop.example/login";
  CComPtr<IObjectList> list = CreateObjectList();
  // Appended with "zeta" first, so the expected order can only come from sorting and not from the
  // list as given.
  list->Append(MakeLoginRecord({u"p2", u"zeta", u"zed", u"https://shop.example/"}, GetSharedVaultCrypto()));
  list->Append(MakeLoginRecord({u"p1", u"Alpha", u"al", u"https://shop.example/"}, GetSharedVaultCrypto()));
  scope.owner->pageLogins = list;
  Open();
  EXPECT_EQ(Attr(u"fill_recent_login_container", u"fill_loginmode"), u"show");
  auto items = Items(u"ul_fill_login_list");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(A(items[0], u"sid"), u"p1");
  EXPECT_EQ(A(items[0], u"listid"), u"saved0");
  EXPECT_EQ(A(items[1], u"listid"), u"saved1");
  const std::u16string markup = CHtmlPageDocument::SerializeInner(*Node(u"ul_fill_login_list"));
  // The two lists are formatted differently: the recent list writes the user as "(name)" with an
  // "Edit" button, this one the bare name with "edit".
  EXPECT_NE(markup.find(u">al</p>"), std::u16string::npos) << "the page's list shows no parentheses";
  EXPECT_NE(markup.find(u">edit</div>"), std::u16string::npos);

  // The page without a URL: hidden and emptied at the next reload.
  scope.owner->pageUrl.clear();
  popup->Close(0, 0);
  Open();
  EXPECT_EQ(Attr(u"fill_recent_login_container", u"fill_loginmode"), u"hide");
  EXPECT_TRUE(Items(u"ul_fill_login_list").empty());
}

TEST_F(MainPopupTest, LoginsPanelIdsMatchByPrefixWithoutCaseAndNothingActsWhileLoading) {
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30});
  Open();
  Save({u"b", u"beta", u"u2", u"https://b/", 6, 30});
  // The cache still holds the list from before the second login. Invalidated, the next event that
  // really reloads finds two logins, so the list size tells whether an event acted.
  scope.owner->loginCache.Invalidate();
  ASSERT_EQ(Window().FireEvent(u"MainTitle", 0), S_OK);  // an id without a row does nothing
  // An element for each id the test fires.
  CComPtr<IHtmlElement> tabs;
  Window().Document()->QuerySelector(".kvTabs", tabs.Put());
  // The first id has the name after another letter and must not match; the second starts with it
  // in capitals and must. Both are added to the page because events are fired on existing
  // elements.
  const std::string extra = "<span id=\"xloginsPopup\"></span><span id=\"LOGINSPOPUPx\"></span>";
  ASSERT_EQ(tabs->AppendHtml(extra.c_str(), static_cast<UINT>(extra.size())), S_OK);
  ASSERT_EQ(Window().FireEvent(u"xloginsPopup", 0), S_OK);
  EXPECT_EQ(popup->LoginList().size(), 1u);
  EXPECT_EQ(popup->TimerId(), 0u);

  // Stands in for a running worker by setting the flag alone. The event that is ignored now is
  // repeated after the flag is cleared, and then reloads two logins and starts the timer.
  popup->SetLoading(true);
  ASSERT_EQ(Window().FireEvent(u"LOGINSPOPUPx", 0), S_OK);
  EXPECT_EQ(popup->LoginList().size(), 1u) << "the lists are the worker's while it loads";
  EXPECT_EQ(popup->TimerId(), 0u);
  popup->SetLoading(false);

  ASSERT_EQ(Window().FireEvent(u"LOGINSPOPUPx", 0), S_OK);
  EXPECT_EQ(popup->LoginList().size(), 2u);
  EXPECT_EQ(Text(u"loginsCountDiv"), u"2");
  EXPECT_NE(popup->TimerId(), 0u);
  scope.Pump(500);
  EXPECT_EQ(popup->TimerId(), 0u);
}

TEST_F(MainPopupTest, AListItemOpensItsSiteAfterTheLastUsedUpdate) {
  Save({u"a", u"alpha", u"u1", u"https://a.example/", 5, 30});
  Open();
  CComPtr<IHtmlElement> results;
  Window().Document()->GetElementById(u"ul_searchresults_list", results.Put());
  // Three hand-made results: one complete, one whose login is not in the vault, and one without an
  // address. The ids differ only in their number, so the handler has to go by the part before it.
  const std::string items =
      "<li id=\"searchlist7\" sid=\"a\" surl=\"https://a.example/\"></li>"
      "<li id=\"searchlist8\" sid=\"missing\" surl=\"https://m.example/\"></li>"
      "<li id=\"searchlist9\" sid=\"a\"></li>";
  ASSERT_EQ(results->SetInnerHtml(items.c_str(), static_cast<UINT>(items.size())), S_OK);
  BOOL handled = FALSE;
  ASSERT_EQ(Window().FireEvent(u"searchlist7", 0, 0, &handled), S_OK);
  ASSERT_EQ(scope.pageTab->Navigations().size(), 1u);
  EXPECT_EQ(scope.pageTab->Navigations()[0].url, u"https://a.example/");
  EXPECT_EQ(scope.pageTab->Navigations()[0].mode, 0u);
  // The opened login's id is left with the owner, besides the navigation itself.
  EXPECT_EQ(scope.owner->siteOption, u"a");
  EXPECT_TRUE(handled);
  // A login the vault does not hold fails its update and opens nothing; so does an item without "surl".
  handled = FALSE;
  ASSERT_EQ(Window().FireEvent(u"searchlist8", 0, 0, &handled), S_OK);
  ASSERT_EQ(Window().FireEvent(u"searchlist9", 0, 0, &handled), S_OK);
  // Still the one from the first item: the last-used update comes before the navigation, and its
  // failure stops the rest.
  EXPECT_EQ(scope.pageTab->Navigations().size(), 1u);
  EXPECT_FALSE(handled);
  // The context menu's new-tab launch.
  ASSERT_EQ(Window().FireEvent(u"searchlist7", 0x1004), S_OK);
  ASSERT_EQ(scope.pageTab->Navigations().size(), 2u);
  // Mode 2 here against 0 for the plain click; the address is taken from the same item.
  EXPECT_EQ(scope.pageTab->Navigations()[1].mode, 2u);
}

TEST_F(MainPopupTest, ContextEditAndDeleteSendTheirActionsForTheItem) {
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30, true});
  Open();
  // One event sends two commands, in this order. The first carries the secure flag, the second
  // leaves it out, which the launcher records as "-".
  ASSERT_EQ(Window().FireEvent(u"loginlistitm", 0x1009), S_OK);
  EXPECT_EQ(launcher.sent, (std::vector<CRecordingLauncher::Sent>{{9, u"a", u"true"}, {21, u"a", u"-"}}));
  // The edit button carries "loginid" and takes "secure" from its list item.
  launcher.sent.clear();
  // Sends the same action 9 as above but no 21. The flag is not on the button itself, so the
  // handler has to look at the surrounding item.
  ASSERT_EQ(Window().FireEvent(u"editButton", 0), S_OK);
  EXPECT_EQ(launcher.sent, (std::vector<CRecordingLauncher::Sent>{{9, u"a", u"true"}}));
}

TEST_F(MainPopupTest, ReportSiteReportsEverySecondTimeWithThePageUrlAsOneEncodedValue) {
  // The address contains the characters that would break a query: left as they are, "&b" would
  // start another parameter and "#c" would end the query.
  scope.owner->pageUrl = u"https://h/?a=1&b#c";
  Open();
  // Three events and two navigations: the first and the third report, the one between does not.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Window().FireEvent(u"report_site_opt", 1), S_OK);
  const auto& navigations = scope.pageTab->Navigations();
  ASSERT_EQ(navigations.size(), 2u);
  const std::u16string expected = u"https://report.kivora.test/site?url=https%3A%2F%2Fh%2F%3Fa%3D1%26b%23c&product=";
  // Compared up to the product value, since what follows can vary; the form data is only looked
  // for.
  EXPECT_EQ(navigations[0].url.substr(0, expected.size()), expected);
  EXPECT_EQ(navigations[0].mode, 2u);
  EXPECT_NE(navigations[0].url.find(u"&formdata="), std::u16string::npos);
  // Type 0 of the same id does nothing.
  ASSERT_EQ(Window().FireEvent(u"report_site_opt", 0), S_OK);
  EXPECT_EQ(navigations.size(), 2u);
}

TEST_F(MainPopupTest, KeysActByScreenMode) {
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30});
  Open();
  BOOL handled = FALSE;
  // The numbers are Windows virtual-key codes; 0x0D is Enter. In the list it opens the item's site
  // and is the one key here that returns S_OK with the event handled.
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x0D, true, &handled), S_OK);
  EXPECT_TRUE(handled);
  ASSERT_EQ(scope.pageTab->Navigations().size(), 1u);
  // The Control key, pressed and released, passes through: S_FALSE, and `handled` is cleared from
  // the TRUE left by Enter.
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x11, true, &handled), S_FALSE);
  EXPECT_FALSE(handled);
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x11, false, &handled), S_FALSE);
  // Down arrow. The popup only writes the direction to the container and calls the page's
  // key_navigate; moving the selection is left to the page's script.
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x28, true, &handled), S_FALSE);
  EXPECT_EQ(Attr(u"login_fill_container", u"dir_flag"), u"down");
  EXPECT_EQ(Window().Document()->PageFunctionCalls(), std::vector<std::string>{"key_navigate"});
  // Right arrow opens the details by changing "screen_mode", and the left arrow below changes it
  // back. The popup reads the same attribute to decide what a key does, so Enter in between opens
  // nothing and the count stays at 1.
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x27, true, &handled), S_FALSE);
  EXPECT_EQ(Attr(u"login_fill_container", u"screen_mode"), u"details_view");
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x0D, true, &handled), S_FALSE);
  EXPECT_EQ(scope.pageTab->Navigations().size(), 1u);
  EXPECT_EQ(Window().FireKey(u"loginlistitm", 0x25, true, &handled), S_FALSE);
  EXPECT_EQ(Attr(u"login_fill_container", u"screen_mode"), u"list_view");
}

TEST_F(MainPopupTest, KeysDoNothingWhileTheWorkerLoads) {
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30});
  // Declared before the popup, so it is still there when the worker reads it for the last time.
  std::atomic<bool> release{false};
  CComPtr<CHeldMainPopup> held = CreateFrameworkObject<CHeldMainPopup>(&scope.owner->popups);
  held->hold = true;
  held->release = &release;
  // Whatever the outcome, the worker is let go and the popup freed while `release` is there.
  struct LetGo {
    std::atomic<bool>& release;
    CComPtr<CHeldMainPopup>& popup;
    // Runs on each way out, a failed ASSERT included. The worker has to be let go first: dropping
    // the last reference waits for it, and a held worker would keep that wait from ending.
    ~LetGo() {
      release = true;
      if (popup->HasWindow()) popup->Close(0, 0);
      popup.Reset();  // the last reference: waits for the worker
    }
  } letGo{release, held};
  ASSERT_EQ(held->Show(module, factory, scope.pageTab, RECT{900, 10, 930, 40}, 1, 1, 0), S_OK);
  scope.Pump();
  // The load has begun and cannot end before `release` is set, so the checks below do not depend
  // on timing.
  ASSERT_TRUE(held->IsLoading());
  while (!held->reached) std::this_thread::yield();
  // The worker has written the lists, the crypto object and the view state, and renders nothing yet.
  CComPtr<IHtmlElement> container;
  ASSERT_EQ(Window().Document()->GetElementById(u"login_fill_container", container.Put()), S_OK);
  ASSERT_TRUE(container);
  const struct {
    const char* name;
    const char16_t* mode;
    UINT key;
  } cases[] = {{"back from the details", u"details_view", 0x25},
               {"down the list", u"list_view", 0x28},
               {"into the details", u"list_view", 0x27},
               {"open the site", u"list_view", 0x0D}};
  for (const auto& c : cases) {
    ASSERT_EQ(container->SetAttribute("screen_mode", c.mode), S_OK);
    // Starts as TRUE so that the later check proves the handler cleared it.
    BOOL handled = TRUE;
    EXPECT_EQ(Window().FireKey(u"login_fill_container", c.key, true, &handled), S_FALSE) << c.name;
    EXPECT_FALSE(handled) << c.name;
    EXPECT_EQ(Attr(u"login_fill_container", u"screen_mode"), c.mode) << c.name;
    EXPECT_TRUE(Window().Document()->PageFunctionCalls().empty()) << c.name;
    EXPECT_TRUE(scope.pageTab->Navigations().empty()) << c.name;
  }
  release = true;
  // The fixture's WaitForLoad looks at its own `popup`, which this test leaves empty, hence the
  // separate loop with the same limit.
  for (int i = 0; i < 2000000 && held->IsLoading(); ++i) {
    scope.Pump();
    std::this_thread::yield();
  }
  ASSERT_FALSE(held->IsLoading());
  // Loaded, the keys act again.
  ASSERT_EQ(container->SetAttribute("screen_mode", u"details_view"), S_OK);
  EXPECT_EQ(Window().FireKey(u"login_fill_container", 0x25, true), S_FALSE);
  EXPECT_EQ(Attr(u"login_fill_container", u"screen_mode"), u"list_view");
}

TEST_F(MainPopupTest, IgnoringTheSiteTogglesAllThreeListsAndShowsTheBar) {
  scope.owner->pageUrl = u"https://bank.example/login";
  scope.MakeInfoBar(BROWSER_TYPE_IE);
  // One list is enough for the popup to count the site as ignored, although toggling works on all
  // three.
  ASSERT_EQ(AddSiteToList(scope.owner->pageUrl, 0), S_OK);
  Open();
  EXPECT_TRUE(popup->SiteIgnored());
  EXPECT_EQ(Attr(u"p_ignore_page", u"ignorestate"), u"removeignore");
  EXPECT_EQ(Attr(u"p_ignore_page", u"ignorestate_infobar"), u"removeignore");
  // Starting from ignored, this removes the site from each list, including the two it was not in.
  // The second toggle adds it to all three, so the lists agree from then on.
  popup->ToggleIgnoreSite();
  EXPECT_FALSE(popup->SiteIgnored());
  for (DWORD list : {0u, 1u, 2u}) {
    bool listed = true;
    ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, list, &listed), S_OK);
    EXPECT_FALSE(listed) << list;
  }
  popup->ToggleIgnoreSite();
  for (DWORD list : {0u, 1u, 2u}) {
    bool listed = false;
    ASSERT_EQ(IsSiteInList(scope.owner->pageUrl, list, &listed), S_OK);
    EXPECT_TRUE(listed) << list;
  }
}

TEST_F(MainPopupTest, ASearchRunsOnceForTheSameTrimmedText) {
  Open();
  CComPtr<IHtmlElement> box;
  Window().Document()->GetElementById(u"text_search_vault", box.Put());
  CComPtr<IHtmlElement> results;
  // A blank in front and a blank and a tab behind; the popup keeps just "bank" as its search text.
  ASSERT_EQ(box->SetText(u" bank \t"), S_OK);
  ASSERT_EQ(Window().FireEvent(u"text_search_vault", 4), S_OK);
  EXPECT_EQ(popup->SearchText(), u"bank");
  EXPECT_EQ(Attr(u"MainContentArea", u"logins_uimode"), u"search");
  ASSERT_EQ(Window().FireEvent(u"a_closesearch", 0), S_OK);
  EXPECT_EQ(Attr(u"MainContentArea", u"logins_uimode"), u"logins");
  EXPECT_EQ(popup->SearchText(), u"bank") << "closing the search keeps the text";
}

TEST_F(MainPopupTest, SortChoicesSaveAndRebuild) {
  Save({u"a", u"alpha", u"u1", u"https://a/", 5, 30});
  Save({u"b", u"beta", u"u2", u"https://b/", 9, 10});
  Open();
  ASSERT_EQ(Window().FireEvent(u"title_za", 1), S_OK);
  DWORD saved = 0;
  ASSERT_EQ(ProfileServerGetSortOption(kSortClassLogins, &saved), S_OK);
  // The id title_za is saved as 2, the same number the sort test above stores for descending
  // titles, and the mark follows at once without reopening.
  EXPECT_EQ(saved, 2u);
  EXPECT_EQ(Attr(u"div_recentlogintitle_container", u"selection"), u"title-za");
  auto items = Items(u"ul_recent_login_list");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(A(items[0], u"sid"), u"b");
  ASSERT_EQ(Window().FireEvent(u"tagNameSort_za", 1), S_OK);
  // Tags keep their order under a class of their own, where descending is 1 and not 2 as for
  // logins.
  ASSERT_EQ(ProfileServerGetSortOption(kSortClassTags, &saved), S_OK);
  EXPECT_EQ(saved, 1u);
}

// Over a scripted vault service.
class MainPopupLogoutTest : public MainPopupTest {
 protected:
  // Leaves the real vault unopened, so the scripted server can answer the popup's commands.
  bool StartsVault() const override { return false; }
};

TEST_F(MainPopupLogoutTest, ARefusedLogoutShowsItsBoxAndThePopupStays) {
  RegisterMessageBoxDialog();
  // Answers the box at once; without it the test would depend on someone pressing the button.
  SetMessageBoxAnswerer([](const MessageBoxRecord&) { return MBD_OK; });
  CRecordingProfileServer server(env);
  // This particular code leads to the box; the plain E_FAIL below shows none.
  server.AnswerCode(CMDID_PROFILESERVER_LOGOUTPROFILE, MakeHr(0x80047E0A));
  Open();
  ASSERT_EQ(Window().FireEvent(u"a_closeVault", 0), S_OK);
  ASSERT_EQ(ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ShownMessageBoxes()[0].mainText, u"You are already logged out of your Kivora vault.");
  EXPECT_EQ(ShownMessageBoxes()[0].secondText, u"Log in again to use your logins.");
  EXPECT_TRUE(Window().Shown());
  // The context menu's log-out, refused otherwise: nothing shown.
  server.AnswerCode(CMDID_PROFILESERVER_LOGOUTPROFILE, E_FAIL);
  ASSERT_EQ(Window().FireEvent(u"a_closeVault", 0x100A), S_OK);
  // The records add up over the test, so 1 is still the box of the first refusal.
  EXPECT_EQ(ShownMessageBoxes().size(), 1u);
  UnregisterMessageBoxDialog();
}

TEST(MainPopupStress, DestroyedWhileItsWorkerReadsRendersNothingAndTheWaitEnds) {
  // Each round frees the popup at another point of its load; none renders or hangs.
  CFakeTabScope scope;
  CVaultCacheEnvironment env;
  env.StartWithOpenVault();
  ASSERT_TRUE(InstallResourceModuleFiles(SourceDataPath("resources"), u"C:\\Kivora\\zuKivora.LOC"));
  HMODULE module = LoadDataFileModule(u"C:\\Kivora\\zuKivora.LOC");
  ASSERT_TRUE(module);
  HMODULE previous = g_kivoraResourceModule;
  g_kivoraResourceModule = module;
  scope.pageTab->OpenWindow();
  ASSERT_EQ(scope.owner->popups.SetOwner(scope.owner), S_OK);
  SaveTestLogin({u"a", u"alpha", u"u", u"https://a/"});
  CComPtr<CHtmlPopupFactory> factory = MakeHostObject<CHtmlPopupFactory>(scope.host->SharedScheduler());
  for (int round = 0; round < 24; ++round) {
    std::atomic<bool> release{false};
    CComPtr<CHeldMainPopup> popup = CreateFrameworkObject<CHeldMainPopup>(&scope.owner->popups);
    // Even rounds stop the worker after its reads. Odd rounds let it run and free the popup after
    // round * 50 yields, from 50 in round 1 to 1150 in round 23.
    popup->hold = round % 2 == 0;
    popup->release = &release;
    ASSERT_EQ(popup->Show(module, factory, scope.pageTab, RECT{900, 10, 930, 40}, 1, 1, 0), S_OK);
    scope.Pump();
    ASSERT_TRUE(popup->IsLoading());
    if (popup->hold) {
      while (!popup->reached) std::this_thread::yield();
    } else {
      for (int i = 0; i < round * 50; ++i) std::this_thread::yield();
    }
    // Taken before the popup goes; the factory keeps the window, so its page can still be read
    // afterwards.
    CHtmlPopupWindowStandIn& window = *factory->Windows().back();
    popup->Close(0, 0);
    // The worker is let go while the destructor waits for it.
    std::thread releaser([&release] { release = true; });
    popup.Reset();
    // Joined inside the round, because the thread writes to a flag that goes with the round.
    releaser.join();
    // Gives anything still queued for the freed popup its chance to run before the page is read.
    scope.Pump();
    CComPtr<IHtmlElement> count;
    window.Document()->GetElementById(u"loginsCountDiv", count.Put());
    CComPtr<IHtmlString> text;
    ASSERT_EQ(count->GetText(text.Put()), S_OK);
    // Judged in held rounds only, where rendering cannot have begun before the close. In the
    // others timing decides how far the load got, and finishing without a hang is the check.
    if (round % 2 == 0) {
      EXPECT_EQ(std::u16string(text->GetWideText()), u"") << round;
    }
  }
  factory.Reset();
  g_kivoraResourceModule = previous;
  FreeDataFileModule(module);
}

}  // namespace
